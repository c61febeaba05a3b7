#include "library_api.h"

#include <stdio.h>
#include <string.h>

namespace vorlix {

namespace {

template <typename Function> void Find(HMODULE module, const char *name, Function &function, std::string &missing)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    if (function == nullptr)
        missing += missing.empty() ? name : std::string(", ") + name;
}

} // namespace

bool LibraryApi::Load(const std::string &path, std::string &error)
{
    module = LoadLibraryA(path.c_str());
    if (module == NULL) {
        char text[64];
        snprintf(text, sizeof(text), " (error %lu)", GetLastError());
        error = "cannot load " + path + text;
        return false;
    }
    std::string missing;
    Find(module, "VorlixInitialize2", Initialize2, missing);
    Find(module, "VorlixUninitialize", Uninitialize, missing);
    Find(module, "VorlixEnableSurface", EnableSurface, missing);
    Find(module, "VorlixDisableSurface", DisableSurface, missing);
    Find(module, "VorlixIsEnable", IsEnable, missing);
    Find(module, "VorlixGetSurfaceInfo", GetSurfaceInfo, missing);
    Find(module, "VorlixGetDirtyInfo", GetDirtyInfo, missing);
    Find(module, "VorlixCursor", Cursor, missing);
    Find(module, "VorlixSetDirtyRect", SetDirtyRect, missing);
    Find(module, "VorlixRepair", Repair, missing);
    Find(module, "VorlixSetTransparentThread", SetTransparentThread, missing);
    Find(module, "VorlixEnterFullMovieMode", EnterFullMovieMode, missing);
    Find(module, "VorlixGetMovieImage", GetMovieImage, missing);
    Find(module, "VorlixExitFullMovieMode", ExitFullMovieMode, missing);
    if (!missing.empty()) {
        error = path + " lacks the exports " + missing;
        Unload();
        return false;
    }
    return true;
}

void LibraryApi::Unload()
{
    if (module != NULL)
        FreeLibrary(module);
    *this = LibraryApi();
}

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof(path));
    if (length == 0 || length >= sizeof(path))
        return ".";
    char *slash = strrchr(path, '\\');
    if (slash != NULL)
        *slash = '\0';
    return path;
}

} // namespace vorlix
