// Simulated display devices and settings. Settings calls are recorded and
// take effect the way the system applies them: a stored mode waits for the
// desktop-wide apply, and a mirroring device attaches when its settings are
// applied while the driver's "Attach.ToDesktop" value is 1.
#include <string.h>

#include "driver_devices.h"
#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

BOOL(WINAPI *RealEnumDisplayDevicesA)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);
BOOL(WINAPI *RealEnumDisplaySettingsA)(LPCSTR, DWORD, DEVMODEA *);
LONG(WINAPI *RealChangeDisplaySettingsExA)(LPCSTR, DEVMODEA *, HWND, DWORD, LPVOID);
LONG(WINAPI *RealChangeDisplaySettingsA)(DEVMODEA *, DWORD);

template <size_t N> void CopyField(char (&field)[N], const std::string &text, bool raw)
{
    memset(field, 0, N);
    if (raw)
        memcpy(field, text.data(), text.size() < N ? text.size() : N);
    else
        strncpy(field, text.c_str(), N - 1);
}

void FillMode(DEVMODEA &record, const DisplayMode &mode)
{
    record.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_POSITION | DM_DISPLAYFREQUENCY;
    record.dmPelsWidth = mode.width;
    record.dmPelsHeight = mode.height;
    record.dmBitsPerPel = mode.bitsPerPel;
    record.dmPosition.x = mode.x;
    record.dmPosition.y = mode.y;
    record.dmDisplayFrequency = 60;
}

DisplayMode ModeOf(const DEVMODEA &record)
{
    DisplayMode mode;
    mode.width = record.dmPelsWidth;
    mode.height = record.dmPelsHeight;
    mode.bitsPerPel = record.dmBitsPerPel;
    mode.x = record.dmPosition.x;
    mode.y = record.dmPosition.y;
    return mode;
}

bool MirrorAttachRequested()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVER_SERVICE_KEY_PATH, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, size = sizeof(value);
    LONG status = RegQueryValueExA(key, DRIVER_ATTACH_VALUE, NULL, NULL, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && value == 1;
}

void SetCurrent(DisplayDevice &device, const std::optional<DisplayMode> &mode)
{
    if (mode && mode->width != 0 && mode->height != 0) {
        device.current = mode;
        device.stateFlags |= DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    } else {
        device.current.reset();
        device.stateFlags &= ~DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    }
}

// Applying settings to a device, as the system does once they take effect.
void Apply(DisplayDevice &device, const DisplayMode &mode)
{
    if (device.Mirroring()) {
        DisplayMode mirrored = mode;
        mirrored.x = 0;
        mirrored.y = 0;
        SetCurrent(device, MirrorAttachRequested() ? std::optional<DisplayMode>(mirrored) : std::nullopt);
    } else {
        SetCurrent(device, mode);
    }
}

BOOL WINAPI SimEnumDisplayDevicesA(LPCSTR deviceName, DWORD index, PDISPLAY_DEVICEA device, DWORD)
{
    Displays &displays = Sim().displays;
    if (deviceName != NULL || index >= displays.devices.size() || device == NULL)
        return FALSE;
    const DisplayDevice &source = displays.devices[index];
    CopyField(device->DeviceName, source.name, source.rawStrings);
    CopyField(device->DeviceString, source.description, source.rawStrings);
    device->StateFlags = source.stateFlags;
    CopyField(device->DeviceID, source.id, source.rawStrings);
    CopyField(device->DeviceKey, source.key, source.rawStrings);
    return TRUE;
}

