// printf into a std::string, checked against its arguments by the compiler.
#pragma once

#include <string>

namespace apps {

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace apps
