#include "text_file.h"

#include <windows.h>

#include "system_message.h"

namespace apps {

bool WriteWholeFile(const std::string &path, const void *data, size_t size, std::string &error)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        error = FileFailure("cannot create", path, GetLastError());
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, NULL);
    DWORD status = GetLastError();
    if (!CloseHandle(file) && ok) {
        ok = FALSE;
        status = GetLastError();
    }
    if (!ok || written != size) {
        error = FileFailure("cannot write", path, ok ? ERROR_DISK_FULL : status);
        return false;
    }
    return true;
}

bool WriteTextFile(const std::string &path, const std::string &text, std::string &error)
{
    // Line ends as a Windows text file has them.
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    return WriteWholeFile(path, bytes.data(), bytes.size(), error);
}

} // namespace apps
