/*
 * vorlix.h - the interface of Vorlix.dll, the user-mode half of the tarnex
 * screen-capture pair. A host opens a capture instance on the driver's display
 * device, enables a surface, and then asks again and again which 8x8-pixel
 * blocks of the desktop changed, reading the pixels in place.
 *
 * Usable from C (C89 on) and C++ (C++98 on). 32-bit Windows only: every
 * record field is 32 bits.
 */
#ifndef VORLIX_H
#define VORLIX_H

#if defined(_WIN64)
#error "vorlix.h: Vorlix.dll is a 32-bit DLL and its records have 32-bit fields; build the host for 32-bit Windows (i686, Win32)"
#else

/* The library's version, the same as the VERSIONINFO resource of Vorlix.dll. */
#define VORLIX_VERSION_MAJOR 1
#define VORLIX_VERSION_MINOR 1
#define VORLIX_VERSION_PATCH 3

/* winsock2.h has to come before windows.h. Where the host has not included
 * windows.h yet, it is included here in that order, so that the host may
 * include winsock2.h before or after this header. */
#if !defined(_INC_WINDOWS) && !defined(_WINDOWS_)
#include <winsock2.h>
#endif
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of a capture instance; NULL means none. */
typedef struct VorlixInstance *VorlixHandle;

/* The library's own result: a driver command failed and the driver no longer
 * answers. Call VorlixRepair (or disable and enable the surface) to go on. */
#define E_SURFACE_LOST ((HRESULT)0xE82D0001L)

/* Geometry of the open surface and the address of its pixels: 24 bits a
 * pixel, bytes red, green, blue, lines from the top, surfacePitch bytes apart.
 * The address stays valid until the surface is closed, disabled or repaired. */
typedef struct SurfaceInfo {
    UINT32 surfaceWidth;
    UINT32 surfaceHeight;
    UINT32 surfacePitch;
    INT32 originX;       /* desktop position of the image's top-left pixel */
    INT32 originY;
    UINT32 blockColumns; /* 8x8-pixel blocks across */
    UINT32 blockRows;    /* 8x8-pixel blocks down */
    UINT32 mapPitch;     /* bytes per row of the block map */
    BYTE *pixels;
} SurfaceInfo;

/* What VorlixGetDirtyInfo found. map is the driver's block map: blockRows rows
 * of mapPitch bytes, one bit per block, most significant bit leftmost; the bit
 * of block (c, r) is map[r * mapPitch + c / 8] & (0x80 >> (c % 8)). map is
 * written only when dirty is 1. */
typedef struct DirtyInfo {
    UINT32 dirty;
    BYTE *map;
} DirtyInfo;

/* A frame of full movie mode. status and frameInfo come from the driver;
 * frame points into the shared movie file for statuses 1 and 2 and is NULL
 * otherwise. A driver that names an offset outside the movie file gets its
 * status and frameInfo passed on with frame NULL, never a pointer past the
 * mapping. frame stays valid until movie mode ends. */
typedef struct MovieImage {
    UINT32 status;
    UINT32 frameInfo[6];
    BYTE *frame;
} MovieImage;

/* Opening and closing an instance. The initialisers return NULL on failure
 * with GetLastError() giving ERROR_OUTOFMEMORY, ERROR_INVALID_PARAMETER (name
 * NULL or 64 characters or more), ERROR_ACCESS_DENIED (the name is taken, in
 * this or another process) or ERROR_NOT_FOUND (no such device). threadId:
 * 0 the calling thread, 0xFFFFFFFF none; repairMode 1 makes VorlixRepair a
 * no-op on a mirroring device. */
VorlixHandle WINAPI VorlixInitialize(const char *name);
VorlixHandle WINAPI VorlixInitialize2(const char *name, DWORD threadId, LONG repairMode);
HRESULT WINAPI VorlixUninitialize(VorlixHandle handle);

