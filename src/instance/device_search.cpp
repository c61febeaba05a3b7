// The device search and the claim on the device found. Names are matched
// without regard to case, so one device has many names; the claim is made on
// the device's own DeviceName so that no two of them open it together.
#include "device_search.h"

#include <string.h>

#include "driver_devices.h"

namespace {

// Another prefix than the name's claim, so that no host's name string can
// spell a device's claim.
const char DEVICE_MUTEX_PREFIX[] = "Global\\{403C0DCC-4DED-4210-9F1C-6126EC71584D}";
const size_t DEVICE_NAME_LENGTH = sizeof(((DISPLAY_DEVICEA *)0)->DeviceName) - 1;
const size_t ESCAPE_LENGTH = 3; // "%5C"

// The strings come from the system (or a driver's INF); a full buffer
// without its NUL must not run into the fields behind it.
void TerminateDeviceStrings(DISPLAY_DEVICEA &device)
{
    device.DeviceName[sizeof(device.DeviceName) - 1] = '\0';
    device.DeviceString[sizeof(device.DeviceString) - 1] = '\0';
    device.DeviceID[sizeof(device.DeviceID) - 1] = '\0';
    device.DeviceKey[sizeof(device.DeviceKey) - 1] = '\0';
}

// A kernel-object name holds no backslash after its namespace, and the
// device names all have some: each one is escaped, as is the escape
// character itself, so that two device names never give one claim. Device
// names are compared without regard to case by the system, so the claim is
// upper-cased.
void BuildDeviceMutexName(const char *deviceName,
                          char (&mutexName)[sizeof(DEVICE_MUTEX_PREFIX) + ESCAPE_LENGTH * DEVICE_NAME_LENGTH])
{
    char *out = mutexName;
    memcpy(out, DEVICE_MUTEX_PREFIX, sizeof(DEVICE_MUTEX_PREFIX) - 1);
    out += sizeof(DEVICE_MUTEX_PREFIX) - 1;
    for (const char *in = deviceName; *in != '\0' && in < deviceName + DEVICE_NAME_LENGTH; ++in) {
        if (*in == '\\' || *in == '%') {
            *out++ = '%';
            *out++ = *in == '\\' ? '5' : '2';
            *out++ = *in == '\\' ? 'C' : '5';
        } else {
            *out++ = (*in >= 'a' && *in <= 'z') ? static_cast<char>(*in - 'a' + 'A') : *in;
        }
    }
    *out = '\0';
}

} // namespace

bool FindCaptureDevice(const char *name, DISPLAY_DEVICEA &device)
{
    for (DWORD index = 0;; ++index) {
        memset(&device, 0, sizeof(device));
        device.cb = sizeof(device);
        if (!EnumDisplayDevicesA(NULL, index, &device, 0))
            return false;
        TerminateDeviceStrings(device);
        bool named = _stricmp(device.DeviceID, name) == 0 || _stricmp(device.DeviceString, name) == 0;
        // Another driver's device (the real graphics adapter, say) is never
        // taken, however the host names it.
        if (named && ReadAdapterService(device.DeviceKey) != ADAPTER_SERVICE_FOREIGN)
            return true;
    }
}

HANDLE ClaimDevice(const DISPLAY_DEVICEA &device)
{
    char mutexName[sizeof(DEVICE_MUTEX_PREFIX) + ESCAPE_LENGTH * DEVICE_NAME_LENGTH];
    BuildDeviceMutexName(device.DeviceName, mutexName);
    HANDLE mutex = CreateMutexA(NULL, FALSE, mutexName);
    if (mutex != NULL && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        mutex = NULL;
    }
    return mutex;
}
