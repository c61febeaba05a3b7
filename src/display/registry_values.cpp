// Registry values beside the attach path: the device's acceleration level
// and the remembered desktop position of a virtual display.
#include <string.h>

#include "display_config.h"

namespace {

const char POSITION_KEY_PATH[] = "SOFTWARE\\Brontavel\\VNQ\\vorlix";
const size_t MAX_DEVICE_KEY_COPY = 127;

} // namespace

HRESULT ClearAccelerationLevel(const char *deviceKey)
{
    char upper[MAX_DEVICE_KEY_COPY + 1];
    strncpy(upper, deviceKey, MAX_DEVICE_KEY_COPY);
    upper[MAX_DEVICE_KEY_COPY] = '\0';
    _strupr(upper);
    const char *system = strstr(upper, "SYSTEM");
    if (system == NULL)
        return E_FAIL;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, system, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return E_FAIL;
    RegDeleteValueA(key, "Acceleration.Level");
    RegCloseKey(key);
    return S_OK;
}

HRESULT LoadPosition(LONG &x, LONG &y)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, POSITION_KEY_PATH, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    HRESULT result = S_OK;
    DWORD size = sizeof(x);
    if (RegQueryValueExA(key, "PosX", NULL, NULL, reinterpret_cast<BYTE *>(&x), &size) != ERROR_SUCCESS)
        result = E_ACCESSDENIED;
    size = sizeof(y);
    if (RegQueryValueExA(key, "PosY", NULL, NULL, reinterpret_cast<BYTE *>(&y), &size) != ERROR_SUCCESS)
        result = E_ACCESSDENIED;
    RegCloseKey(key);
    return result;
}

HRESULT SavePosition(LONG x, LONG y)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, POSITION_KEY_PATH, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        NULL, &key, NULL) != ERROR_SUCCESS)
        return E_FAIL;
    HRESULT result = S_OK;
    if (RegSetValueExA(key, "PosX", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&x), sizeof(x)) != ERROR_SUCCESS)
        result = E_FAIL;
    if (RegSetValueExA(key, "PosY", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&y), sizeof(y)) != ERROR_SUCCESS)
        result = E_FAIL;
    RegCloseKey(key);
    return result;
}
