#include "capture_loop.h"

#include <stdio.h>

#include "vsim.h"

namespace {

// The host library's Rgb24 lines into 0x00RRGGBB pixels.
void CopyPixels(const vorlix::Image &from, vnc::Image &to, const vnc::Rect &rect)
{
    for (int y = rect.top; y < rect.bottom; ++y) {
        const BYTE *in = from.Row(y) + rect.left * 3;
        uint32_t *out = to.Row(y) + rect.left;
        for (int x = rect.left; x < rect.right; ++x, in += 3)
            *out++ = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
    }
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
    InitializeCriticalSection(&lock_);
    lockReady_ = true;
    stopEvent_ = CreateEventA(NULL, TRUE, FALSE, NULL);
    vorlix::Result result = capturer_.Open(settings.options);
    if (!result.Ok()) {
        error = "cannot open the capture device: " + result.message;
        code = CaptureExitCode(result);
        if (code == EXIT_UNKNOWN_DEVICE)
            error += " (vorlix-vnc --list-devices lists them)";
        return false;
    }
    startTick_ = GetTickCount();
    // The first frame sizes everything: the server answers no viewer before.
    for (int tries = 0; previous_.width == 0 && tries < 100; ++tries)
        if (!Step(error, code))
            return false;
    if (previous_.width == 0) {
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
    all.right = previous_.width;
    all.bottom = previous_.height;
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
    if (frame_.kind == vorlix::FrameKind::Changes || (wholeNext_ && frame_.image.pixels != nullptr))
        TakeFrame(frame_);
    return true;
}

void CaptureLoop::TakeFrame(const vorlix::Frame &frame)
{
    ++frames_;
    const vorlix::Image &image = frame.image;
    if (frame.sizeChanged || previous_.width != image.size.width || previous_.height != image.size.height) {
        next_.Resize(image.size.width, image.size.height);
        CopyPixels(image, next_, next_.Bounds());
        previous_ = next_;
        desktop_.PublishResize(next_);
        wholeNext_ = false;
        return;
    }
    vnc::Region changed;
    for (const vorlix::Rect &r : frame.updated)
        changed.Add(vnc::Rect(r.left, r.top, r.right, r.bottom).Intersect(next_.Bounds()));
    bool whole = wholeNext_;
    wholeNext_ = false;
    if (whole)
        changed = vnc::Region(next_.Bounds());
    for (const vnc::Rect &rect : changed.Rects())
        CopyPixels(image, next_, rect);
    vnc::Move move;
    bool moved = !whole && detector_.Find(previous_, next_, changed, move);
    moves_ += moved;
    desktop_.Publish(next_, changed, moved ? &move : nullptr);
    for (const vnc::Rect &rect : changed.Rects())
        previous_.CopyFrom(next_, rect);
}

void CaptureLoop::TakePointer(const vorlix::Pointer &pointer)
{
    if (!pointer.known || (!pointer.shapeChanged && pointer.visible == pointerVisible_))
        return;
    pointerVisible_ = pointer.visible;
    vnc::CursorShape cursor;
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
