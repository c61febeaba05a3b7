// The display devices the system lists, and which of them belong to the
// capture driver.
#include <ctype.h>
#include <string.h>

#include "engine_types.h"

namespace vorlix::engine {

namespace {

// A device string may fill its buffer without a NUL at the end.
template <size_t N> std::string Field(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

bool ContainsNoCase(const std::string &text, const char *word)
{
    size_t length = strlen(word);
    for (size_t at = 0; at + length <= text.size(); ++at)
        if (_strnicmp(text.c_str() + at, word, length) == 0)
            return true;
    return false;
}

enum class Service { Unknown, Driver, Foreign };

// The service the system records for the device's adapter: the "Service"
// value of the "Video" key beside the device's own key ("...\{GUID}\0000"
// beside "...\{GUID}\Video"). Vorlix.dll opens only devices whose adapter
// records the capture driver, or records nothing readable.
Service AdapterService(const std::string &deviceKey)
{
    static const char machine[] = "\\Registry\\Machine\\";
    const size_t prefix = sizeof(machine) - 1;
    if (deviceKey.size() <= prefix || _strnicmp(deviceKey.c_str(), machine, prefix) != 0)
        return Service::Unknown;
    std::string path = deviceKey.substr(prefix);
    size_t last = path.rfind('\\');
    if (last == std::string::npos || last == 0 || path[last - 1] != '}')
        return Service::Unknown;
    size_t parent = path.rfind('\\', last - 1);
    if (path[parent == std::string::npos ? 0 : parent + 1] != '{')
        return Service::Unknown;
    path = path.substr(0, last + 1) + "Video";
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return Service::Unknown;
    char value[64];
    DWORD type = REG_NONE, size = sizeof(value) - 1;
    LONG status = RegQueryValueExA(key, "Service", NULL, &type, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(key);
    bool text = type == REG_SZ || type == REG_EXPAND_SZ;
    if (status == ERROR_MORE_DATA && text)
        return Service::Foreign;
    if (status != ERROR_SUCCESS || !text)
        return Service::Unknown;
    value[size < sizeof(value) ? size : sizeof(value) - 1] = '\0';
    return _stricmp(value, "tarnex") == 0 ? Service::Driver : Service::Foreign;
}

// Vorlix.dll names its instance's mutex after the string, so neither 64
// characters nor a backslash can open a device.
bool CanName(const std::string &text)
{
    return !text.empty() && text.size() < 64 && text.find('\\') == std::string::npos;
}

Device Describe(const DISPLAY_DEVICEA &record)
{
    Device device;
    device.name = Field(record.DeviceName);
    device.description = Field(record.DeviceString);
    device.identifier = Field(record.DeviceID);
    device.kind = (record.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ? DeviceKind::Mirroring : DeviceKind::Virtual;
    device.attached = (record.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) != 0;
    device.primary = (record.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
    // The adapter's recorded service says whose device it is; where the
    // system records none, the driver's name in the description or the
    // identifier does.
    switch (AdapterService(Field(record.DeviceKey))) {
    case Service::Driver:
        device.capture = true;
        break;
    case Service::Foreign:
        device.capture = false;
        break;
    case Service::Unknown:
        device.capture = ContainsNoCase(device.description, "tarnex") || ContainsNoCase(device.identifier, "tarnex");
        break;
    }
    device.openName = CanName(device.description) ? device.description
                      : CanName(device.identifier) ? device.identifier
                                                   : std::string();
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (device.attached && EnumDisplaySettingsA(device.name.c_str(), ENUM_CURRENT_SETTINGS, &mode)) {
        device.position = Point{mode.dmPosition.x, mode.dmPosition.y};
        device.size = Size{static_cast<LONG>(mode.dmPelsWidth), static_cast<LONG>(mode.dmPelsHeight)};
        device.bitsPerPixel = mode.dmBitsPerPel;
    }
    return device;
}

} // namespace

std::vector<Device> ListDisplayDevices()
{
    std::vector<Device> devices;
    try {
        // Bounded: a system lists a handful; a broken enumeration must not spin.
        for (DWORD index = 0; index < 256; ++index) {
            DISPLAY_DEVICEA record;
            memset(&record, 0, sizeof(record));
            record.cb = sizeof(record);
            if (!EnumDisplayDevicesA(NULL, index, &record, 0))
                break;
            devices.push_back(Describe(record));
        }
    } catch (...) {
        // Out of memory: the devices found so far.
    }
    return devices;
}

std::vector<Device> ListCaptureDevices()
{
    std::vector<Device> capture;
    try {
        for (Device &device : ListDisplayDevices())
            if (device.capture)
                capture.push_back(std::move(device));
    } catch (...) {
    }
    return capture;
}

} // namespace vorlix::engine
