// What the library switches on the desktop while an instance lives: DirectDraw
// emulation before version 6 and Desktop Window Manager composition, and the
// probes that tell whether those apply.
#include <string.h>

#include "../instance/capture_instance.h"
#include "display_config.h"

namespace {

const UINT D3D_SDK_VERSION_9 = 32;

// The one method of IDirect3D9Ex the probe needs: Release, third in the
// IUnknown part of its table.
struct ComObject {
    struct Table {
        void *queryInterface;
        void *addRef;
        ULONG(STDMETHODCALLTYPE *release)(ComObject *);
    } *table;
};

typedef HRESULT(WINAPI *Direct3DCreate9ExFunction)(UINT, ComObject **);
typedef HRESULT(WINAPI *DwmEnableCompositionFunction)(UINT);

template <typename Function> Function LookUp(HMODULE module, const char *name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

} // namespace

BOOL IsVistaOrLater()
{
    OSVERSIONINFOEXA version;
    memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    DWORDLONG condition = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoA(&version, VER_MAJORVERSION, condition) ? 1 : 0;
}

BOOL HasDirect3D9Ex()
{
    OwnedModule d3d9(LoadLibraryA("d3d9.dll"));
    if (!d3d9.Valid())
        return 0;
    Direct3DCreate9ExFunction create = LookUp<Direct3DCreate9ExFunction>(d3d9.Get(), "Direct3DCreate9Ex");
    ComObject *object = NULL;
    if (create == NULL || create(D3D_SDK_VERSION_9, &object) != S_OK)
        return 0;
    // The object's code lives in the module: it is released before the module.
    if (object != NULL)
        object->table->release(object);
    return 1;
}

HRESULT SetDirectDrawEmulation(BOOL on)
{
    if (IsVistaOrLater())
        return S_OK;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\DirectDraw", 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return E_FAIL;
    DWORD value = on ? 1 : 0;
    LONG status = RegSetValueExA(key, "EmulationOnly", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                 sizeof(value));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CaptureInstance::SetComposition(UINT enable)
{
    if (!isVistaOrLater || !hasD3D9Ex)
        return S_FALSE;
    if ((enable == 0) == (compositionEnabled == 0))
        return S_OK;
    DwmEnableCompositionFunction enableComposition =
        dwmLibrary.Valid() ? LookUp<DwmEnableCompositionFunction>(dwmLibrary.Get(), "DwmEnableComposition") : NULL;
    if (enableComposition == NULL)
        return E_FAIL;
    HRESULT result = enableComposition(enable);
    if (SUCCEEDED(result))
        compositionEnabled = enable;
    return result;
}
