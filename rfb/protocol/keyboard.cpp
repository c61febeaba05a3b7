#include "keyboard.h"

namespace vnc {

namespace {

enum : uint32_t {
    KEY_SHIFT_L = 0xFFE1, KEY_SHIFT_R = 0xFFE2, KEY_CONTROL_L = 0xFFE3, KEY_CONTROL_R = 0xFFE4,
    KEY_ALT_L = 0xFFE9, KEY_ALT_R = 0xFFEA, KEY_SUPER_L = 0xFFEB, KEY_SUPER_R = 0xFFEC, KEY_ISO_LEVEL3_SHIFT = 0xFE03, KEY_MODE_SWITCH = 0xFF7E,
};

struct KeyName {
    uint32_t keysym;
    WORD vk;
};

const KeyName SPECIAL_KEYS[] = {
    {0xFF08, VK_BACK},    {0xFF09, VK_TAB},      {0xFF0D, VK_RETURN},   {0xFF1B, VK_ESCAPE},
    {0xFFFF, VK_DELETE},  {0xFF50, VK_HOME},     {0xFF51, VK_LEFT},     {0xFF52, VK_UP},
    {0xFF53, VK_RIGHT},   {0xFF54, VK_DOWN},     {0xFF55, VK_PRIOR},    {0xFF56, VK_NEXT},
    {0xFF57, VK_END},     {0xFF63, VK_INSERT},   {0xFFE1, VK_LSHIFT},   {0xFFE2, VK_RSHIFT},
    {0xFFE3, VK_LCONTROL}, {0xFFE4, VK_RCONTROL}, {0xFFE9, VK_LMENU},   {0xFFEA, VK_RMENU},
    {0xFFEB, VK_LWIN},    {0xFFEC, VK_RWIN},     {0xFF67, VK_APPS},     {0xFF13, VK_PAUSE},
    {0xFF14, VK_SCROLL},  {0xFF61, VK_SNAPSHOT}, {0xFFE5, VK_CAPITAL},  {0xFF7F, VK_NUMLOCK},
};

// Keys of the extended set: without the flag the system takes the right
// Ctrl and Alt for the left ones, and the arrows for the keypad's.
bool Extended(WORD vk)
{
    switch (vk) {
    case VK_RCONTROL: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_APPS:
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: case VK_NUMLOCK: case VK_SNAPSHOT:
        return true;
    default:
        return false;
    }
}

INPUT VirtualKeyEvent(WORD vk, bool down)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, 0)); // MAPVK_VK_TO_VSC
    input.ki.dwFlags = (Extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
    return input;
}

bool AsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool AsciiLetterOrDigit(wchar_t c)
{
    return AsciiLetter(c) || (c >= L'0' && c <= L'9');
}

} // namespace

WORD VirtualKeyOf(uint32_t keysym)
{
    for (const KeyName &k : SPECIAL_KEYS)
        if (k.keysym == keysym)
            return k.vk;
    if (keysym >= 0xFFBE && keysym <= 0xFFC9) // F1 to F12
        return static_cast<WORD>(VK_F1 + (keysym - 0xFFBE));
    return 0;
}

wchar_t CharacterOf(uint32_t keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        return static_cast<wchar_t>(keysym);
    if (keysym >= 0x01000100 && keysym <= 0x0100FFFF)
        return static_cast<wchar_t>(keysym & 0xFFFF);
    return 0;
}

bool Keyboard::Holds(uint32_t first, uint32_t second) const
{
    for (const Held &h : held_)
        if (h.keysym == first || h.keysym == second)
            return true;
    return false;
}