BOOL WINAPI SimEnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNumber, DEVMODEA *record)
{
    Displays &displays = Sim().displays;
    ++displays.settingsReads[deviceName ? deviceName : ""];
    DisplayDevice *device = deviceName ? displays.Find(deviceName) : (displays.devices.empty() ? NULL : &displays.Primary());
    if (device == NULL || record == NULL)
        return FALSE;
    if (modeNumber == ENUM_CURRENT_SETTINGS) {
        if (!device->current)
            return FALSE;
        FillMode(*record, *device->current);
        return TRUE;
    }
    if (modeNumber == ENUM_REGISTRY_SETTINGS) {
        const std::optional<DisplayMode> &mode = device->stored ? device->stored : device->current;
        if (!mode)
            return FALSE;
        FillMode(*record, *mode);
        return TRUE;
    }
    if (modeNumber >= device->modes.size())
        return FALSE;
    FillMode(*record, device->modes[modeNumber]);
    record->dmPosition.x = 0;
    record->dmPosition.y = 0;
    return TRUE;
}

LONG Record(SettingsChange change)
{
    Displays &displays = Sim().displays;
    change.result = displays.changeResult ? displays.changeResult(change) : DISP_CHANGE_SUCCESSFUL;
    displays.changes.push_back(change);
    return change.result;
}

LONG WINAPI SimChangeDisplaySettingsExA(LPCSTR deviceName, DEVMODEA *record, HWND, DWORD flags, LPVOID)
{
    Displays &displays = Sim().displays;
    SettingsChange change;
    change.device = deviceName ? deviceName : "";
    change.hasMode = record != NULL;
    if (record)
        change.mode = *record;
    change.flags = flags;
    LONG result = Record(change);
    if (result != DISP_CHANGE_SUCCESSFUL)
        return result;
    DisplayDevice *device = deviceName ? displays.Find(deviceName) : (displays.devices.empty() ? NULL : &displays.Primary());
    if (device == NULL)
        return DISP_CHANGE_BADPARAM;
    DisplayMode mode = record ? ModeOf(*record) : (device->current ? *device->current : DisplayMode());
    if (flags & CDS_UPDATEREGISTRY)
        device->stored = mode;
    if (!(flags & CDS_NORESET)) {
        Apply(*device, mode);
        device->stored.reset();
    }
    return DISP_CHANGE_SUCCESSFUL;
}

LONG WINAPI SimChangeDisplaySettingsA(DEVMODEA *record, DWORD flags)
{
    Displays &displays = Sim().displays;
    SettingsChange change;
    change.ex = false;
    change.hasMode = record != NULL;
    if (record)
        change.mode = *record;
    change.flags = flags;
    LONG result = Record(change);
    if (result != DISP_CHANGE_SUCCESSFUL)
        return result;
    if (record != NULL && !displays.devices.empty()) {
        Apply(displays.Primary(), ModeOf(*record));
        return DISP_CHANGE_SUCCESSFUL;
    }
    // A NULL record applies what every device has stored.
    for (DisplayDevice &device : displays.devices) {
        if (device.stored) {
            Apply(device, *device.stored);
            device.stored.reset();
        }
    }
    return DISP_CHANGE_SUCCESSFUL;
}

// The device's own key as a path under HKEY_LOCAL_MACHINE, or "" for a
// key the system would not report.
std::string MachinePath(const DisplayDevice &device)
{
    const char *relative = MachineRelativeKey(device.key.c_str());
    return relative != NULL ? relative : "";
}

// A driver's installation creates the device's own key and records the
// adapter's service; Wine, like Windows, keeps the video subtree volatile.
void InstallDeviceKey(const DisplayDevice &device, const char *service)
{
    std::string path = MachinePath(device);
    if (path.empty())
        return;
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
                        NULL) == ERROR_SUCCESS)
        RegCloseKey(key);
    Displays::RecordService(device, service);
}

std::vector<DisplayMode> StandardModes()
{
    std::vector<DisplayMode> modes;
    const DWORD sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1366, 768}, {1920, 1080}};
    for (const auto &size : sizes)
        for (DWORD bits : {8u, 16u, 32u}) {
            DisplayMode mode;
            mode.width = size[0];
            mode.height = size[1];
            mode.bitsPerPel = bits;
            modes.push_back(mode);
        }
    return modes;
}

} // namespace

const char Displays::FOREIGN_SERVICE[] = "simvideo";

