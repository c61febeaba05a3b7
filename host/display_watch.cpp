#include "display_watch.h"

#include <string.h>

namespace vorlix::engine {

namespace {

const char WINDOW_CLASS[] = "VorlixHostDisplayWatch";
// Starting the thread takes milliseconds; a system that cannot start it
// within this much leaves the capturer polling.
const DWORD START_WAIT_MS = 5000;

} // namespace

DisplaySettings ReadDisplaySettings(const char *deviceName)
{
    DisplaySettings settings;
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(deviceName, ENUM_CURRENT_SETTINGS, &mode))
        return settings;
    settings.readable = true;
    settings.width = mode.dmPelsWidth;
    settings.height = mode.dmPelsHeight;
    settings.bitsPerPixel = mode.dmBitsPerPel;
    settings.x = mode.dmPosition.x;
    settings.y = mode.dmPosition.y;
    return settings;
}

DisplayWatch DisplayWatcher::Start()
{
    Stop();
    ready_ = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (ready_ != NULL)
        thread_ = CreateThread(NULL, 0, Run, this, 0, &threadId_);
    if (thread_ != NULL && WaitForSingleObject(ready_, START_WAIT_MS) == WAIT_OBJECT_0 &&
        InterlockedCompareExchange(&windowMade_, 0, 0) != 0) {
        mode_ = DisplayWatch::Window;
    } else {
        Stop();
        mode_ = DisplayWatch::Polling;
    }
    return mode_;
}

void DisplayWatcher::Stop()
{
    if (thread_ != NULL) {
        // WM_QUIT ends the thread's message loop; a thread that made no
        // window has ended by itself.
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = NULL;
    }
    if (ready_ != NULL)
        CloseHandle(ready_);
    ready_ = NULL;
    windowMade_ = 0;
    changed_ = 0;
    mode_ = DisplayWatch::None;
}

// A flag, not an event: Capture asks at every call, and a look at an event
// is a round trip to the server under Wine.
bool DisplayWatcher::Changed()
{
    return InterlockedExchange(&changed_, 0) != 0;
}

LRESULT CALLBACK DisplayWatcher::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DISPLAYCHANGE) {
        auto *self = reinterpret_cast<DisplayWatcher *>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self != NULL)
            InterlockedExchange(&self->changed_, 1);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI DisplayWatcher::Run(void *context)
{
    auto *self = static_cast<DisplayWatcher *>(context);
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof(windowClass));
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WINDOW_CLASS;
    RegisterClassA(&windowClass); // fails harmlessly when another capturer registered it
    // A top-level window, never shown: WM_DISPLAYCHANGE goes to top-level
    // windows, not to message-only ones.
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, WINDOW_CLASS, "", WS_POPUP, 0, 0, 0, 0, NULL, NULL, instance, NULL);
    if (window != NULL) {
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        InterlockedExchange(&self->windowMade_, 1);
    }
    // The queue exists once the thread made a window or peeked; only then
    // can Stop's WM_QUIT arrive.
    MSG message;
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);
    SetEvent(self->ready_);
    if (window == NULL)
        return 0;
    while (GetMessageA(&message, NULL, 0, 0) > 0)
        DispatchMessageA(&message);
    DestroyWindow(window);
    return 0;
}

} // namespace vorlix::engine
