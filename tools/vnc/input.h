// Viewers' key and pointer events, applied to the desktop: through SendInput,
// or in simulation to the scene's pointer and text box. Events arrive on the
// network loop's thread and are applied on the capture loop's, between its
// calls into the library, as the simulator requires.
#pragma once

#include <winsock2.h> // before windows.h, which would pull in the older winsock.h
#include <windows.h>

#include <deque>

#include "server.h"

class QueuedInput : public vnc::InputSink {
public:
    QueuedInput();
    ~QueuedInput() override;
    void Key(bool down, uint32_t keysym) override;
    void Pointer(uint8_t buttons, int x, int y) override;
    // On the capture loop's thread; origin is the framebuffer's place on the
    // desktop.
    void Apply(bool simulated, POINT origin);

private:
    struct Event {
        bool key;
        bool down;
        uint32_t keysym;
        uint8_t buttons;
        int x, y;
    };
    static const size_t MAX_QUEUED = 4096;
    CRITICAL_SECTION lock_;
    std::deque<Event> events_;
    uint8_t buttons_ = 0;
};

// The Windows virtual key of a keysym that is not a character; 0 if none.
WORD VirtualKeyOf(uint32_t keysym);
// The character of a keysym (Latin-1 or the Unicode range); 0 if none.
wchar_t CharacterOf(uint32_t keysym);
