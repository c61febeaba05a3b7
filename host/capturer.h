// One capture instance on one device, as the C interface hands it out.
#pragma once

#include "engine_types.h"
#include "frame_record.h"

namespace vorlix::engine {

// Threads: Open, Capture, Close and the setters must not overlap (one that
// does returns Busy without doing anything); Interrupt and the getters may
// be called at any time.
class Capturer {
public:
    Capturer();
    ~Capturer(); // Close()
    Capturer(const Capturer &) = delete;
    Capturer &operator=(const Capturer &) = delete;

    Result Open(const CaptureOptions &options);
    // On success frame is a new frame with one reference for the caller.
    Result Capture(DWORD timeoutMs, FrameRecord *&frame);
    void Interrupt();
    void Close();

    bool IsOpen() const;
    Result SetDrawPointer(bool draw);
    Result SetTransparentThread(DWORD threadId);
    Result Invalidate(const Rect &rect);

    Device OpenDevice() const;
    SurfaceInfo Surface() const;
    DisplayWatch Watch() const;
    CaptureStats Stats() const;
    HMODULE Library() const;

    struct State;

private:
    State *state_;
};

} // namespace vorlix::engine