bool Keyboard::StrokeFor(uint32_t keysym, Stroke &stroke) const
{
    stroke = Stroke();
    if (keysym == KEY_ISO_LEVEL3_SHIFT || keysym == KEY_MODE_SWITCH)
        return true;
    if ((stroke.vk = VirtualKeyOf(keysym)) != 0)
        return true;
    wchar_t c = CharacterOf(keysym);
    if (c == 0)
        return false;
    stroke.character = c;
    bool control = Holds(KEY_CONTROL_L, KEY_CONTROL_R), alt = Holds(KEY_ALT_L, KEY_ALT_R);
    bool super = Holds(KEY_SUPER_L, KEY_SUPER_R), altGr = Holds(KEY_ISO_LEVEL3_SHIFT, KEY_MODE_SWITCH);
    // Viewers on Windows send AltGr as Ctrl+Alt; what it makes is never an
    // ASCII letter or digit, which under Ctrl+Alt is a shortcut.
    bool shortcut = (control || alt || super) && !altGr && !(control && alt && !AsciiLetterOrDigit(c));
    if (!shortcut)
        return true;
    SHORT key = layout_(c);
    // A character this layout has only under Ctrl or Alt goes as itself.
    if (key == -1 || (HIBYTE(key) & 6) != 0)
        return true;
    stroke.character = 0;
    stroke.vk = LOBYTE(key);
    // Ctrl+Shift+A is Ctrl+A with Shift: a letter takes Shift from the
    // viewer alone. Ctrl++ on a layout with + above = needs Shift added.
    stroke.addShift = (HIBYTE(key) & 1) != 0 && !AsciiLetter(c) && !Holds(KEY_SHIFT_L, KEY_SHIFT_R);
    return true;
}

void Keyboard::PutStroke(std::vector<INPUT> &events, const Stroke &stroke, bool down)
{
    if (stroke.vk != 0) {
        events.push_back(VirtualKeyEvent(stroke.vk, down));
    } else if (stroke.character != 0) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = stroke.character;
        input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
        events.push_back(input);
    }
}

bool Keyboard::OthersHold(const Stroke &stroke, size_t except) const
{
    for (size_t i = 0; i < held_.size(); ++i)
        if (i != except && held_[i].stroke == stroke)
            return true;
    return false;
}

std::vector<INPUT> Keyboard::Key(ViewerId viewer, bool down, uint32_t keysym)
{
    size_t index = held_.size();
    for (size_t i = 0; i < held_.size(); ++i)
        if (held_[i].viewer == viewer && held_[i].keysym == keysym)
            index = i;
    if (!down)
        return index < held_.size() ? Release(index) : std::vector<INPUT>();
    Stroke stroke;
    if (index < held_.size())
        stroke = held_[index].stroke; // a repeat goes as the first press went
    else if (StrokeFor(keysym, stroke))
        held_.push_back(Held{viewer, keysym, stroke});
    else
        return {};
    std::vector<INPUT> events;
    if (stroke.addShift)
        events.push_back(VirtualKeyEvent(VK_LSHIFT, true));
    PutStroke(events, stroke, true);
    if (stroke.addShift)
        events.push_back(VirtualKeyEvent(VK_LSHIFT, false));
    return events;
}

std::vector<INPUT> Keyboard::Release(size_t index)
{
    Stroke stroke = held_[index].stroke;
    bool shared = OthersHold(stroke, index);
    held_.erase(held_.begin() + index);
    std::vector<INPUT> events;
    // A key another viewer still holds stays down.
    if (!shared)
        PutStroke(events, stroke, false);
    return events;
}

std::vector<INPUT> Keyboard::Left(ViewerId viewer)
{
    std::vector<INPUT> events;
    for (size_t i = held_.size(); i-- > 0;)
        if (held_[i].viewer == viewer) {
            std::vector<INPUT> release = Release(i);
            events.insert(events.end(), release.begin(), release.end());
        }
    return events;
}

std::vector<INPUT> Keyboard::ReleaseAll()
{
    std::vector<INPUT> events;
    while (!held_.empty()) {
        std::vector<INPUT> release = Release(held_.size() - 1);
        events.insert(events.end(), release.begin(), release.end());
    }
    return events;
}

} // namespace vnc
