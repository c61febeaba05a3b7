// Cut text (Latin-1, LF) to and from the clipboard's text (UTF-16, CR LF).
#include <gtest/gtest.h>

#include <string>

#include "cut_text.h"

using namespace vnc;

TEST(CutText, ToTheClipboard)
{
    struct Case {
        const char *what;
        std::string cut;
        std::wstring clipboard;
    } cases[] = {
        {"plain", "hello", L"hello"},
        {"Latin-1 is its own code points", "caf\xE9 \xFF\xA0", L"caf\u00E9 \u00FF\u00A0"},
        {"lines end in CR LF", "a\nb\n\nc", L"a\r\nb\r\n\r\nc"},
        {"a CR LF already there stays one", "a\r\nb", L"a\r\nb"},
        {"a NUL ends the text", std::string("ab\0cd", 5), L"ab"},
        {"empty", "", L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.clipboard, ClipboardFromCutText(c.cut));
    }
}

TEST(CutText, FromTheClipboard)
{
    struct Case {
        const char *what;
        std::wstring clipboard;
        size_t maxBytes;
        bool fits;
        std::string cut;
    } cases[] = {
        {"plain", L"hello", 100, true, "hello"},
        {"Latin-1 as bytes", L"caf\u00E9\u00FF", 100, true, "caf\xE9\xFF"},
        {"outside Latin-1 is '?'", L"\u20AC5 \u03A9", 100, true, "?5 ?"},
        {"a surrogate pair is one character", L"a\U0001F600b", 100, true, "a?b"},
        {"a lone surrogate too", L"a\xD800", 100, true, "a?"},
        {"CR LF is LF", L"a\r\nb\rc", 100, true, "a\nb\rc"},
        {"up to the NUL", std::wstring(L"ab\0cd", 5), 100, true, "ab"},
        {"at the limit", L"a\r\nbc", 4, true, "a\nbc"},
        {"past the limit", L"abcde", 4, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "old";
        EXPECT_EQ(c.fits, CutTextFromClipboard(c.clipboard.data(), c.clipboard.size(), c.maxBytes, out));
        EXPECT_EQ(c.cut, out);
    }
}
