// The sixteen exports: each checks the handle and hands the call to its
// instance. Nothing is set up at load or released at unload.
#include "capture_instance.h"

namespace {

CaptureInstance *InstanceOf(VorlixHandle handle)
{
    return reinterpret_cast<CaptureInstance *>(handle);
}

// The host reads the failure with GetLastError next to a NULL handle, and
// 0 next to a handle.
VorlixHandle OpenInstance(const char *name, DWORD threadId, LONG repairMode)
{
    CaptureInstance *instance = NULL;
    DWORD error = CaptureInstance::Create(name, threadId, repairMode, instance);
    SetLastError(error);
    return reinterpret_cast<VorlixHandle>(instance);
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
    CaptureInstance::Destroy(InstanceOf(handle));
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
