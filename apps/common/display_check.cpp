#include "display_check.h"

#include <windows.h>

namespace {

bool UnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

bool Variable(const char *name)
{
    char value[8];
    return GetEnvironmentVariableA(name, value, sizeof(value)) > 0;
}

// One pixel of the screen into a memory bitmap: fails where the desktop
// cannot be read (no window station, a locked or secure desktop).
bool ScreenCopies()
{
    HDC screen = GetDC(NULL);
    if (screen == NULL)
        return false;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = memory != NULL ? CreateCompatibleBitmap(screen, 1, 1) : NULL;
    bool copied = false;
    if (bitmap != NULL) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, 1, 1, screen, 0, 0, SRCCOPY) != FALSE;
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    if (memory != NULL)
        DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return copied && GetSystemMetrics(SM_CXSCREEN) > 0 && GetSystemMetrics(SM_CYSCREEN) > 0;
}

} // namespace

bool DesktopReadable(const std::string &program, std::string &message)
{
    if (UnderWine() && !Variable("DISPLAY") && !Variable("WAYLAND_DISPLAY")) {
        message = "no X display: Wine shows no desktop without one, so there is nothing to capture. Run under "
                  "xvfb-run (xvfb-run -a wine " + program + ".exe ...) or set DISPLAY to a running X server";
        return false;
    }
    if (!ScreenCopies()) {
        message = "the desktop cannot be read (no screen to copy from). Run " + program + " on the desktop it "
                  "captures; under Wine, under xvfb-run or with DISPLAY set to a running X server";
        return false;
    }
    return true;
}
