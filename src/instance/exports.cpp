// The sixteen exports: each checks the handle and hands the call to its
// instance. Nothing is set up at load or released at unload.
#include <new>

#include "capture_instance.h"

namespace {

CaptureInstance *InstanceOf(VorlixHandle handle)
{
    return reinterpret_cast<CaptureInstance *>(handle);
}

// The instance lives on the process heap rather than through operator new:
// the C++ runtime's allocator is prebuilt for later processors than the
// library runs on.
void DestroyInstance(CaptureInstance *instance)
{
    instance->~CaptureInstance();
    HeapFree(GetProcessHeap(), 0, instance);
}

VorlixHandle OpenInstance(const char *name, DWORD threadId, LONG repairMode)
{
    void *memory = HeapAlloc(GetProcessHeap(), 0, sizeof(CaptureInstance));
    if (memory == NULL) {
        // HeapAlloc leaves the last-error value as it was; a host must not
        // read a stale 0 next to a NULL handle.
        SetLastError(ERROR_OUTOFMEMORY);
        return NULL;
    }
    CaptureInstance *instance = new (memory) CaptureInstance(name, threadId, repairMode);
    DWORD error = GetLastError();
    if (error == ERROR_SUCCESS)
        return reinterpret_cast<VorlixHandle>(instance);
    DestroyInstance(instance);
    // The teardown's own calls may have changed the value the host reads.
    SetLastError(error);
    return NULL;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

VorlixHandle WINAPI VorlixInitialize(const char *name)
{
    return OpenInstance(name, 0, 1);
}

VorlixHandle WINAPI VorlixInitialize2(const char *name, DWORD threadId, LONG repairMode)
{
    return OpenInstance(name, threadId, repairMode);
}

HRESULT WINAPI VorlixUninitialize(VorlixHandle handle)
{
    if (handle == NULL)
        return E_HANDLE;
    DestroyInstance(InstanceOf(handle));
    return S_OK;
}

HRESULT WINAPI VorlixEnableSurface(VorlixHandle handle, UINT32 width, UINT32 height, BOOL cursor)
{
    return handle ? InstanceOf(handle)->EnableSurface(width, height, cursor, TRUE) : E_HANDLE;
}

HRESULT WINAPI VorlixDisableSurface(VorlixHandle handle)
{
    return handle ? InstanceOf(handle)->DisableSurface() : E_HANDLE;
}

HRESULT WINAPI VorlixSetComposition(VorlixHandle handle, UINT enable)
{
    return handle ? InstanceOf(handle)->SetComposition(enable) : E_HANDLE;
}

HRESULT WINAPI VorlixSetTransparentThread(VorlixHandle handle, DWORD threadId)
{
    return handle ? InstanceOf(handle)->SetLayeredThread(threadId) : E_HANDLE;
}

HRESULT WINAPI VorlixGetSurfaceInfo(VorlixHandle handle, SurfaceInfo *info)
{
    return handle ? InstanceOf(handle)->GetSurfaceInfo(info) : E_HANDLE;
}

HRESULT WINAPI VorlixGetDirtyInfo(VorlixHandle handle, DirtyInfo *info, DWORD timeout)
{
    return handle ? InstanceOf(handle)->GetDirtyInfo(info, timeout) : E_HANDLE;
}

LONG WINAPI VorlixIsEnable(VorlixHandle handle)
{
    return handle ? InstanceOf(handle)->IsSurfaceOpen() : E_HANDLE;
}

HRESULT WINAPI VorlixCursor(VorlixHandle handle, BOOL enable)
{
    return handle ? InstanceOf(handle)->SetCursor(enable) : E_HANDLE;
}

HRESULT WINAPI VorlixRepair(VorlixHandle handle)
{
    return handle ? InstanceOf(handle)->Repair() : E_HANDLE;
}

HRESULT WINAPI VorlixSetDirtyRect(VorlixHandle handle, const RECT *rect)
{
    return handle ? InstanceOf(handle)->SetDirtyRect(rect) : E_HANDLE;
}

HRESULT WINAPI VorlixEnterFullMovieMode(VorlixHandle handle)
{
    return handle ? InstanceOf(handle)->EnterMovieMode() : E_HANDLE;
}

HRESULT WINAPI VorlixGetMovieImage(VorlixHandle handle, MovieImage *image, DWORD timeout)
{
    return handle ? InstanceOf(handle)->GetMovieImage(image, timeout) : E_HANDLE;
}

HRESULT WINAPI VorlixExitFullMovieMode(VorlixHandle handle)
{
    return handle ? InstanceOf(handle)->ExitMovieMode() : E_HANDLE;
}

} // extern "C"
