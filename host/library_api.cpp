#include "library_api.h"

#include <string.h>
#include <wchar.h>

#include "system_message.h"
#include "text.h"

namespace vorlix::engine {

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
    module = LoadLibraryW(WideFromUtf8(path).c_str());
    if (module == NULL) {
        error = apps::CodedFailure("cannot load " + path, GetLastError());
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
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return ".";
    wchar_t *slash = wcsrchr(path, L'\\');
    if (slash != NULL)
        *slash = L'\0';
    return Utf8FromWide(path);
}

} // namespace vorlix::engine
