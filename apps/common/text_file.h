// Writing a whole file, with a message when any part of it fails.
#pragma once

#include <stddef.h>

#include <string>

namespace apps {

// The bytes as the file's whole content; a write that stops short is a full
// disk.
bool WriteWholeFile(const std::string &path, const void *data, size_t size, std::string &error);

// Text with Windows line ends.
bool WriteTextFile(const std::string &path, const std::string &text, std::string &error);

} // namespace apps
