// Viewers' key and pointer events, applied to the desktop: through SendInput,
// or in simulation to the scene's pointer and text box. Events arrive on the
// network loop's thread and are applied on the capture loop's, between its
// calls into the library, as the simulator requires.
#pragma once

#include <winsock2.h> // before windows.h, which would pull in the older winsock.h
#include <windows.h>

#include <deque>

#include "keyboard.h"
#include "server.h"

class QueuedInput : public vnc::InputSink {
public:
    QueuedInput();
    ~QueuedInput() override;
    void Key(vnc::ViewerId viewer, bool down, uint32_t keysym) override;
    void Pointer(vnc::ViewerId viewer, uint8_t buttons, int x, int y) override;
    void Left(vnc::ViewerId viewer) override;
    // On the capture loop's thread; origin is the framebuffer's place on the
    // desktop.
    void Apply(bool simulated, POINT origin);
    // Once the capture loop has stopped: lets go of every key and button
    // still held, so none stays down after the server.
    void ReleaseAll();

private:
    enum class Kind { Key, Pointer, Left };
    struct Event {
        Kind kind;
        vnc::ViewerId viewer;
        bool down;
        uint32_t keysym;
        uint8_t buttons;
        int x, y;
    };
    static const size_t MAX_QUEUED = 4096;
    void Push(const Event &event);
    void ApplyPointer(vnc::ViewerId viewer, uint8_t buttons, int x, int y);

    CRITICAL_SECTION lock_;
    std::deque<Event> events_;
    vnc::Keyboard keyboard_;
    // The buttons last set on the desktop, by whom and where (desktop
    // coordinates).
    uint8_t buttons_ = 0;
    vnc::ViewerId buttonsBy_ = nullptr;
    int pointerX_ = 0, pointerY_ = 0;
};
