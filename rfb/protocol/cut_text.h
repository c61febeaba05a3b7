// Clipboard text between the protocol's cut text (Latin-1, each line ended
// by LF alone) and the Windows clipboard's CF_UNICODETEXT (UTF-16, lines
// ended by CR LF).
#pragma once

#include <stddef.h>

#include <string>

namespace vnc {

// A viewer's cut text as clipboard text. A NUL ends it, as it would end the
// clipboard's text; an LF already preceded by CR stays as it is.
std::wstring ClipboardFromCutText(const std::string &cutText);

// The clipboard's text (up to length characters or a NUL) as cut text:
// characters outside Latin-1 become '?', a surrogate pair one '?'. False,
// with out empty, when the result would be longer than maxBytes.
bool CutTextFromClipboard(const wchar_t *text, size_t length, size_t maxBytes, std::string &out);

} // namespace vnc
