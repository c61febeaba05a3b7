#include "http_files.h"

#include <windows.h>

#include <string.h>

namespace vnc {

namespace {

struct TypeOfExtension {
    const char *extension;
    const char *type;
};

// Module scripts are refused by browsers unless served as JavaScript, and
// nosniff (sent with every file) makes every other type count as well.
const TypeOfExtension CONTENT_TYPES[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".mp3", "audio/mpeg"},
    {".oga", "audio/ogg"},
};

// Names Windows opens as devices in any folder, with any extension.
const char *const DEVICE_NAMES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1",   "COM2",   "COM3",
                                    "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",   "LPT0",   "LPT1",
                                    "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8",   "LPT9",
                                    "CONIN$", "CONOUT$"};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Once; a '%' without two hex digits makes the path invalid. An encoded
// slash or backslash would be a separator that the split below never saw.
bool PercentDecoded(const std::string &path, std::string &decoded)
{
    decoded.clear();
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        int high = i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
        int low = high < 0 ? -1 : HexValue(path[i + 2]);
        if (low < 0)
            return false;
        char c = static_cast<char>(high << 4 | low);
        if (c == '/' || c == '\\')
            return false;
        decoded += c;
        i += 2;
    }
    return true;
}

bool IsDeviceName(const std::string &segment)
{
    // Windows ignores the extension and trailing spaces: "con .txt" is CON.
    std::string base = segment.substr(0, segment.find('.'));
    base.erase(base.find_last_not_of(' ') + 1);
    for (const char *device : DEVICE_NAMES)
        if (SameWithoutCase(base, device))
            return true;
    return false;
}

// A plain file or folder name: printable ASCII without the characters
// Windows reserves (':' would also reach an alternate data stream), and no
// trailing dot or space, which Windows would strip to name another file.
bool IsPlainName(const std::string &segment)
{
    if (segment.empty() || segment == "." || segment == ".." || segment.back() == '.' || segment.back() == ' ')
        return false;
    for (char c : segment) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte >= 0x7F || strchr("<>:\"/\\|?*", c) != NULL)
            return false;
    }
    return !IsDeviceName(segment);
}

} // namespace

bool HttpFiles::FileOfTarget(const std::string &target, std::string &relative)
{
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path[0] != '/')
        return false;
    if (path == "/") {
        relative = INDEX;
        return true;
    }
    std::string decoded;
    if (!PercentDecoded(path.substr(1), decoded))
        return false;
    relative.clear();
    size_t start = 0;
    while (true) {
        size_t slash = decoded.find('/', start);
        std::string segment = decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsPlainName(segment))
            return false;
        relative += (relative.empty() ? "" : "\\") + segment;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

const char *HttpFiles::ContentType(const std::string &path)
{
    size_t dot = path.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    for (const TypeOfExtension &entry : CONTENT_TYPES)
        if (SameWithoutCase(extension, entry.extension))
            return entry.type;
    return "application/octet-stream";
}

bool HttpFiles::ReadFile(const std::string &relative, Bytes &content) const
{
    std::string path = folder_ + "\\" + relative;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // A folder does not open without backup semantics; a device or a pipe
    // is not a disk file.
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    bool ok = GetFileType(file) == FILE_TYPE_DISK && size != INVALID_FILE_SIZE && high == 0 && size <= MAX_FILE;
    if (ok) {
        content.resize(size);
        DWORD read = 0;
        ok = size == 0 || (::ReadFile(file, content.data(), size, &read, NULL) && read == size);
    }
    CloseHandle(file);
    return ok;
}

int HttpFiles::Respond(const HttpRequest &request, Bytes &out) const
{
    bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
        PutHttpError(out, 405, "Allow: GET, HEAD\r\n");
        return 405;
    }
    std::string relative;
    Bytes content;
    if (!FileOfTarget(request.target, relative) || !ReadFile(relative, content)) {
        PutHttpError(out, 404, std::string(), !head);
        return 404;
    }
    PutHttpHead(out, 200, ContentType(relative), content.size(),
                "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n");
    if (!head)
        PutBytes(out, content.data(), content.size());
    return 200;
}

} // namespace vnc
