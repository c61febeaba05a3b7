#include "unix_command.h"

#include <windows.h>

#include <vector>

namespace {

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

std::string UnixPath(const std::string &windowsPath)
{
    typedef char *(CDECL * ToUnix)(const WCHAR *);
    ToUnix toUnix =
        reinterpret_cast<ToUnix>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
    if (toUnix == NULL)
        return "";
    std::wstring wide(windowsPath.begin(), windowsPath.end());
    char *unixPath = toUnix(wide.c_str());
    if (unixPath == NULL)
        return "";
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

bool RunUnixCommand(const std::string &command, const std::string &folder)
{
    std::string marker = folder + "\\unix-command.done";
    DeleteFileA(marker.c_str());
    std::string line = "/bin/sh -c \"" + command + "; echo done > '" + UnixPath(marker) + "'\"";
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(NULL, text.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    for (int waited = 0; waited < 120000 && !Exists(marker); waited += 100)
        Sleep(100);
    return Exists(marker);
}
