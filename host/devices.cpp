// The display devices the system lists, and which of them belong to the
// capture driver.
#include <ctype.h>
#include <string.h>

#include "vorlix_host.h"

namespace vorlix {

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
    // The tarnex driver's devices carry its name in the description or the
    // identifier; nothing else in the record tells drivers apart.
    device.capture = ContainsNoCase(device.description, "tarnex") || ContainsNoCase(device.identifier, "tarnex");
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

} // namespace vorlix
