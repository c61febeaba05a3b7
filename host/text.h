// Strings at the C interface are UTF-8; the system's device strings and
// Vorlix.dll's instance names are in the system's code page.
#pragma once

#include <windows.h>

#include <string>

namespace vorlix::engine {

std::string Utf8FromCodePage(const std::string &text);
std::string CodePageFromUtf8(const std::string &text);
std::wstring WideFromUtf8(const std::string &text);
std::string Utf8FromWide(const std::wstring &text);

// Copies text into buffer, cut to fit and always NUL-terminated when
// capacity is not 0; returns the whole length.
UINT32 CopyText(const std::string &text, char *buffer, UINT32 capacity);

} // namespace vorlix::engine
