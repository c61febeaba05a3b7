// Attaching the capture device to the desktop and detaching it: the mirror
// path through "Attach.ToDesktop", the extending path through a stored mode.
#include <string.h>

#include "../instance/capture_instance.h"
#include "display_config.h"
#include "driver_devices.h"

namespace {

const char VIDEO_KEY_PREFIX[] = "System\\CurrentControlSet\\Control\\VIDEO\\";
const size_t GUID_WITH_BRACES_LENGTH = 38;
const LONG DEFAULT_POSITION_X = 10;
const LONG DEFAULT_POSITION_Y = -16384;

void ResetMode(DEVMODEA &mode)
{
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    mode.dmDriverExtra = 0;
}

// Writes "Attach.ToDesktop" into one of the driver's keys.
HRESULT WriteAttachValue(HKEY root, const char *path, DWORD options, BOOL attach)
{
    HKEY key;
    bool canRestrict;
    if (OpenDriverKey(root, path, options, key, canRestrict) != ERROR_SUCCESS)
        return E_FAIL;
    if (canRestrict)
        RestrictKeyAccess(key);
    HRESULT result = WriteFlagValue(key, DRIVER_ATTACH_VALUE, attach ? 1 : 0);
    RegCloseKey(key);
    return result;
}

// The configuration key's path: the video key named by the GUID in braces
// that DeviceKey holds, always ending in "\0000".
bool BuildConfigurationKeyPath(const char *deviceKey, char (&path)[MAX_PATH])
{
    const char *guid = strchr(deviceKey, '{');
    if (guid == NULL)
        return false;
    strcpy(path, VIDEO_KEY_PREFIX);
    strncat(path, guid, GUID_WITH_BRACES_LENGTH);
    strcat(path, "\\0000");
    return true;
}

} // namespace

HRESULT CaptureInstance::SetAttached(BOOL attach, UINT32 width, UINT32 height)
{
    POINT pointer;
    BOOL pointerRead = GetCursorPos(&pointer);
    SetEnableAllowed(attach);
    HRESULT result = isMirrorDevice ? AttachMirror(attach) : AttachExtended(attach, width, height);
    if (FAILED(result))
        SetEnableAllowed(FALSE);
    // A display change can leave the pointer elsewhere; put it back where it
    // was if that place is still on a monitor.
    if (pointerRead && MonitorFromPoint(pointer, MONITOR_DEFAULTTONULL) != NULL) {
        SetCursorPos(pointer.x, pointer.y);
        SystemParametersInfoA(SPI_SETCURSORS, 0, NULL, 0);
    }
    return result;
}

HRESULT CaptureInstance::SetEnableAllowed(BOOL allowed)
{
    const char *path = MachineRelativeKey(displayDevice.DeviceKey);
    if (path == NULL)
        return E_FAIL;
    HKEY key;
    bool canRestrict;
    if (OpenDriverKey(HKEY_LOCAL_MACHINE, path, REG_OPTION_NON_VOLATILE, key, canRestrict) != ERROR_SUCCESS)
        return E_FAIL;
    if (canRestrict)
        RestrictKeyAccess(key);
    HRESULT result = S_OK;
    if (allowed)
        result = WriteFlagValue(key, "EnableAllowed", 1);
    else
        RegDeleteValueA(key, "EnableAllowed");
    RegCloseKey(key);
    return result;
}

HRESULT CaptureInstance::AttachMirror(BOOL attach)
{
    DEVMODEA mode;
    ResetMode(mode);
    if (!EnumDisplaySettingsA(NULL, ENUM_CURRENT_SETTINGS, &mode))
        return E_FAIL;
    if (FAILED(WriteAttachValue(HKEY_LOCAL_MACHINE, DRIVER_SERVICE_KEY_PATH, REG_OPTION_VOLATILE, attach)))
        return E_FAIL;

    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    if (ChangeDisplaySettingsExA(displayDevice.DeviceName, &mode, NULL, CDS_UPDATEREGISTRY, NULL) !=
        DISP_CHANGE_SUCCESSFUL)
        return E_FAIL;

    char configurationKey[MAX_PATH];
    if (BuildConfigurationKeyPath(displayDevice.DeviceKey, configurationKey)) {
        DWORD options = attach ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
        if (FAILED(WriteAttachValue(HKEY_CURRENT_CONFIG, configurationKey, options, attach)))
            return E_FAIL;
    }

    if (ChangeDisplaySettingsExA(displayDevice.DeviceName, &mode, NULL, 0, NULL) != DISP_CHANGE_SUCCESSFUL)
        return E_FAIL;
    return S_OK;
}

HRESULT CaptureInstance::AttachExtended(BOOL attach, UINT32 width, UINT32 height)
{
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    if (attach)
        ClearAccelerationLevel(displayDevice.DeviceKey);
    ResetMode(mode);

    if (attach) {
        for (DWORD index = 0;; ++index) {
            if (!EnumDisplaySettingsA(displayDevice.DeviceName, index, &mode))
                return E_INVALIDARG;
            if (mode.dmPelsWidth == width && mode.dmPelsHeight == height && mode.dmBitsPerPel != 8)
                break;
        }
        // A stored value shorter than 4 bytes fills only part of x or y; the
        // rest keeps what the mode list left in the record, as when reading
        // into the record itself.
        LONG x = mode.dmPosition.x, y = mode.dmPosition.y;
        if (FAILED(LoadPosition(x, y))) {
            x = DEFAULT_POSITION_X;
            y = DEFAULT_POSITION_Y;
        }
        mode.dmPosition.x = x;
        mode.dmPosition.y = y;
    } else {
        mode.dmPelsWidth = 0;
        mode.dmPelsHeight = 0;
        mode.dmBitsPerPel = 0;
        mode.dmPosition.x = 0;
        mode.dmPosition.y = 0;
    }

    mode.dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    if (ChangeDisplaySettingsExA(displayDevice.DeviceName, &mode, NULL, CDS_UPDATEREGISTRY | CDS_NORESET, NULL) !=
        DISP_CHANGE_SUCCESSFUL)
        return E_INVALIDARG;
    ChangeDisplaySettingsA(NULL, 0);
    return S_OK;
}
