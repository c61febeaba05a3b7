#include "cut_text.h"

namespace vnc {

std::wstring ClipboardFromCutText(const std::string &cutText)
{
    std::wstring text;
    text.reserve(cutText.size() + cutText.size() / 16);
    for (size_t i = 0; i < cutText.size() && cutText[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(cutText[i]);
        if (c == '\n' && (i == 0 || cutText[i - 1] != '\r'))
            text += L'\r';
        text += static_cast<wchar_t>(c);
    }
    return text;
}

bool CutTextFromClipboard(const wchar_t *text, size_t length, size_t maxBytes, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < length && text[i] != 0; ++i) {
        wchar_t c = text[i];
        if (c == L'\r' && i + 1 < length && text[i + 1] == L'\n')
            continue;
        bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair)
            ++i;
        if (out.size() == maxBytes) {
            out.clear();
            return false;
        }
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    }
    return true;
}

} // namespace vnc
