/* Which display devices are the tarnex capture driver's, where the system
 * and the driver keep what says so, and which names open one. Vorlix.dll, the
 * host library and the simulator read this one header; it is C (C99 and
 * later) as well as C++ and needs only the system's registry functions and
 * msvcrt's string functions, so the DLL's build without a runtime takes it. */
#ifndef VORLIX_DRIVER_DEVICES_H
#define VORLIX_DRIVER_DEVICES_H

#include <windows.h>
#include <string.h>

/* The driver's service, as an adapter's key records it; its name also stands
 * in the device strings of the driver's INF. */
#define DRIVER_SERVICE_NAME "tarnex"

/* The driver's own key in the current hardware profile, where its
 * "Attach.ToDesktop" value lets a mirroring device join the desktop. */
#define DRIVER_SERVICE_KEY_PATH \
    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Services\\tarnex\\DEVICE0"
#define DRIVER_ATTACH_VALUE "Attach.ToDesktop"

/* A DeviceKey names a key under HKEY_LOCAL_MACHINE behind this prefix, in
 * any case. */
#define REGISTRY_MACHINE_PREFIX "\\Registry\\Machine\\"

/* The longest name string an instance opens a device by: Vorlix.dll names its
 * instance's mutex after it. */
#define DEVICE_OPEN_NAME_MAX 63

/* Whose adapter a device is on, as far as the system records it. */
enum AdapterService {
    ADAPTER_SERVICE_UNKNOWN = 0, /* nothing readable recorded */
    ADAPTER_SERVICE_DRIVER = 1,  /* the capture driver's */
    ADAPTER_SERVICE_FOREIGN = 2  /* another driver's: never opened */
};

/* A DeviceKey as a path under HKEY_LOCAL_MACHINE: what follows its prefix,
 * or NULL without the prefix. */
static inline const char *MachineRelativeKey(const char *deviceKey)
{
    const size_t length = sizeof(REGISTRY_MACHINE_PREFIX) - 1;
    return _strnicmp(deviceKey, REGISTRY_MACHINE_PREFIX, length) == 0 ? deviceKey + length : NULL;
}

/* The adapter's key records its service beside the device's key: for
 * "...\{GUID}\0000" in "...\{GUID}\Video". Writes that path, under
 * HKEY_LOCAL_MACHINE, into path (of size bytes); 0 for any other layout or a
 * path that does not fit. */
static inline int AdapterServiceKeyPath(const char *deviceKey, char *path, size_t size)
{
    static const char video[] = "Video";
    const char *relative = MachineRelativeKey(deviceKey);
    const char *last = relative != NULL ? strrchr(relative, '\\') : NULL;
    const char *parent;
    size_t kept;
    if (last == NULL || last == relative || last[-1] != '}')
        return 0;
    parent = last - 1;
    while (parent > relative && parent[-1] != '\\')
        --parent;
    if (*parent != '{')
        return 0;
    kept = (size_t)(last - relative) + 1;
    if (kept + sizeof(video) > size)
        return 0;
    memcpy(path, relative, kept);
    memcpy(path + kept, video, sizeof(video));
    return 1;
}

/* Whose device this is, read from the "Service" value of the adapter's key.
 * Only a string value counts as a recorded service; one too long for any
 * service name of ours is some other service's. deviceKey is the
 * NUL-terminated DeviceKey of a DISPLAY_DEVICEA. */
static inline enum AdapterService ReadAdapterService(const char *deviceKey)
{
    char path[sizeof(((DISPLAY_DEVICEA *)0)->DeviceKey)];
    char service[64];
    DWORD type = REG_NONE, size = sizeof(service) - 1;
    HKEY key;
    LONG status;
    int text;
    if (!AdapterServiceKeyPath(deviceKey, path, sizeof(path)))
        return ADAPTER_SERVICE_UNKNOWN;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return ADAPTER_SERVICE_UNKNOWN;
    status = RegQueryValueExA(key, "Service", NULL, &type, (BYTE *)service, &size);
    RegCloseKey(key);
    text = type == REG_SZ || type == REG_EXPAND_SZ;
    if (status == ERROR_MORE_DATA && text)
        return ADAPTER_SERVICE_FOREIGN;
    if (status != ERROR_SUCCESS || !text)
        return ADAPTER_SERVICE_UNKNOWN;
    service[size < sizeof(service) ? size : sizeof(service) - 1] = '\0';
    return _stricmp(service, DRIVER_SERVICE_NAME) == 0 ? ADAPTER_SERVICE_DRIVER : ADAPTER_SERVICE_FOREIGN;
}

/* Whether a device's description or identifier, length characters, can open
 * it: not empty, no longer than DEVICE_OPEN_NAME_MAX, and without a backslash,
 * which no kernel object's name holds after its namespace. */
static inline int CanOpenDeviceBy(const char *name, size_t length)
{
    return length > 0 && length <= DEVICE_OPEN_NAME_MAX && memchr(name, '\\', length) == NULL;
}

#endif
