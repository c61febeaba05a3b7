// The inside of a Capturer: the instance, the surface, the coalesced block
// map, the pool of frame images, the pointer, the display watch and the
// repair state.
#pragma once

#include <vector>

#include "capturer.h"
#include "display_watch.h"
#include "frame_pool.h"
#include "frame_record.h"
#include "library_api.h"
#include "moves.h"
#include "pointer_reader.h"
#include "region.h"

namespace vorlix::engine {

struct Capturer::State {
    LibraryApi api;
    CaptureOptions options;
    Device device;
    VorlixHandle handle = NULL;
    bool enabled = false; // VorlixEnableSurface succeeded at least once: disable on close
    bool movieOn = false;
    bool drawPointer = false;
    Size requested;       // the size last enabled
    SurfaceInfo surface = {};
    DisplaySettings settings; // of the watched display at the last enable
    DisplayWatcher watcher;
    DWORD lastSettingsCheck = 0;

    std::vector<BYTE> map; // changed blocks joined over the reports of one frame
    FramePool pool;
    MoveFinder moveFinder;
    RunJoiner joiner; // the frame's rectangles from the pool's runs
    // A Permanent result of Capture, returned again until Close and Open.
    Result failure;
    bool fullPending = false;
    uint64_t counter = 0;
    LONGLONG ticksPerSecond = 0; // of the frames' timestamps
    Size lastSize;
    Point lastOrigin;
    bool framed = false; // a frame was delivered since Open
    CaptureStats stats;
    PointerReader pointer;

    // After E_SURFACE_LOST until the surface is open again.
    bool lost = false;
    DWORD lostSince = 0;
    unsigned lossesInARow = 0;
    HRESULT lastRepair = S_OK;

    // The Capture running: when it began, how long it may wait, and how
    // long the waits it made took at least.
    DWORD callStart = 0, callTimeout = 0, callWaited = 0;
    bool callTimed = false;

    volatile LONG busy = 0;
    volatile LONG interrupt = 0;
    volatile LONG closers = 0; // Close calls waiting for busy
    HANDLE idle = NULL;        // auto-reset: set when a call ends while a Close waits
    FrameShelf *shelf = nullptr; // the records of this capturer's frames, one kept for the next

    // capturer.cpp
    Result OpenInstance();
    Result EnableAt(Size size);
    Result ReadSurface();
    void RequestFullFrame();
    Result EnterMovie();
    Size DesktopSize() const;
    const char *WatchedDisplay() const;
    bool DisplayCheckDue();
    Result FollowDisplayChange(bool &changed);
    Result NoteLoss();
    Result Restore();
    bool EndOfEmptyPoll(Result &result);
    Result PollChanges(FrameRecord &frame);
    Result PollMovie(FrameRecord &frame);
    void TakeReport(const DirtyInfo &dirty, bool joins);
    Result FinishFrame(FrameRecord &frame, FrameKind kind, const SourceImage *picture);
    void FindFrameMoves(FrameRecord &frame, const PoolImage &image);
    Result CaptureFrame(DWORD timeoutMs, FrameRecord &frame);
    bool MayReportPointer(const FrameRecord &frame) const;
    DWORD Remaining() const;
    void CloseAll();
    // Ends the call that set busy, waking a Close that waits for it.
    void EndCall();
};

} // namespace vorlix::engine
