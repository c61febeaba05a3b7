// Hooks that count the kernel and GDI objects the library creates and
// releases; the objects themselves are the real system's.
#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

HANDLE(WINAPI *RealCreateEventA)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
HANDLE(WINAPI *RealCreateMutexA)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR);
BOOL(WINAPI *RealCloseHandle)(HANDLE);
HANDLE(WINAPI *RealCreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
HANDLE(WINAPI *RealCreateFileMappingA)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR);
LPVOID(WINAPI *RealMapViewOfFile)(HANDLE, DWORD, DWORD, DWORD, SIZE_T);
BOOL(WINAPI *RealUnmapViewOfFile)(LPCVOID);
HDC(WINAPI *RealCreateCompatibleDC)(HDC);
BOOL(WINAPI *RealDeleteDC)(HDC);
HBITMAP(WINAPI *RealCreateDIBSection)(HDC, const BITMAPINFO *, UINT, void **, HANDLE, DWORD);
HBITMAP(WINAPI *RealCreateCompatibleBitmap)(HDC, int, int);
BOOL(WINAPI *RealDeleteObject)(HGDIOBJ);

template <typename Handle> Handle Count(ObjectKind kind, Handle handle)
{
    Sim().objects.Created(kind, handle);
    return handle;
}

void Release(const void *handle)
{
    Objects &objects = Sim().objects;
    if (!objects.Released(handle))
        ++objects.strayReleases;
}

HANDLE WINAPI SimCreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, LPCSTR name)
{
    if (Sim().objects.ShouldFail("CreateEventA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    return Count(ObjectKind::Event, RealCreateEventA(security, manual, initial, name));
}

HANDLE WINAPI SimCreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL owner, LPCSTR name)
{
    if (Sim().objects.ShouldFail("CreateMutexA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    HANDLE mutex = RealCreateMutexA(security, owner, name);
    DWORD error = GetLastError(); // ERROR_ALREADY_EXISTS must reach the caller
    Count(ObjectKind::Mutex, mutex);
    SetLastError(error);
    return mutex;
}

BOOL WINAPI SimCloseHandle(HANDLE handle)
{
    if (Sim().objects.Tracked(handle))
        Release(handle);
    return RealCloseHandle(handle);
}

HANDLE WINAPI SimCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if (Sim().objects.ShouldFail("CreateFileA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = RealCreateFileA(name, access, share, security, disposition, flags, templateFile);
    DWORD error = GetLastError();
    Count(ObjectKind::File, file);
    SetLastError(error);
    return file;
}

HANDLE WINAPI SimCreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD high,
                                    DWORD low, LPCSTR name)
{
    if (Sim().objects.ShouldFail("CreateFileMappingA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    return Count(ObjectKind::Mapping, RealCreateFileMappingA(file, security, protect, high, low, name));
}

LPVOID WINAPI SimMapViewOfFile(HANDLE mapping, DWORD access, DWORD high, DWORD low, SIZE_T size)
{
    if (Sim().objects.ShouldFail("MapViewOfFile")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    return Count(ObjectKind::View, RealMapViewOfFile(mapping, access, high, low, size));
}

BOOL WINAPI SimUnmapViewOfFile(LPCVOID view)
{
    Release(view);
    return RealUnmapViewOfFile(view);
}

HDC WINAPI SimCreateCompatibleDC(HDC dc)
{
    if (Sim().objects.ShouldFail("CreateCompatibleDC"))
        return NULL;
    return Count(ObjectKind::DeviceContext, RealCreateCompatibleDC(dc));
}

BOOL WINAPI SimDeleteDC(HDC dc)
{
    Release(dc);
    Sim().driver.ForgetDc(dc);
    return RealDeleteDC(dc);
}

HBITMAP WINAPI SimCreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section,
                                   DWORD offset)
{
    if (Sim().objects.ShouldFail("CreateDIBSection")) {
        if (bits)
            *bits = NULL;
        return NULL;
    }
    return Count(ObjectKind::Bitmap, RealCreateDIBSection(dc, info, usage, bits, section, offset));
}

HBITMAP WINAPI SimCreateCompatibleBitmap(HDC dc, int width, int height)
{
    if (Sim().objects.ShouldFail("CreateCompatibleBitmap"))
        return NULL;
    return Count(ObjectKind::Bitmap, RealCreateCompatibleBitmap(dc, width, height));
}

BOOL WINAPI SimDeleteObject(HGDIOBJ object)
{
    Release(object);
    return RealDeleteObject(object);
}

} // namespace

void AddObjectHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("KERNEL32.dll", CreateEventA);
    VSIM_HOOK("KERNEL32.dll", CreateMutexA);
    VSIM_HOOK("KERNEL32.dll", CloseHandle);
    VSIM_HOOK("KERNEL32.dll", CreateFileA);
    VSIM_HOOK("KERNEL32.dll", CreateFileMappingA);
    VSIM_HOOK("KERNEL32.dll", MapViewOfFile);
    VSIM_HOOK("KERNEL32.dll", UnmapViewOfFile);
    VSIM_HOOK("GDI32.dll", CreateCompatibleDC);
    VSIM_HOOK("GDI32.dll", DeleteDC);
    VSIM_HOOK("GDI32.dll", CreateDIBSection);
    VSIM_HOOK("GDI32.dll", CreateCompatibleBitmap);
    VSIM_HOOK("GDI32.dll", DeleteObject);
}

} // namespace vsim
