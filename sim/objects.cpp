// Hooks that count the kernel and GDI objects the library creates and
// releases; the objects themselves are the real system's. The library's DIB
// sections end against unmapped memory, so an access past one faults.
#include <map>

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
DWORD(WINAPI *RealGetFileSize)(HANDLE, LPDWORD);
LPVOID(WINAPI *RealHeapAlloc)(HANDLE, DWORD, SIZE_T);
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

// Process-heap memory is not counted: the instance and the walk copy come
// from it, and only their failure is of interest.
LPVOID WINAPI SimHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    if (Sim().objects.ShouldFail("HeapAlloc"))
        return NULL;
    return RealHeapAlloc(heap, flags, size);
}

DWORD WINAPI SimGetFileSize(HANDLE file, LPDWORD high)
{
    if (Sim().objects.ShouldFail("GetFileSize")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_FILE_SIZE;
    }
    return RealGetFileSize(file, high);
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
    Sim().screen.DisplayDcDeleted(dc);
    return RealDeleteDC(dc);
}

// The sections behind the library's DIB sections, closed once their bitmap
// is deleted.
std::map<HBITMAP, HANDLE> guardSections;

// Lays a DIB section the library asks for over a section of the simulator's
// own, placed so that the image's last byte ends a page and nothing is
// mapped behind it: a read or write past the image faults at once. NULL when
// the layout is not one this can place; the caller then makes the DIB as asked.
HBITMAP GuardedDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits)
{
    if (info == NULL || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
        info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0 ||
        info->bmiHeader.biPlanes != 1 || info->bmiHeader.biBitCount == 0)
        return NULL;
    const ULONGLONG lines = info->bmiHeader.biHeight < 0 ? -static_cast<LONGLONG>(info->bmiHeader.biHeight)
                                                          : info->bmiHeader.biHeight;
    const ULONGLONG pitch = (static_cast<ULONGLONG>(info->bmiHeader.biWidth) * info->bmiHeader.biBitCount + 31) / 32 * 4;
    const ULONGLONG size = pitch * lines;
    if (size > (1u << 30))
        return NULL;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const ULONGLONG page = system.dwPageSize;
    ULONGLONG lead = (page - size % page) % page;
    // Views start on allocation boundaries; one that also ends on one could
    // have another allocation right behind it.
    if ((lead + size) % system.dwAllocationGranularity == 0)
        lead += page;
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(lead + size), NULL);
    if (section == NULL)
        return NULL;
    HBITMAP bitmap = RealCreateDIBSection(dc, info, usage, bits, section, static_cast<DWORD>(lead));
    if (bitmap == NULL)
        CloseHandle(section);
    else
        guardSections[bitmap] = section;
    return bitmap;
}

HBITMAP WINAPI SimCreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section,
                                   DWORD offset)
{
    if (Sim().objects.ShouldFail("CreateDIBSection")) {
        if (bits)
            *bits = NULL;
        return NULL;
    }
    HBITMAP bitmap = section == NULL ? GuardedDIBSection(dc, info, usage, bits) : NULL;
    if (bitmap == NULL)
        bitmap = RealCreateDIBSection(dc, info, usage, bits, section, offset);
    return Count(ObjectKind::Bitmap, bitmap);
}

HBITMAP WINAPI SimCreateCompatibleBitmap(HDC dc, int width, int height)
{
    if (Sim().objects.ShouldFail("CreateCompatibleBitmap"))
        return NULL;
    return Count(ObjectKind::Bitmap, RealCreateCompatibleBitmap(dc, width, height));
}

bool SelectedSomewhere(HGDIOBJ bitmap)
{
    for (const void *dc : Sim().objects.Handles(ObjectKind::DeviceContext))
        if (GetCurrentObject(static_cast<HDC>(const_cast<void *>(dc)), OBJ_BITMAP) == bitmap)
            return true;
    return false;
}

BOOL WINAPI SimDeleteObject(HGDIOBJ object)
{
    if (GetObjectType(object) == OBJ_BITMAP && SelectedSomewhere(object))
        ++Sim().objects.selectedDeletes;
    Release(object);
    BOOL deleted = RealDeleteObject(object);
    auto guarded = guardSections.find(static_cast<HBITMAP>(object));
    if (guarded != guardSections.end()) {
        CloseHandle(guarded->second);
        guardSections.erase(guarded);
    }
    return deleted;
}

} // namespace

void AddObjectHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("KERNEL32.dll", CreateEventA);
    VSIM_HOOK("KERNEL32.dll", CreateMutexA);
    VSIM_HOOK("KERNEL32.dll", CloseHandle);
    VSIM_HOOK("KERNEL32.dll", CreateFileA);
    VSIM_HOOK("KERNEL32.dll", CreateFileMappingA);
    VSIM_HOOK("KERNEL32.dll", GetFileSize);
    VSIM_HOOK("KERNEL32.dll", HeapAlloc);
    VSIM_HOOK("KERNEL32.dll", MapViewOfFile);
    VSIM_HOOK("KERNEL32.dll", UnmapViewOfFile);
    VSIM_HOOK("GDI32.dll", CreateCompatibleDC);
    VSIM_HOOK("GDI32.dll", DeleteDC);
    VSIM_HOOK("GDI32.dll", CreateDIBSection);
    VSIM_HOOK("GDI32.dll", CreateCompatibleBitmap);
    VSIM_HOOK("GDI32.dll", DeleteObject);
}

} // namespace vsim