/* The surface. */
HRESULT WINAPI VorlixEnableSurface(VorlixHandle handle, UINT32 width, UINT32 height, BOOL cursor);
HRESULT WINAPI VorlixDisableSurface(VorlixHandle handle);
/* 1 when a surface is open, 0 when not, E_HANDLE for a NULL handle. */
LONG WINAPI VorlixIsEnable(VorlixHandle handle);
HRESULT WINAPI VorlixGetSurfaceInfo(VorlixHandle handle, SurfaceInfo *info);
HRESULT WINAPI VorlixGetDirtyInfo(VorlixHandle handle, DirtyInfo *info, DWORD timeout);
HRESULT WINAPI VorlixCursor(VorlixHandle handle, BOOL enable);
HRESULT WINAPI VorlixSetDirtyRect(VorlixHandle handle, const RECT *rect);
HRESULT WINAPI VorlixRepair(VorlixHandle handle);

/* Desktop features. VorlixSetComposition returns S_FALSE where composition
 * control does not apply (before Windows Vista, or without Direct3D 9Ex). */
HRESULT WINAPI VorlixSetComposition(VorlixHandle handle, UINT enable);
HRESULT WINAPI VorlixSetTransparentThread(VorlixHandle handle, DWORD threadId);

/* Full movie mode. */
HRESULT WINAPI VorlixEnterFullMovieMode(VorlixHandle handle);
HRESULT WINAPI VorlixGetMovieImage(VorlixHandle handle, MovieImage *image, DWORD timeout);
HRESULT WINAPI VorlixExitFullMovieMode(VorlixHandle handle);

/* Pointer types of the exports, for a host that loads Vorlix.dll at run time:
 * PFN_VorlixGetDirtyInfo getDirtyInfo = VORLIX_GET_PROC(module, VorlixGetDirtyInfo);
 * The macro casts GetProcAddress's result through void (*)(void), which C++
 * compilers accept without a -Wcast-function-type warning; in C a plain
 * (PFN_VorlixGetDirtyInfo) cast does as well. NULL when the export is missing. */
#define VORLIX_GET_PROC(module, exportName) \
    ((PFN_##exportName)(void (*)(void))GetProcAddress((module), #exportName))

typedef VorlixHandle(WINAPI *PFN_VorlixInitialize)(const char *name);
typedef VorlixHandle(WINAPI *PFN_VorlixInitialize2)(const char *name, DWORD threadId, LONG repairMode);
typedef HRESULT(WINAPI *PFN_VorlixUninitialize)(VorlixHandle handle);
typedef HRESULT(WINAPI *PFN_VorlixEnableSurface)(VorlixHandle handle, UINT32 width, UINT32 height, BOOL cursor);
typedef HRESULT(WINAPI *PFN_VorlixDisableSurface)(VorlixHandle handle);
typedef LONG(WINAPI *PFN_VorlixIsEnable)(VorlixHandle handle);
typedef HRESULT(WINAPI *PFN_VorlixGetSurfaceInfo)(VorlixHandle handle, SurfaceInfo *info);
typedef HRESULT(WINAPI *PFN_VorlixGetDirtyInfo)(VorlixHandle handle, DirtyInfo *info, DWORD timeout);
typedef HRESULT(WINAPI *PFN_VorlixCursor)(VorlixHandle handle, BOOL enable);
typedef HRESULT(WINAPI *PFN_VorlixSetDirtyRect)(VorlixHandle handle, const RECT *rect);
typedef HRESULT(WINAPI *PFN_VorlixRepair)(VorlixHandle handle);
typedef HRESULT(WINAPI *PFN_VorlixSetComposition)(VorlixHandle handle, UINT enable);
typedef HRESULT(WINAPI *PFN_VorlixSetTransparentThread)(VorlixHandle handle, DWORD threadId);
typedef HRESULT(WINAPI *PFN_VorlixEnterFullMovieMode)(VorlixHandle handle);
typedef HRESULT(WINAPI *PFN_VorlixGetMovieImage)(VorlixHandle handle, MovieImage *image, DWORD timeout);
typedef HRESULT(WINAPI *PFN_VorlixExitFullMovieMode)(VorlixHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* _WIN64 */
#endif /* VORLIX_H */