void Displays::RecordService(const DisplayDevice &device, const std::string &service)
{
    // Where Vorlix.dll and the host library look for it; a key of another
    // layout has no adapter's record.
    std::vector<char> serviceKey(device.key.size() + sizeof("Video"));
    if (!AdapterServiceKeyPath(device.key.c_str(), serviceKey.data(), serviceKey.size()))
        return;
    if (service.empty()) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, serviceKey.data());
        return;
    }
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, serviceKey.data(), 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL,
                        &key, NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "Service", 0, REG_SZ, reinterpret_cast<const BYTE *>(service.c_str()),
                   static_cast<DWORD>(service.size() + 1));
    RegCloseKey(key);
}

DisplayDevice *Displays::Find(const std::string &name)
{
    for (DisplayDevice &device : devices)
        if (_stricmp(device.name.c_str(), name.c_str()) == 0)
            return &device;
    return NULL;
}

DisplayDevice *Displays::Capture()
{
    for (DisplayDevice &device : devices)
        if (device.captureDriver)
            return &device;
    return NULL;
}

RECT Displays::Bounds(const DisplayDevice &device)
{
    RECT bounds = {0, 0, 0, 0};
    if (device.current) {
        bounds.left = device.current->x;
        bounds.top = device.current->y;
        bounds.right = bounds.left + static_cast<LONG>(device.current->width);
        bounds.bottom = bounds.top + static_cast<LONG>(device.current->height);
    }
    return bounds;
}

void AddHostDisplayHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("USER32.dll", EnumDisplayDevicesA);
    VSIM_HOOK("USER32.dll", EnumDisplaySettingsA);
}

void Displays::ChangeCurrent(DisplayDevice &device, const std::optional<DisplayMode> &mode)
{
    SetCurrent(device, mode);
}

size_t Displays::AddPrimary(DWORD width, DWORD height, DWORD bits)
{
    DisplayDevice device;
    device.name = "\\\\.\\DISPLAY1";
    device.description = "Simulated Primary Display";
    device.id = "PCI\\VEN_5EED&DEV_0001";
    device.key = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{6E0B7C8A-1A2B-4C3D-8E9F-00AA11BB22CC}\\0000";
    device.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    device.modes = StandardModes();
    DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPel = bits;
    device.current = mode;
    InstallDeviceKey(device, FOREIGN_SERVICE);
    devices.push_back(device);
    return devices.size() - 1;
}

size_t Displays::AddMirrorDevice(const std::string &description, const std::string &id)
{
    DisplayDevice device;
    device.name = "\\\\.\\DISPLAYV1";
    device.description = description;
    device.id = id;
    device.key = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{D4C5B6A7-9E8F-4A1B-B2C3-D4E5F6A7B8C9}\\0000";
    device.stateFlags = DISPLAY_DEVICE_MIRRORING_DRIVER;
    device.modes = StandardModes();
    device.captureDriver = true;
    InstallDeviceKey(device, DRIVER_SERVICE_NAME);
    devices.push_back(device);
    return devices.size() - 1;
}

size_t Displays::AddExtendingDevice(const std::string &description, const std::string &id)
{
    DisplayDevice device;
    device.name = "\\\\.\\DISPLAY2";
    device.description = description;
    device.id = id;
    device.key = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{A1B2C3D4-E5F6-4789-9ABC-DEF012345678}\\0000";
    device.stateFlags = 0;
    device.modes = StandardModes();
    device.captureDriver = true;
    InstallDeviceKey(device, DRIVER_SERVICE_NAME);
    devices.push_back(device);
    return devices.size() - 1;
}

void Displays::Clear()
{
    devices.clear();
    changes.clear();
    changeResult = nullptr;
    settingsReads.clear();
}

void AddDisplayHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("USER32.dll", EnumDisplayDevicesA);
    VSIM_HOOK("USER32.dll", EnumDisplaySettingsA);
    VSIM_HOOK("USER32.dll", ChangeDisplaySettingsExA);
    VSIM_HOOK("USER32.dll", ChangeDisplaySettingsA);
}

} // namespace vsim
