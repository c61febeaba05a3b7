#include "system_message.h"

#include <ctype.h>

namespace apps {

namespace {

// The system's text for the error, trimmed; empty when it has none.
std::string SystemText(DWORD error)
{
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error,
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof(text), NULL);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.' ||
                          text[length - 1] == ' '))
        --length;
    if (length == 0)
        return std::string();
    // "Access denied" reads as part of the sentence; "ERROR_..." style
    // all-capital words keep their case.
    if (length > 1 && isupper(static_cast<unsigned char>(text[0])) && !isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
    return std::string(text, length);
}

} // namespace

std::string SystemMessage(DWORD error)
{
    std::string text = SystemText(error);
    return text.empty() ? "system error " + std::to_string(error) : text;
}

std::string FileFailure(const std::string &what, const std::string &path, DWORD error)
{
    return what + " " + path + ": " + SystemMessage(error);
}

std::string CodedFailure(const std::string &what, DWORD error)
{
    std::string text = SystemText(error);
    return what + ": " + (text.empty() ? "" : text + " ") + "(error " + std::to_string(error) + ")";
}

} // namespace apps
