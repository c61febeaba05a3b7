#include "vorlix_api.h"

#include <stdio.h>

namespace {

template <typename Function> bool Find(HMODULE module, const char *name, Function &function, std::string &missing)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    if (function == nullptr)
        missing += missing.empty() ? name : std::string(", ") + name;
    return function != nullptr;
}

} // namespace

bool VorlixApi::Load(const std::string &path, std::string &error)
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
    Find(module, "VorlixSetDirtyRect", SetDirtyRect, missing);
    Find(module, "VorlixRepair", Repair, missing);
    Find(module, "VorlixSetTransparentThread", SetTransparentThread, missing);
    Find(module, "VorlixEnterFullMovieMode", EnterFullMovieMode, missing);
    Find(module, "VorlixGetMovieImage", GetMovieImage, missing);
    Find(module, "VorlixExitFullMovieMode", ExitFullMovieMode, missing);
    if (!missing.empty()) {
        error = path + " lacks the exports " + missing;
        FreeLibrary(module);
        module = NULL;
        return false;
    }
    return true;
}

std::string DescribeResult(HRESULT result)
{
    const char *name = "";
    switch (result) {
    case S_OK: name = " (S_OK)"; break;
    case S_FALSE: name = " (S_FALSE)"; break;
    case E_FAIL: name = " (E_FAIL)"; break;
    case E_INVALIDARG: name = " (E_INVALIDARG)"; break;
    case E_HANDLE: name = " (E_HANDLE)"; break;
    case E_ACCESSDENIED: name = " (E_ACCESSDENIED)"; break;
    case E_SURFACE_LOST: name = " (E_SURFACE_LOST)"; break;
    default: break;
    }
    char text[64];
    snprintf(text, sizeof(text), "0x%08lX%s", static_cast<unsigned long>(result), name);
    return text;
}
