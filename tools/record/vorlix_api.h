// Vorlix.dll loaded at run time, as a host that ships without an import
// library loads it: LoadLibraryA, then GetProcAddress of each export.
#pragma once

#include <windows.h>

#include <string>

#include "vorlix.h"

struct VorlixApi {
    HMODULE module = NULL;

    VorlixHandle(WINAPI *Initialize2)(const char *, DWORD, LONG) = nullptr;
    HRESULT(WINAPI *Uninitialize)(VorlixHandle) = nullptr;
    HRESULT(WINAPI *EnableSurface)(VorlixHandle, UINT32, UINT32, BOOL) = nullptr;
    HRESULT(WINAPI *DisableSurface)(VorlixHandle) = nullptr;
    LONG(WINAPI *IsEnable)(VorlixHandle) = nullptr;
    HRESULT(WINAPI *GetSurfaceInfo)(VorlixHandle, SurfaceInfo *) = nullptr;
    HRESULT(WINAPI *GetDirtyInfo)(VorlixHandle, DirtyInfo *, DWORD) = nullptr;
    HRESULT(WINAPI *SetDirtyRect)(VorlixHandle, const RECT *) = nullptr;
    HRESULT(WINAPI *Repair)(VorlixHandle) = nullptr;
    HRESULT(WINAPI *SetTransparentThread)(VorlixHandle, DWORD) = nullptr;
    HRESULT(WINAPI *EnterFullMovieMode)(VorlixHandle) = nullptr;
    HRESULT(WINAPI *GetMovieImage)(VorlixHandle, MovieImage *, DWORD) = nullptr;
    HRESULT(WINAPI *ExitFullMovieMode)(VorlixHandle) = nullptr;

    // false with a message naming what is missing.
    bool Load(const std::string &path, std::string &error);
};

// "0x80070057 (E_INVALIDARG)" and the like, for messages.
std::string DescribeResult(HRESULT result);
