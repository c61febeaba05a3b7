// Brings the surface back in line with the device after a display change or
// a driver that stopped answering.
#include <string.h>

#include "../instance/capture_instance.h"

namespace {

bool SameModeAndDepth(const DEVMODEA &a, const DEVMODEA &b)
{
    return a.dmPelsWidth == b.dmPelsWidth && a.dmPelsHeight == b.dmPelsHeight && a.dmBitsPerPel == b.dmBitsPerPel;
}

bool SamePosition(const DEVMODEA &a, const DEVMODEA &b)
{
    return a.dmPosition.x == b.dmPosition.x && a.dmPosition.y == b.dmPosition.y;
}

} // namespace

HRESULT CaptureInstance::Repair()
{
    if (repairMode == 1 && isMirrorDevice)
        return S_OK;

    DEVMODEA current;
    if (!surfaceOpen) {
        // Nothing to capture: just make sure the device is not left on the desktop.
        if (ReadDeviceSettings(current))
            DisableSurface();
        return S_OK;
    }

    if (isMirrorDevice) {
        // A mirror follows the first display; only its depth and size matter.
        DISPLAY_DEVICEA first;
        memset(&first, 0, sizeof(first));
        first.cb = sizeof(first);
        if (!EnumDisplayDevicesA(NULL, 0, &first, 0))
            return E_FAIL;
        first.DeviceName[sizeof(first.DeviceName) - 1] = '\0';
        memset(&current, 0, sizeof(current));
        current.dmSize = sizeof(current);
        if (!EnumDisplaySettingsA(first.DeviceName, ENUM_CURRENT_SETTINGS, &current))
            return E_FAIL;
        HRESULT result = S_OK;
        if (!SameModeAndDepth(current, displayMode)) {
            CloseSurface();
            result = EnableSurface(requestedWidth, requestedHeight, cursorEnabled, TRUE);
        }
        if (!IsDriverAlive()) {
            CloseSurface();
            result = EnableSurface(requestedWidth, requestedHeight, cursorEnabled, FALSE);
        }
        return result;
    }

    if (!ReadDeviceSettings(current)) {
        // The virtual display left the desktop: attach it again.
        CloseSurface();
        return EnableSurface(requestedWidth, requestedHeight, cursorEnabled, TRUE);
    }
    if (!SameModeAndDepth(current, displayMode) || !SamePosition(current, displayMode) || !IsDriverAlive()) {
        // A new mode or place is taken over as it stands, without a new attach.
        CloseSurface();
        return EnableSurface(requestedWidth, requestedHeight, cursorEnabled, FALSE);
    }
    return S_OK;
}
