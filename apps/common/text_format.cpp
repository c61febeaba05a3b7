#include "text_format.h"

#include <stdarg.h>
#include <stdio.h>

namespace apps {

std::string Format(const char *format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

} // namespace apps
