#include "system_message.h"

#include <ctype.h>
#include <stdio.h>

std::string SystemMessage(DWORD error)
{
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error,
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof(text), NULL);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.' ||
                          text[length - 1] == ' '))
        --length;
    if (length == 0) {
        snprintf(text, sizeof(text), "system error %lu", error);
        return text;
    }
    // "Access denied" reads as part of the sentence; "ERROR_..." style
    // all-capital words keep their case.
    if (length > 1 && isupper(static_cast<unsigned char>(text[0])) && !isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
    return std::string(text, length);
}

std::string FileFailure(const std::string &what, const std::string &path, DWORD error)
{
    return what + " " + path + ": " + SystemMessage(error);
}
