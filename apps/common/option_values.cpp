#include "option_values.h"

#include <errno.h>
#include <stdlib.h>

bool ParseUnsigned(const std::string &text, unsigned long long limit, unsigned long long &value)
{
    if (text.empty())
        return false;
    char *end = NULL;
    errno = 0;
    value = strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && text[0] != '-' && value <= limit;
}

bool ParseSize(const std::string &text, UINT32 &width, UINT32 &height)
{
    size_t x = text.find_first_of("xX");
    unsigned long long w, h;
    if (x == std::string::npos || !ParseUnsigned(text.substr(0, x), 65535, w) ||
        !ParseUnsigned(text.substr(x + 1), 65535, h) || w == 0 || h == 0)
        return false;
    width = static_cast<UINT32>(w);
    height = static_cast<UINT32>(h);
    return true;
}

bool ParseSwitch(const std::string &text, const char *on, const char *off, bool &value)
{
    if (text == on)
        value = true;
    else if (text == off)
        value = false;
    else
        return false;
    return true;
}

bool ParseModeChange(const std::string &text, int &milliseconds, UINT32 &width, UINT32 &height)
{
    size_t colon = text.find(':');
    unsigned long long number;
    if (colon == std::string::npos || !ParseUnsigned(text.substr(0, colon), 0x7FFFFFFF, number) ||
        !ParseSize(text.substr(colon + 1), width, height))
        return false;
    milliseconds = static_cast<int>(number);
    return true;
}
