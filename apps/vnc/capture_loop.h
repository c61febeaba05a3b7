// The capture loop on a thread of its own: frames from the host library, in
// the server's own pixel layout, go to the network loop as they are, held,
// with their changed rectangles and moves; the pointer goes to viewers as a
// shape. It hands everything over through SharedDesktop and never waits for
// the network; while the network loop waits, a publication writes the
// viewers' updates on this thread (non-blocking) instead of waking it.
// While no viewer is connected it stops polling: the surface stays open, so
// the desktop looks as it did and the first viewer is served at once.
#pragma once

#include <winsock2.h> // before windows.h, which would pull in the older winsock.h
#include <windows.h>

#include <string>

#include "exit_codes.h"
#include "input.h"
#include "shared_desktop.h"
#include "vorlix_host.h"

namespace apps::vnc {

struct CaptureSettings {
    vorlix::CaptureOptions options;
    DWORD timeoutMs = 50;
    bool simulated = false;
    int modeChangeMs = -1; // simulation: change the display's mode then
    int modeWidth = 0, modeHeight = 0;
};

class CaptureLoop {
public:
    CaptureLoop(rfb::SharedDesktop &desktop, QueuedInput &input) : desktop_(desktop), input_(input) {}
    ~CaptureLoop();
    // Opens the capturer, takes the first frame, then goes on on its thread;
    // false with the reason and the program's exit code for it.
    bool Start(const CaptureSettings &settings, std::string &error, ExitCode &code);
    void Stop();
    // The loop ended by itself (the driver is gone); the reason and the code.
    bool Failed(std::string &reason, ExitCode &code);
    uint64_t Frames() const { return frames_; }
    uint64_t Moves() const { return moves_; }
    // Waits for a viewer after the last one left (the loop captures nothing
    // meanwhile).
    uint64_t Pauses() const { return pauses_; }

private:
    static DWORD WINAPI ThreadMain(void *self);
    void Run();
    void AwaitViewer();
    bool Step(std::string &error, ExitCode &code);
    void TakeFrame(const vorlix::Frame &frame);
    void TakePointer(const vorlix::Pointer &pointer);

    rfb::SharedDesktop &desktop_;
    QueuedInput &input_;
    CaptureSettings settings_;
    vorlix::Capturer capturer_;
    vorlix::Frame frame_;
    vorlix::Size size_; // of the last frame published
    HANDLE thread_ = NULL;
    HANDLE stopEvent_ = NULL; // manual reset, with stop_
    bool wholeNext_ = false;  // after a pause: the next frame is published whole
    volatile LONG stop_ = 0;
    CRITICAL_SECTION lock_;
    bool lockReady_ = false;
    std::string failure_;
    ExitCode failureCode_ = EXIT_CAPTURE_FAILED;
    std::string lastTrouble_;
    bool failed_ = false;
    DWORD startTick_ = 0;
    bool modeChanged_ = false;
    bool pointerVisible_ = false;
    uint64_t frames_ = 0, moves_ = 0, pauses_ = 0;
};

} // namespace apps::vnc
