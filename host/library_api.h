// Vorlix.dll loaded at run time: LoadLibraryA, then GetProcAddress of each
// export the host library calls.
#pragma once

#include <windows.h>

#include <string>

#include "engine_types.h"

namespace vorlix::engine {

struct LibraryApi {
    HMODULE module = NULL;

    VorlixHandle(WINAPI *Initialize2)(const char *, DWORD, LONG) = nullptr;
    HRESULT(WINAPI *Uninitialize)(VorlixHandle) = nullptr;
    HRESULT(WINAPI *EnableSurface)(VorlixHandle, UINT32, UINT32, BOOL) = nullptr;
    HRESULT(WINAPI *DisableSurface)(VorlixHandle) = nullptr;
    LONG(WINAPI *IsEnable)(VorlixHandle) = nullptr;
    HRESULT(WINAPI *GetSurfaceInfo)(VorlixHandle, SurfaceInfo *) = nullptr;
    HRESULT(WINAPI *GetDirtyInfo)(VorlixHandle, DirtyInfo *, DWORD) = nullptr;
    HRESULT(WINAPI *Cursor)(VorlixHandle, BOOL) = nullptr;
    HRESULT(WINAPI *SetDirtyRect)(VorlixHandle, const RECT *) = nullptr;
    HRESULT(WINAPI *Repair)(VorlixHandle) = nullptr;
    HRESULT(WINAPI *SetTransparentThread)(VorlixHandle, DWORD) = nullptr;
    HRESULT(WINAPI *EnterFullMovieMode)(VorlixHandle) = nullptr;
    HRESULT(WINAPI *GetMovieImage)(VorlixHandle, MovieImage *, DWORD) = nullptr;
    HRESULT(WINAPI *ExitFullMovieMode)(VorlixHandle) = nullptr;

    // false with a message naming what is missing; the module is not kept then.
    bool Load(const std::string &path, std::string &error);
    void Unload();
};

} // namespace vorlix::engine
