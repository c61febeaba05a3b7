#include "capture_loop.h"

#include <stdio.h>

#include "frame_hold.h"
#include "vsim.h"

namespace apps::vnc {

namespace {

// The network loop's snapshot, the frame before it and the one being
// written: the network loop lets go of the older frame as soon as it takes
// a newer one, so three images keep the pool from running dry.
const unsigned POOL_FRAMES = 3;
// A Capture that found every image held waits this long for the network
// loop to let one go; the changes stay with the library meanwhile.
const DWORD POOL_WAIT_MS = 2;

// The frame's pixels as the server's image, holding the frame while any
// copy of the image lives.
rfb::Image ImageOf(const vorlix::Frame &frame)
{
    const vorlix::Image &image = frame.image;
    return rfb::Image::View(reinterpret_cast<const uint32_t *>(image.pixels), image.size.width, image.size.height,
                            image.pitch / 4, HoldFrame(frame));
}

rfb::Rect RectOf(const vorlix::Rect &r)
{
    return rfb::Rect(r.left, r.top, r.right, r.bottom);
}

} // namespace

CaptureLoop::~CaptureLoop()
{
    Stop();
    if (stopEvent_ != NULL)
        CloseHandle(stopEvent_);
    if (lockReady_)
        DeleteCriticalSection(&lock_);
}

bool CaptureLoop::Start(const CaptureSettings &settings, std::string &error, ExitCode &code)
{
    code = EXIT_CAPTURE_FAILED;
    settings_ = settings;
    // 0x00RRGGBB read as little-endian words is blue, green, red, x.
    settings_.options.format = vorlix::PixelFormat::Bgrx32;
    settings_.options.detectMoves = true;
    settings_.options.frames = POOL_FRAMES;
    InitializeCriticalSection(&lock_);
    lockReady_ = true;
    stopEvent_ = CreateEventA(NULL, TRUE, FALSE, NULL);
    vorlix::Result result = capturer_.Open(settings_.options);
    if (!result.Ok()) {
        error = "cannot open the capture device: " + result.message;
        code = CaptureExitCode(result);
        if (code == EXIT_UNKNOWN_DEVICE)
            error += " (vorlix-vnc --list-devices lists them)";
        return false;
    }
    startTick_ = GetTickCount();
    // The first frame sizes everything: the server answers no viewer before.
    for (int tries = 0; size_.Empty() && tries < 100; ++tries)
        if (!Step(error, code))
            return false;
    if (size_.Empty()) {
        error = "the capture device gave no image";
        return false;
    }
    thread_ = CreateThread(NULL, 0, ThreadMain, this, 0, NULL);
    if (thread_ == NULL) {
        error = "cannot start the capture thread";
        return false;
    }
    return true;
}

void CaptureLoop::Stop()
{
    InterlockedExchange(&stop_, 1);
    if (stopEvent_ != NULL)
        SetEvent(stopEvent_);
    if (thread_ != NULL) {
        capturer_.Interrupt();
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = NULL;
    }
    capturer_.Close();
}

bool CaptureLoop::Failed(std::string &reason, ExitCode &code)
{
    EnterCriticalSection(&lock_);
    bool failed = failed_;
    reason = failure_;
    code = failureCode_;
    LeaveCriticalSection(&lock_);
    return failed;
}

DWORD WINAPI CaptureLoop::ThreadMain(void *self)
{
    static_cast<CaptureLoop *>(self)->Run();
    return 0;
}

void CaptureLoop::Run()
{
    std::string error;
    ExitCode code;
    while (!InterlockedCompareExchange(&stop_, 0, 0)) {
        if (!desktop_.Watched()) {
            AwaitViewer();
            continue;
        }
        if (!Step(error, code)) {
            EnterCriticalSection(&lock_);
            failed_ = true;
            failure_ = error;
            failureCode_ = code;
            LeaveCriticalSection(&lock_);
            return;
        }
    }
}

// Nobody watches: what the last viewer sent still reaches the desktop, then
// the loop waits without capturing until a viewer comes.
void CaptureLoop::AwaitViewer()
{
    POINT origin = {frame_.image.origin.x, frame_.image.origin.y};
    input_.Apply(settings_.simulated, origin);
    if (!desktop_.WaitForViewer(stopEvent_) || InterlockedCompareExchange(&stop_, 0, 0))
        return;
    ++pauses_;
    // The whole image again: the viewer's first update must show the
    // desktop as it is now, also where the library's copy of it lags.
    vorlix::Rect all;
    all.right = size_.width;
    all.bottom = size_.height;
    capturer_.Invalidate(all);
    wholeNext_ = true;
}

bool CaptureLoop::Step(std::string &error, ExitCode &code)
{
    POINT origin = {frame_.image.origin.x, frame_.image.origin.y};
    input_.Apply(settings_.simulated, origin);
    if (settings_.simulated && settings_.modeChangeMs >= 0 && !modeChanged_ &&
        GetTickCount() - startTick_ >= static_cast<DWORD>(settings_.modeChangeMs)) {
        modeChanged_ = true;
        vsim_change_mode(settings_.modeWidth, settings_.modeHeight, 32);
    }
    vorlix::Result result = capturer_.Capture(settings_.timeoutMs, frame_);
    if (result.IsPermanent()) {
        error = "capture ended: " + result.message;
        code = CaptureExitCode(result);
        return false;
    }
    if (result.reason == vorlix::Reason::FramesHeld) {
        Sleep(POOL_WAIT_MS);
        return true;
    }
    if (!result.Ok()) {
        if (result.reason != vorlix::Reason::Interrupted) {
            // Said once per kind of trouble, not at every retry.
            if (result.message != lastTrouble_)
                fprintf(stderr, "vorlix-vnc: capture: %s (trying again)\n", result.message.c_str());
            lastTrouble_ = result.message;
            Sleep(20);
        }
        return true;
    }
    lastTrouble_.clear();
    TakePointer(frame_.pointer);
    if (frame_.Handle() != NULL && frame_.image.pixels != nullptr &&
        (frame_.kind == vorlix::FrameKind::Changes || wholeNext_))
        TakeFrame(frame_);
    return true;
}

void CaptureLoop::TakeFrame(const vorlix::Frame &frame)
{
    ++frames_;
    rfb::Image image = ImageOf(frame);
    const vorlix::Size &size = frame.image.size;
    if (frame.sizeChanged || size.width != size_.width || size.height != size_.height) {
        size_ = size;
        desktop_.PublishResize(image);
        wholeNext_ = false;
        return;
    }
    std::vector<rfb::Move> moves;
    rfb::Region changed;
    if (wholeNext_) {
        changed = rfb::Region(image.Bounds());
    } else {
        for (const vorlix::Rect &r : frame.updated)
            changed.Add(RectOf(r).Intersect(image.Bounds()));
        for (const vorlix::Move &m : frame.moves) {
            rfb::Move move;
            move.dest = RectOf(m.destination);
            move.dx = m.destination.left - m.source.x;
            move.dy = m.destination.top - m.source.y;
            moves.push_back(move);
        }
    }
    wholeNext_ = false;
    moves_ += moves.size();
    desktop_.Publish(image, changed, moves);
}

void CaptureLoop::TakePointer(const vorlix::Pointer &pointer)
{
    if (!pointer.known || (!pointer.shapeChanged && pointer.visible == pointerVisible_))
        return;
    pointerVisible_ = pointer.visible;
    rfb::CursorShape cursor;
    cursor.visible = pointer.visible && pointer.shapeKnown;
    const vorlix::PointerShape &shape = pointer.shape;
    cursor.width = shape.size.width;
    cursor.height = shape.size.height;
    cursor.hotX = shape.hotSpot.x;
    cursor.hotY = shape.hotSpot.y;
    cursor.argb.resize(static_cast<size_t>(cursor.width) * cursor.height);
    for (size_t i = 0; i < cursor.argb.size() && i * 4 + 3 < shape.pixels.size(); ++i) {
        const BYTE *p = &shape.pixels[i * 4];
        cursor.argb[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    desktop_.PublishCursor(cursor);
}

} // namespace apps::vnc
