// Display changes: a hidden window on a thread of the library's receives
// WM_DISPLAYCHANGE, which the capture thread then checks against the
// device's settings. Where no window can be made (a process without a
// desktop to show one), the capture thread reads the settings on a timer.
#pragma once

#include <windows.h>

#include "engine_types.h"

namespace vorlix::engine {

// Settings that decide whether the surface must follow a change.
struct DisplaySettings {
    bool readable = false;
    DWORD width = 0, height = 0, bitsPerPixel = 0;
    LONG x = 0, y = 0;
    bool operator==(const DisplaySettings &other) const
    {
        return readable == other.readable && width == other.width && height == other.height &&
               bitsPerPixel == other.bitsPerPixel && x == other.x && y == other.y;
    }
    bool operator!=(const DisplaySettings &other) const { return !(*this == other); }
};

// The current settings of a device by its DeviceName; NULL: the first
// display the system lists.
DisplaySettings ReadDisplaySettings(const char *deviceName);

class DisplayWatcher {
public:
    static const DWORD POLL_INTERVAL_MS = 500;

    // Starts the thread and its window; Polling when no window can be made.
    DisplayWatch Start();
    void Stop();
    // True once after each WM_DISPLAYCHANGE.
    bool Changed();
    DisplayWatch Mode() const { return mode_; }
    ~DisplayWatcher() { Stop(); }

private:
    static DWORD WINAPI Run(void *self);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    DisplayWatch mode_ = DisplayWatch::None;
    HANDLE thread_ = NULL;
    HANDLE ready_ = NULL;
    volatile LONG changed_ = 0; // a WM_DISPLAYCHANGE came since the last Changed()
    DWORD threadId_ = 0;
    volatile LONG windowMade_ = 0;
};

} // namespace vorlix::engine
