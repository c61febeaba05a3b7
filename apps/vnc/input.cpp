#include "input.h"

#include <vector>

#include "vsim.h"

namespace {

void Send(std::vector<INPUT> events)
{
    if (!events.empty())
        SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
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

const uint8_t HELD_BUTTONS = 7; // left, middle, right; 4 and 5 are wheel notches

} // namespace

QueuedInput::QueuedInput()
{
    InitializeCriticalSection(&lock_);
}

QueuedInput::~QueuedInput()
{
    DeleteCriticalSection(&lock_);
}

void QueuedInput::Push(const Event &event)
{
    EnterCriticalSection(&lock_);
    // A viewer's leaving is never dropped: it lets go of what it holds.
    if (events_.size() < MAX_QUEUED || event.kind == Kind::Left)
        events_.push_back(event);
    LeaveCriticalSection(&lock_);
}

void QueuedInput::Key(vnc::ViewerId viewer, bool down, uint32_t keysym)
{
    Push(Event{Kind::Key, viewer, down, keysym, 0, 0, 0});
}

void QueuedInput::Pointer(vnc::ViewerId viewer, uint8_t buttons, int x, int y)
{
    EnterCriticalSection(&lock_);
    // Moves without a change of buttons merge: only the last place counts.
    bool merged = !events_.empty() && events_.back().kind == Kind::Pointer && events_.back().viewer == viewer &&
                  events_.back().buttons == buttons;
    if (merged)
        events_.back().x = x, events_.back().y = y;
    LeaveCriticalSection(&lock_);
    if (!merged)
        Push(Event{Kind::Pointer, viewer, false, 0, buttons, x, y});
}

void QueuedInput::Left(vnc::ViewerId viewer)
{
    Push(Event{Kind::Left, viewer, false, 0, 0, 0, 0});
}

void QueuedInput::ApplyPointer(vnc::ViewerId viewer, uint8_t buttons, int x, int y)
{
    SendPointer(buttons_, buttons, x, y);
    buttons_ = buttons;
    buttonsBy_ = viewer;
    pointerX_ = x, pointerY_ = y;
}

void QueuedInput::Apply(bool simulated, POINT origin)
{
    std::deque<Event> events;
    EnterCriticalSection(&lock_);
    events.swap(events_);
    LeaveCriticalSection(&lock_);
    for (const Event &e : events) {
        if (simulated) {
            // The scene's text box takes characters and backspace; it holds no keys.
            wchar_t c = vnc::CharacterOf(e.keysym);
            if (e.kind == Kind::Key && e.down && (e.keysym == 0xFF08 || (c >= 0x20 && c < 0x7F)))
                vsim_scene_type(e.keysym == 0xFF08 ? 8 : static_cast<unsigned>(c));
            else if (e.kind == Kind::Pointer)
                vsim_scene_point(e.x, e.y);
            continue;
        }
        switch (e.kind) {
        case Kind::Key:
            Send(keyboard_.Key(e.viewer, e.down, e.keysym));
            break;
        case Kind::Pointer:
            ApplyPointer(e.viewer, e.buttons, origin.x + e.x, origin.y + e.y);
            break;
        case Kind::Left:
            Send(keyboard_.Left(e.viewer));
            if (e.viewer == buttonsBy_ && (buttons_ & HELD_BUTTONS))
                ApplyPointer(nullptr, 0, pointerX_, pointerY_);
            break;
        }
    }
}

void QueuedInput::ReleaseAll()
{
    Send(keyboard_.ReleaseAll());
    if (buttons_ & HELD_BUTTONS)
        ApplyPointer(nullptr, 0, pointerX_, pointerY_);
}
