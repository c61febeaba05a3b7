#include "text.h"

#include <string.h>

#include <vector>

namespace vorlix::engine {

namespace {

std::wstring Widen(const std::string &text, UINT codePage)
{
    if (text.empty())
        return std::wstring();
    int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Narrow(const std::wstring &text, UINT codePage)
{
    if (text.empty())
        return std::string();
    int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, NULL, NULL);
    return narrow;
}

} // namespace

std::string Utf8FromCodePage(const std::string &text)
{
    return Narrow(Widen(text, CP_ACP), CP_UTF8);
}

std::string CodePageFromUtf8(const std::string &text)
{
    return Narrow(Widen(text, CP_UTF8), CP_ACP);
}

std::wstring WideFromUtf8(const std::string &text)
{
    return Widen(text, CP_UTF8);
}

std::string Utf8FromWide(const std::wstring &text)
{
    return Narrow(text, CP_UTF8);
}

UINT32 CopyText(const std::string &text, char *buffer, UINT32 capacity)
{
    if (buffer != NULL && capacity > 0) {
        size_t bytes = text.size() < capacity - 1 ? text.size() : capacity - 1;
        // A cut never ends inside a UTF-8 sequence.
        while (bytes > 0 && bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
            --bytes;
        memcpy(buffer, text.data(), bytes);
        buffer[bytes] = '\0';
    }
    return static_cast<UINT32>(text.size());
}

} // namespace vorlix::engine
