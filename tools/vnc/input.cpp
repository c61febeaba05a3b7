#include "input.h"

#include "vsim.h"

namespace {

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

void SendKey(bool down, uint32_t keysym)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    if (WORD vk = VirtualKeyOf(keysym)) {
        input.ki.wVk = vk;
    } else if (wchar_t c = CharacterOf(keysym)) {
        // Characters go as themselves, whatever the keyboard layout.
        input.ki.wScan = c;
        input.ki.dwFlags = KEYEVENTF_UNICODE;
    } else {
        return;
    }
    if (!down)
        input.ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

void SendPointer(uint8_t previous, uint8_t buttons, int x, int y)
{
    INPUT inputs[8] = {};
    int n = 0;
    int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width < 2 || height < 2)
        return;
    inputs[n].type = INPUT_MOUSE;
    inputs[n].mi.dx = MulDiv(x - left, 65535, width - 1);
    inputs[n].mi.dy = MulDiv(y - top, 65535, height - 1);
    inputs[n].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    ++n;
    const DWORD downs[3] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_RIGHTDOWN};
    const DWORD ups[3] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_RIGHTUP};
    for (int b = 0; b < 3; ++b)
        if ((previous ^ buttons) & (1 << b)) {
            inputs[n].type = INPUT_MOUSE;
            inputs[n].mi.dwFlags = (buttons & (1 << b)) ? downs[b] : ups[b];
            ++n;
        }
    // Buttons 4 and 5 are the wheel: a press is one notch.
    for (int b = 3; b < 5; ++b)
        if ((buttons & ~previous) & (1 << b)) {
            inputs[n].type = INPUT_MOUSE;
            inputs[n].mi.dwFlags = MOUSEEVENTF_WHEEL;
            inputs[n].mi.mouseData = b == 3 ? WHEEL_DELTA : static_cast<DWORD>(-WHEEL_DELTA);
            ++n;
        }
    SendInput(n, inputs, sizeof(INPUT));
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

QueuedInput::QueuedInput()
{
    InitializeCriticalSection(&lock_);
}

QueuedInput::~QueuedInput()
{
    DeleteCriticalSection(&lock_);
}

void QueuedInput::Key(bool down, uint32_t keysym)
{
    EnterCriticalSection(&lock_);
    if (events_.size() < MAX_QUEUED)
        events_.push_back(Event{true, down, keysym, 0, 0, 0});
    LeaveCriticalSection(&lock_);
}

void QueuedInput::Pointer(uint8_t buttons, int x, int y)
{
    EnterCriticalSection(&lock_);
    // Moves without a change of buttons merge: only the last place counts.
    if (!events_.empty() && !events_.back().key && events_.back().buttons == buttons)
        events_.back().x = x, events_.back().y = y;
    else if (events_.size() < MAX_QUEUED)
        events_.push_back(Event{false, false, 0, buttons, x, y});
    LeaveCriticalSection(&lock_);
}

void QueuedInput::Apply(bool simulated, POINT origin)
{
    std::deque<Event> events;
    EnterCriticalSection(&lock_);
    events.swap(events_);
    LeaveCriticalSection(&lock_);
    for (const Event &e : events) {
        if (e.key) {
            if (simulated) {
                // The scene's text box takes characters and backspace.
                wchar_t c = CharacterOf(e.keysym);
                if (e.down && (e.keysym == 0xFF08 || (c >= 0x20 && c < 0x7F)))
                    vsim_scene_type(e.keysym == 0xFF08 ? 8 : static_cast<unsigned>(c));
            } else {
                SendKey(e.down, e.keysym);
            }
            continue;
        }
        if (simulated)
            vsim_scene_point(e.x, e.y);
        else
            SendPointer(buttons_, e.buttons, origin.x + e.x, origin.y + e.y);
        buttons_ = e.buttons;
    }
}
