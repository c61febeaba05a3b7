// Writing a whole text file, with a message when any part of it fails.
#pragma once

#include <string>

bool WriteTextFile(const std::string &path, const std::string &text, std::string &error);
