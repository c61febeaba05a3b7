// The display devices the system lists, and which of them belong to the
// capture driver.
#include <ctype.h>
#include <string.h>

#include "driver_devices.h"
#include "engine_types.h"

namespace vorlix::engine {

namespace {

// A device string may fill its buffer without a NUL at the end.
template <size_t N> std::string Field(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// The DeviceKey as Vorlix.dll holds it: cut to its buffer less the NUL.
struct DeviceKey {
    char key[sizeof(DISPLAY_DEVICEA::DeviceKey)];
    explicit DeviceKey(const DISPLAY_DEVICEA &record)
    {
        memcpy(key, record.DeviceKey, sizeof(key));
        key[sizeof(key) - 1] = '\0';
    }
};

bool CanOpen(const std::string &text)
{
    return CanOpenDeviceBy(text.data(), text.size());
}

bool ContainsNoCase(const std::string &text, const char *word)
{
    size_t length = strlen(word);
    for (size_t at = 0; at + length <= text.size(); ++at)
        if (_strnicmp(text.c_str() + at, word, length) == 0)
            return true;
    return false;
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
    // The adapter's recorded service says whose device it is, read as
    // Vorlix.dll reads it; where the system records none, the driver's name
    // in the description or the identifier does.
    switch (ReadAdapterService(DeviceKey(record).key)) {
    case ADAPTER_SERVICE_DRIVER:
        device.capture = true;
        break;
    case ADAPTER_SERVICE_FOREIGN:
        device.capture = false;
        break;
    case ADAPTER_SERVICE_UNKNOWN:
        device.capture = ContainsNoCase(device.description, DRIVER_SERVICE_NAME) ||
                         ContainsNoCase(device.identifier, DRIVER_SERVICE_NAME);
        break;
    }
    device.openName = CanOpen(device.description) ? device.description
                      : CanOpen(device.identifier) ? device.identifier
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
