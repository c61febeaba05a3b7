// Viewers' keys as the events SendInput gets: shortcuts as virtual keys on
// the desktop's layout, characters as themselves, and nothing left held
// after a release or a viewer's leaving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyboard.h"

using namespace vnc;

namespace {

// A US-like layout: letters, '=' and '+' on one key, '@' over 2; no 'é';
// and a euro sign that, as on many European layouts, needs AltGr.
SHORT WINAPI TestLayout(WCHAR c)
{
    if (c >= L'a' && c <= L'z')
        return static_cast<SHORT>(c - L'a' + 'A');
    if (c >= L'A' && c <= L'Z')
        return static_cast<SHORT>(0x100 | c);
    switch (c) {
    case L'=': return VK_OEM_PLUS;
    case L'+': return 0x100 | VK_OEM_PLUS;
    case L'@': return 0x100 | '2';
    case 0x20AC: return 0x600 | 'E';
    default: return -1;
    }
}

enum : uint32_t {
    SHIFT_L = 0xFFE1, CONTROL_L = 0xFFE3, CONTROL_R = 0xFFE4, ALT_L = 0xFFE9, ALT_R = 0xFFEA, SUPER_L = 0xFFEB,
    LEVEL3 = 0xFE03, EURO = 0x010020AC,
};

struct Press {
    int viewer; // 0 or 1; -1: viewer 0 leaves; -2: everything is let go
    bool down;
    uint32_t keysym;
};

// One event as text: a virtual key in hex ("A2" is VK_LCONTROL), a
// character in quotes or as U+code, then + or -, and * for an extended key.
std::string Describe(const INPUT &input)
{
    char text[32];
    bool up = (input.ki.dwFlags & KEYEVENTF_KEYUP) != 0;
    WORD c = input.ki.wScan;
    if ((input.ki.dwFlags & KEYEVENTF_UNICODE) && c < 0x7F)
        snprintf(text, sizeof(text), "'%c'%c", c, up ? '-' : '+');
    else if (input.ki.dwFlags & KEYEVENTF_UNICODE)
        snprintf(text, sizeof(text), "U+%04X%c", c, up ? '-' : '+');
    else
        snprintf(text, sizeof(text), "%02X%c%s", input.ki.wVk, up ? '-' : '+',
                 input.ki.dwFlags & KEYEVENTF_EXTENDEDKEY ? "*" : "");
    return text;
}

std::string Events(const std::vector<Press> &presses)
{
    Keyboard keyboard(TestLayout);
    int viewers[2];
    std::string out;
    for (const Press &p : presses) {
        std::vector<INPUT> events = p.viewer == -1   ? keyboard.Left(&viewers[0])
                                    : p.viewer == -2 ? keyboard.ReleaseAll()
                                                     : keyboard.Key(&viewers[p.viewer], p.down, p.keysym);
        for (const INPUT &e : events)
            out += (out.empty() ? "" : " ") + Describe(e);
    }
    return out;
}

} // namespace

TEST(Keyboard, ModifiersHoldAndCharactersGoAsShortcutsOrThemselves)
{
    struct Case {
        const char *what;
        std::vector<Press> presses;
        const char *events;
    } cases[] = {
        {"a character alone", {{0, true, 'a'}, {0, false, 'a'}}, "'a'+ 'a'-"},
        {"Shift alone leaves the character to the viewer",
         {{0, true, SHIFT_L}, {0, true, 'A'}, {0, false, 'A'}, {0, false, SHIFT_L}}, "A0+ 'A'+ 'A'- A0-"},
        {"Ctrl+A", {{0, true, CONTROL_L}, {0, true, 'a'}, {0, false, 'a'}, {0, false, CONTROL_L}},
         "A2+ 41+ 41- A2-"},
        {"right Ctrl is extended", {{0, true, CONTROL_R}, {0, true, 'v'}, {0, false, 'v'}, {0, false, CONTROL_R}},
         "A3+* 56+ 56- A3-*"},
        {"Alt+F", {{0, true, ALT_L}, {0, true, 'f'}, {0, false, 'f'}, {0, false, ALT_L}}, "A4+ 46+ 46- A4-"},
        {"Windows key+E", {{0, true, SUPER_L}, {0, true, 'e'}, {0, false, 'e'}, {0, false, SUPER_L}},
         "5B+* 45+ 45- 5B-*"},
        {"Ctrl+Shift+A keeps the viewer's Shift",
         {{0, true, SHIFT_L}, {0, true, CONTROL_L}, {0, true, 'A'}, {0, false, 'A'}}, "A0+ A2+ 41+ 41-"},
        {"Ctrl++ adds the Shift the layout needs", {{0, true, CONTROL_L}, {0, true, '+'}, {0, false, '+'}},
         "A2+ A0+ BB+ A0- BB-"},
        {"Ctrl and a character the layout lacks", {{0, true, CONTROL_L}, {0, true, 0xE9}}, "A2+ U+00E9+"},
        {"Ctrl and a character the layout has under AltGr", {{0, true, CONTROL_L}, {0, true, EURO}}, "A2+ U+20AC+"},
        {"AltGr sent as ISO_Level3_Shift", {{0, true, LEVEL3}, {0, true, '@'}, {0, false, '@'}, {0, false, LEVEL3}},
         "'@'+ '@'-"},
        {"AltGr sent as Ctrl+Alt", {{0, true, CONTROL_L}, {0, true, ALT_R}, {0, true, '@'}, {0, false, '@'}},
         "A2+ A5+* '@'+ '@'-"},
        {"Ctrl+Alt and a letter is a shortcut", {{0, true, CONTROL_L}, {0, true, ALT_L}, {0, true, 't'}},
         "A2+ A4+ 54+"},
        {"a key goes up as it went down", {{0, true, CONTROL_L}, {0, true, 'a'}, {0, false, CONTROL_L}, {0, false, 'a'}},
         "A2+ 41+ A2- 41-"},
        {"a repeat goes as the first press", {{0, true, CONTROL_L}, {0, true, 'a'}, {0, false, CONTROL_L},
                                              {0, true, 'a'}, {0, false, 'a'}}, "A2+ 41+ A2- 41+ 41-"},
        {"a release of a key not pressed", {{0, false, CONTROL_L}, {0, false, 'a'}}, ""},
        {"a keysym with no key", {{0, true, 0xFEED}, {0, false, 0xFEED}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.events, Events(c.presses));
    }
}

TEST(Keyboard, NothingStaysHeldAfterAViewerLeaves)
{
    struct Case {
        const char *what;
        std::vector<Press> presses;
        const char *events;
    } cases[] = {
        {"everything it holds, last pressed first",
         {{0, true, SHIFT_L}, {0, true, CONTROL_R}, {0, true, ALT_L}, {0, true, 'x'}, {-1, false, 0}},
         "A0+ A3+* A4+ 58+ 58- A4- A3-* A0-"},
        {"a key another viewer holds stays down until that one lets go",
         {{0, true, CONTROL_L}, {1, true, CONTROL_L}, {-1, false, 0}, {1, false, CONTROL_L}}, "A2+ A2+ A2-"},
        {"keys of the other viewer stay", {{0, true, 'a'}, {1, true, SHIFT_L}, {-1, false, 0}}, "'a'+ A0+ 'a'-"},
        {"at the end, every viewer's", {{0, true, CONTROL_L}, {1, true, ALT_R}, {-2, false, 0}}, "A2+ A5+* A5-* A2-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.events, Events(c.presses));
    }
}
