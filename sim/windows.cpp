// Simulated top-level windows of a thread, for the layered-window overlay.
// Threads without simulated windows are enumerated by the real system.
#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

const UINT_PTR FIRST_WINDOW_HANDLE = 0x7E600000;

BOOL(WINAPI *RealEnumThreadWindows)(DWORD, WNDENUMPROC, LPARAM);
LONG(WINAPI *RealGetWindowLongA)(HWND, int);
BOOL(WINAPI *RealGetWindowRect)(HWND, LPRECT);

BOOL WINAPI SimEnumThreadWindows(DWORD thread, WNDENUMPROC callback, LPARAM parameter)
{
    Windows &windows = Sim().windows;
    bool simulated = false;
    for (const SimWindow &window : windows.windows)
        simulated = simulated || window.thread == thread;
    if (!simulated)
        return RealEnumThreadWindows(thread, callback, parameter);
    std::vector<HWND> handles;
    for (const SimWindow &window : windows.windows)
        if (window.thread == thread)
            handles.push_back(window.handle);
    for (HWND handle : handles)
        if (!callback(handle, parameter))
            break;
    if (windows.afterEnumeration)
        windows.afterEnumeration();
    return TRUE;
}

LONG WINAPI SimGetWindowLongA(HWND handle, int index)
{
    SimWindow *window = Sim().windows.Find(handle);
    if (window == NULL)
        return RealGetWindowLongA(handle, index);
    if (index == GWL_STYLE)
        return window->style;
    if (index == GWL_EXSTYLE)
        return window->exStyle;
    return 0;
}

BOOL WINAPI SimGetWindowRect(HWND handle, LPRECT rect)
{
    SimWindow *window = Sim().windows.Find(handle);
    if (window == NULL)
        return RealGetWindowRect(handle, rect);
    if (!window->rectReadable) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = window->rect;
    return TRUE;
}

} // namespace

HWND Windows::Add(DWORD thread, RECT rect, LONG style, LONG exStyle)
{
    static UINT_PTR next = FIRST_WINDOW_HANDLE;
    SimWindow window;
    window.handle = reinterpret_cast<HWND>(next);
    next += 4;
    window.thread = thread;
    window.style = style;
    window.exStyle = exStyle;
    window.rect = rect;
    windows.push_back(window);
    return window.handle;
}

SimWindow *Windows::Find(HWND handle)
{
    for (SimWindow &window : windows)
        if (window.handle == handle)
            return &window;
    return NULL;
}

void Windows::Remove(HWND handle)
{
    for (auto it = windows.begin(); it != windows.end(); ++it)
        if (it->handle == handle) {
            windows.erase(it);
            return;
        }
}

void Windows::Clear()
{
    windows.clear();
    afterEnumeration = nullptr;
}

void AddWindowHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("USER32.dll", EnumThreadWindows);
    VSIM_HOOK("USER32.dll", GetWindowLongA);
    VSIM_HOOK("USER32.dll", GetWindowRect);
}

} // namespace vsim
