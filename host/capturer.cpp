// The Capturer: open, capture, repair and close on top of Vorlix.dll's
// sixteen exports.
#include <windows.h>
#include <mmsystem.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "capturer_state.h"
#include "driver_movie_frame.h"
#include "moves.h"
#include "region.h"
#include "results.h"
#include "system_message.h"

namespace vorlix::engine {

namespace {

// Waits inside Capture are cut into slices of this length, so that an
// Interrupt or a display change is seen soon.
const DWORD SLICE_MS = 50;
const DWORD REPAIR_PAUSE_MS = 250;
// Losses with no frame between them: the repair does not hold.
const unsigned MAX_LOSSES_IN_A_ROW = 5;

// Calls on one Capturer must not overlap: the first wins, the others are
// told so without touching anything. No event is set or reset on the way:
// under Wine each is a round trip to the server, which would cost more than
// a small change's whole refresh; only a Close waiting for the call is woken.
class CallGuard {
public:
    explicit CallGuard(Capturer::State &state) : state_(state)
    {
        held_ = InterlockedCompareExchange(&state_.busy, 1, 0) == 0;
    }
    ~CallGuard()
    {
        if (held_)
            state_.EndCall();
    }
    bool Held() const { return held_; }

private:
    Capturer::State &state_;
    bool held_;
};

Result BusyResult()
{
    return Failure(Status::Permanent, Reason::Busy, E_FAIL,
                   "another call on this Capturer is running; calls on one Capturer must not overlap");
}

Result NotOpenResult()
{
    return Failure(Status::Permanent, Reason::NotOpen, E_FAIL, "the Capturer is not open");
}

Result InterruptedResult()
{
    return Failure(Status::Temporary, Reason::Interrupted, S_OK,
                   "Capture was interrupted; the frames held before stay valid");
}

// Every entry point runs its work through this: no exception leaves the library.
template <typename Work> Result Guarded(Work work)
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return Failure(Status::Temporary, Reason::OutOfMemory, E_OUTOFMEMORY, "out of memory");
    } catch (...) {
        return Failure(Status::Permanent, Reason::Failed, E_FAIL, "unexpected failure inside the host library");
    }
}

// The surface's pixels as the pool copies them.
SourceImage SourceOf(const SurfaceInfo &surface)
{
    SourceImage source;
    source.pixels = surface.pixels;
    source.pitch = static_cast<LONG>(surface.surfacePitch);
    source.size = Size{static_cast<LONG>(surface.surfaceWidth), static_cast<LONG>(surface.surfaceHeight)};
    source.columns = surface.blockColumns;
    source.rows = surface.blockRows;
    source.mapPitch = surface.mapPitch;
    return source;
}

Result FramesHeldResult(unsigned frames)
{
    return Failure(Status::Temporary, Reason::FramesHeld, E_PENDING,
                   "all %u images of the frame pool are in held frames: release a frame before the next Capture",
                   frames);
}

Device FindDevice(const std::string &name)
{
    for (const Device &device : ListDisplayDevices())
        if (_stricmp(device.description.c_str(), name.c_str()) == 0 ||
            _stricmp(device.identifier.c_str(), name.c_str()) == 0)
            return device;
    Device unknown;
    unknown.description = name;
    unknown.openName = name;
    return unknown;
}

} // namespace

// ------------------------------------------------------------------ opening

Result Capturer::State::OpenInstance()
{
    const char *name = device.openName.c_str();
    handle = api.Initialize2(name, options.transparentThread, 0);
    if (handle != NULL)
        return Result();
    DWORD error = GetLastError();
    HRESULT code = HRESULT_FROM_WIN32(error);
    switch (error) {
    case ERROR_NOT_FOUND:
        return Failure(Status::Permanent, Reason::NoDevice, code,
                       "no display device has the identifier or description \"%s\"", name);
    case ERROR_ACCESS_DENIED:
        if (device.openName.find('\\') != std::string::npos)
            return Failure(Status::Temporary, Reason::DeviceInUse, code,
                           "device \"%s\" is in use by another host (or its name holds a backslash, which an "
                           "instance name cannot hold: name the device by its description)",
                           name);
        return Failure(Status::Temporary, Reason::DeviceInUse, code, "device \"%s\" is in use by another host", name);
    case ERROR_INVALID_PARAMETER:
        return Failure(Status::Permanent, Reason::Failed, code,
                       "the device name \"%s\" is too long (63 characters at most)", name);
    default:
        return Failure(Status::Permanent, Reason::Failed, code, "%s",
                       apps::CodedFailure("cannot open an instance on \"" + device.openName + "\"", error).c_str());
    }
}

Size Capturer::State::DesktopSize() const
{
    if (device.kind == DeviceKind::Virtual) {
        DisplaySettings own = ReadDisplaySettings(device.name.c_str());
        if (own.readable)
            return Size{static_cast<LONG>(own.width), static_cast<LONG>(own.height)};
    }
    return Size{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// A mirroring device follows the display it mirrors; a virtual display is
// a display of its own.
const char *Capturer::State::WatchedDisplay() const
{
    return device.kind == DeviceKind::Mirroring || device.name.empty() ? NULL : device.name.c_str();
}

Result Capturer::State::EnableAt(Size size)
{
    HRESULT code = api.EnableSurface(handle, static_cast<UINT32>(size.width), static_cast<UINT32>(size.height),
                                     drawPointer);
    if (code == E_INVALIDARG)
        return Failure(Status::Permanent, Reason::SizeRejected, code,
                       "device \"%s\" cannot take a %ldx%ld surface: it has no display mode of that size",
                       device.openName.c_str(), size.width, size.height);
    if (FAILED(code))
        return Failure(Status::Permanent, Reason::EnableFailed, code, "cannot enable a %ldx%ld surface on \"%s\": %s",
                       size.width, size.height, device.openName.c_str(), DescribeResult(code).c_str());
    enabled = true;
    requested = size;
    return ReadSurface();
}

// After every enable and repair: the pixels' address changes with every
// open, and the geometry may too.
Result Capturer::State::ReadSurface()
{
    SurfaceInfo info = {};
    HRESULT code = api.GetSurfaceInfo(handle, &info);
    if (FAILED(code))
        return Failure(Status::Permanent, Reason::Failed, code, "VorlixGetSurfaceInfo failed: %s",
                       DescribeResult(code).c_str());
    surface = info;
    settings = ReadDisplaySettings(WatchedDisplay());
    return Result();
}

// The next report then holds every block: a shadow image holds only the
// blocks the library was told of.
void Capturer::State::RequestFullFrame()
{
    RECT whole = {0, 0, static_cast<LONG>(surface.surfaceWidth), static_cast<LONG>(surface.surfaceHeight)};
    api.SetDirtyRect(handle, &whole);
    fullPending = true;
}

Result Capturer::State::EnterMovie()
{
    // A surface that was not re-opened may still be in movie mode.
    api.ExitFullMovieMode(handle);
    movieOn = false;
    HRESULT code = api.EnterFullMovieMode(handle);
    if (code == E_SURFACE_LOST) {
        lost = true;
        lostSince = GetTickCount();
        return Result();
    }
    if (FAILED(code))
        return Failure(Status::Permanent, Reason::MovieRefused, code, "VorlixEnterFullMovieMode failed: %s",
                       DescribeResult(code).c_str());
    movieOn = true;
    fullPending = true;
    return Result();
}

void Capturer::State::CloseAll()
{
    watcher.Stop();
    if (handle != NULL) {
        if (movieOn && api.IsEnable(handle) == 1)
            api.ExitFullMovieMode(handle);
        // Also after a failed repair: disabling a closed surface still
        // detaches a device left on the desktop.
        if (enabled)
            api.DisableSurface(handle);
        api.Uninitialize(handle);
    }
    handle = NULL;
    enabled = movieOn = lost = false;
    pool.Reset(0, options.format);
    surface = SurfaceInfo();
    api.Unload();
}

// ------------------------------------------------------------------ repair

bool Capturer::State::DisplayCheckDue()
{
    if (watcher.Mode() == DisplayWatch::Window)
        return watcher.Changed();
    DWORD now = timeGetTime();
    if (now - lastSettingsCheck < DisplayWatcher::POLL_INTERVAL_MS)
        return false;
    lastSettingsCheck = now;
    return true;
}

// A mode, depth or position change that the device's settings confirm:
// the surface is re-opened to match, at the new desktop size when the
// host asked for the desktop's size.
Result Capturer::State::FollowDisplayChange(bool &changed)
{
    changed = false;
    if (!DisplayCheckDue())
        return Result();
    DisplaySettings now = ReadDisplaySettings(WatchedDisplay());
    if (now == settings)
        return Result();
    changed = true;
    ++stats.displayChanges;
    bool followDesktop = options.size.Empty();
    HRESULT code;
    if (device.kind == DeviceKind::Mirroring && followDesktop && now.readable) {
        Size size{static_cast<LONG>(now.width), static_cast<LONG>(now.height)};
        code = api.EnableSurface(handle, now.width, now.height, drawPointer);
        if (SUCCEEDED(code))
            requested = size;
    } else {
        // A virtual display keeps the place the user gave it: repair takes
        // the new geometry over without attaching it again.
        code = api.Repair(handle);
        if (SUCCEEDED(code) && followDesktop && now.readable && api.IsEnable(handle) == 1) {
            SurfaceInfo info = {};
            api.GetSurfaceInfo(handle, &info);
            if (info.surfaceWidth != now.width || info.surfaceHeight != now.height) {
                code = api.EnableSurface(handle, now.width, now.height, drawPointer);
                if (SUCCEEDED(code))
                    requested = Size{static_cast<LONG>(now.width), static_cast<LONG>(now.height)};
            }
        }
    }
    if (FAILED(code) || api.IsEnable(handle) != 1) {
        // Treated as a loss: Restore keeps trying at the last size asked for.
        settings = now;
        lost = true;
        lostSince = GetTickCount();
        lastRepair = code;
        return Result();
    }
    Result read = ReadSurface();
    if (!read.Ok())
        return read;
    RequestFullFrame();
    if (options.movie)
        return EnterMovie();
    return Result();
}

// Brings a lost surface back: VorlixRepair re-opens it once the driver
// answers; after a failed repair the surface is closed and only a new
// enable brings it back. One attempt per call, then a pause of at most the
// call's time-out, so that the host keeps its loop (and whatever brings the
// driver back runs). The patience is real time: a driver restarts in real
// time whatever clock the library's waits run on.
Result Capturer::State::Restore()
{
    HRESULT code = api.Repair(handle);
    bool open = SUCCEEDED(code) && api.IsEnable(handle) == 1;
    if (!open) {
        code = api.EnableSurface(handle, static_cast<UINT32>(requested.width), static_cast<UINT32>(requested.height),
                                 drawPointer);
        open = SUCCEEDED(code);
        if (open)
            enabled = true;
    }
    lastRepair = code;
    if (open) {
        lost = false;
        movieOn = false;
        Result read = ReadSurface();
        if (!read.Ok())
            return read;
        RequestFullFrame();
        ++stats.repaired;
        if (options.movie)
            return EnterMovie();
        return Result();
    }
    if (GetTickCount() - lostSince > options.repairPatienceMs)
        return Failure(Status::Permanent, Reason::DriverLost, E_SURFACE_LOST,
                       "the capture driver stopped answering (E_SURFACE_LOST) and the surface could not be "
                       "brought back within %lu ms (last result %s)",
                       options.repairPatienceMs, DescribeResult(code).c_str());
    DWORD pause = std::min(Remaining(), REPAIR_PAUSE_MS);
    // Interrupt ends the pause: the host's stop comes through at once.
    for (DWORD slept = 0; slept < pause && !InterlockedCompareExchange(&interrupt, 0, 0); slept += 10)
        Sleep(std::min<DWORD>(10, pause - slept));
    callWaited += pause;
    if (InterlockedExchange(&interrupt, 0))
        return InterruptedResult();
    return Failure(Status::Temporary, Reason::DriverLost, E_SURFACE_LOST,
                   "the capture driver is not answering; Capture goes on repairing for up to %lu ms",
                   options.repairPatienceMs);
}

Result Capturer::State::NoteLoss()
{
    ++stats.surfaceLost;
    movieOn = false;
    if (!lost) {
        lost = true;
        lostSince = GetTickCount();
    }
    if (++lossesInARow > MAX_LOSSES_IN_A_ROW)
        return Failure(Status::Permanent, Reason::DriverLost, E_SURFACE_LOST,
                       "the surface was lost %u times in a row, each time right after a repair",
                       MAX_LOSSES_IN_A_ROW + 1);
    return Restore();
}

// Time passes by the clock and by the waits: a wait of Vorlix.dll's that
// ended without a change took its whole time-out, on whatever clock the
// DLL's waits run (a simulated one in tests), so a time-out ends even where
// this program's clock and the DLL's differ.
DWORD Capturer::State::Remaining() const
{
    if (!callTimed)
        return INFINITE;
    DWORD spent = std::max(timeGetTime() - callStart, callWaited);
    return spent >= callTimeout ? 0 : callTimeout - spent;
}

// ---------------------------------------------------------------- capturing

// joins: the report joins those taken before into the frame; else it starts it.
void Capturer::State::TakeReport(const DirtyInfo &dirty, bool joins)
{
    ++stats.reports;
    size_t bytes = static_cast<size_t>(surface.mapPitch) * surface.blockRows;
    if (map.size() != bytes)
        map.assign(bytes, 0);
    if (dirty.map == NULL) {
        if (!joins)
            std::fill(map.begin(), map.end(), 0);
        return;
    }
    if (!joins) {
        memcpy(map.data(), dirty.map, bytes);
        return;
    }
    for (size_t i = 0; i < bytes; ++i)
        map[i] |= dirty.map[i];
}

// The moves from the last frame's image to this one, where both are in the
// pool; the blocks they account for leave the changed rectangles.
void Capturer::State::FindFrameMoves(FrameRecord &frame, const PoolImage &image)
{
    const PoolImage *previous = pool.Previous();
    BlockMap changed{frame.blocks.data(), surface.blockColumns, surface.blockRows, surface.mapPitch};
    if (options.detectMoves && previous != nullptr) {
        LONG bytes = BytesPerPixel(image.Format());
        PixelView before{previous->Pixels(), previous->Pitch(), previous->ImageSize(), bytes, previous->version};
        PixelView after{image.Pixels(), image.Pitch(), image.ImageSize(), bytes, image.version};
        moveFinder.Find(before, after, changed, frame.moves);
    }
    if (frame.moves.empty()) {
        // The pool's runs are those of the frame's map: no second scan of it.
        joiner.Join(pool.ChangedRuns(), image.ImageSize(), frame.updated);
        return;
    }
    stats.moves += static_cast<unsigned>(frame.moves.size());
    std::vector<BYTE> rest = frame.blocks;
    RemoveMovedBlocks(frame.moves, image.ImageSize(), rest, changed);
    JoinBlocks(BlockMap{rest.data(), changed.columns, changed.rows, changed.pitch}, image.ImageSize(), frame.updated);
}

// picture: the movie frame's pixels, or NULL for the surface's (kind
// Changes) or none (a movie frame the library cannot read).
Result Capturer::State::FinishFrame(FrameRecord &frame, FrameKind kind, const SourceImage *picture)
{
    frame.kind = kind;
    bool full = fullPending || kind == FrameKind::Movie;
    Size size{static_cast<LONG>(surface.surfaceWidth), static_cast<LONG>(surface.surfaceHeight)};
    Point origin{surface.originX, surface.originY};
    PoolImage *image = nullptr;
    if (kind == FrameKind::Changes || picture != nullptr) {
        image = pool.Take(picture != nullptr ? *picture : SourceOf(surface), full ? nullptr : map.data());
        if (image == nullptr)
            return FramesHeldResult(options.frames);
    }
    frame.Show(image, origin);
    if (kind == FrameKind::Changes) {
        // The reports' map becomes the frame's, and the next reports are
        // taken into the storage of the record's last map: no copy.
        frame.blocks.swap(map);
        frame.columns = surface.blockColumns;
        frame.rows = surface.blockRows;
        frame.pitch = surface.mapPitch;
    }
    if (full) {
        frame.full = true;
        Rect whole;
        whole.right = size.width;
        whole.bottom = size.height;
        frame.updated.assign(1, whole);
        fullPending = false;
    } else {
        FindFrameMoves(frame, *image);
        frame.merged = BoundRegion(frame.updated, options.maxRectangles);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    frame.timestamp = now.QuadPart;
    frame.ticksPerSecond = ticksPerSecond;
    frame.counter = ++counter;
    frame.sizeChanged = framed && (size.width != lastSize.width || size.height != lastSize.height ||
                                   origin.x != lastOrigin.x || origin.y != lastOrigin.y);
    lastSize = size;
    lastOrigin = origin;
    framed = true;
    ++stats.frames;
    lossesInARow = 0;
    return Result();
}

// After a poll without a change: follows a display change, repairs, or ends
// the call (true, with its result) when interrupted or out of time.
bool Capturer::State::EndOfEmptyPoll(Result &result)
{
    bool changed = false;
    result = FollowDisplayChange(changed);
    if (!result.Ok())
        return true;
    if (lost) {
        result = Restore();
        return !result.Ok();
    }
    if (changed)
        return false;
    if (InterlockedExchange(&interrupt, 0)) {
        result = InterruptedResult();
        return true;
    }
    if (Remaining() != 0)
        return false;
    ++stats.idleWaits;
    return true;
}

Result Capturer::State::PollChanges(FrameRecord &frame)
{
    for (;;) {
        DWORD slice = std::min(Remaining(), SLICE_MS);
        DirtyInfo dirty = {};
        HRESULT code = api.GetDirtyInfo(handle, &dirty, slice);
        if (code == E_SURFACE_LOST) {
            Result restored = NoteLoss();
            if (!restored.Ok())
                return restored;
            continue;
        }
        if (code == E_ACCESSDENIED) {
            // The library could not copy the changes from the screen: ask
            // for everything again rather than hand out stale blocks.
            ++stats.refreshFailures;
            RequestFullFrame();
            continue;
        }
        if (FAILED(code))
            return Failure(Status::Permanent, Reason::Failed, code, "VorlixGetDirtyInfo failed: %s",
                           DescribeResult(code).c_str());
        if (dirty.dirty) {
            TakeReport(dirty, false);
            frame.coalesced = 1;
            // Reports already waiting join this frame: one frame for what
            // the host has not yet seen.
            for (unsigned more = 0; more < options.coalesceLimit; ++more) {
                DirtyInfo next = {};
                code = api.GetDirtyInfo(handle, &next, 0);
                if (code == E_ACCESSDENIED) {
                    ++stats.refreshFailures;
                    TakeReport(next, true);
                    ++frame.coalesced;
                    RequestFullFrame();
                    break;
                }
                if (code != S_OK || !next.dirty)
                    break; // a failure shows again at the next call
                TakeReport(next, true);
                ++frame.coalesced;
            }
            return FinishFrame(frame, FrameKind::Changes, nullptr);
        }
        callWaited += slice;
        Result result;
        if (EndOfEmptyPoll(result))
            return result;
    }
}

namespace {

// The simulator's frames, and any driver's that describe themselves the
// same way: 24-bit pixels at the surface's size.
bool FrameImage(const MovieImage &movie, const SurfaceInfo &surface, SourceImage &image)
{
    if (!MovieStatusCarriesFrame(movie.status) || movie.frame == NULL ||
        !MovieFrameIsImage(movie.frameInfo, surface.surfaceWidth, surface.surfaceHeight))
        return false;
    image = SourceOf(surface);
    image.pixels = movie.frame;
    image.pitch = static_cast<LONG>(movie.frameInfo[MOVIE_INFO_PITCH]);
    return true;
}

} // namespace

Result Capturer::State::PollMovie(FrameRecord &frame)
{
    for (;;) {
        DWORD slice = std::min(Remaining(), SLICE_MS);
        MovieImage movie = {};
        HRESULT code = api.GetMovieImage(handle, &movie, slice);
        if (code == E_SURFACE_LOST) {
            Result restored = NoteLoss();
            if (!restored.Ok())
                return restored;
            if (!movieOn)
                return Result(); // lost again while entering: the next call repairs
            continue;
        }
        if (FAILED(code))
            return Failure(Status::Permanent, Reason::Failed, code, "VorlixGetMovieImage failed: %s",
                           DescribeResult(code).c_str());
        ++stats.reports;
        frame.movie.status = movie.status;
        memcpy(frame.movie.frameInfo, movie.frameInfo, sizeof(movie.frameInfo));
        if (movie.frame != NULL) {
            frame.movie.data = movie.frame;
            SourceImage picture;
            bool readable = FrameImage(movie, surface, picture);
            frame.coalesced = 1;
            return FinishFrame(frame, FrameKind::Movie, readable ? &picture : nullptr);
        }
        callWaited += slice;
        Result result;
        if (EndOfEmptyPoll(result))
            return result;
    }
}

// ------------------------------------------------------------------ the API

Capturer::Capturer() : state_(new (std::nothrow) State)
{
    if (state_ == nullptr)
        return;
    state_->idle = CreateEventA(NULL, FALSE, FALSE, NULL);
    state_->shelf = new (std::nothrow) FrameShelf;
    if (state_->shelf == nullptr) {
        if (state_->idle != NULL)
            CloseHandle(state_->idle);
        delete state_;
        state_ = nullptr;
    }
}

Capturer::~Capturer()
{
    Close();
    if (state_ != nullptr && state_->idle != NULL)
        CloseHandle(state_->idle);
    if (state_ != nullptr)
        state_->shelf->Release(); // frames still held keep it
    delete state_;
}

Result Capturer::Open(const CaptureOptions &options)
{
    if (state_ == nullptr)
        return Failure(Status::Permanent, Reason::OutOfMemory, E_OUTOFMEMORY, "out of memory");
    CallGuard guard(*state_);
    if (!guard.Held())
        return BusyResult();
    State &s = *state_;
    Result result = Guarded([&]() -> Result {
        s.CloseAll();
        s.options = options;
        s.drawPointer = options.drawPointer;
        s.stats = CaptureStats();
        s.counter = 0;
        s.framed = false;
        s.lossesInARow = 0;
        s.pointer.Reset();
        s.failure = Result();
        s.pool.Reset(options.frames, options.format, options.detectMoves);
        // Fixed at boot: asked once, not with every frame.
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        s.ticksPerSecond = frequency.QuadPart;
        InterlockedExchange(&s.interrupt, 0);

        std::string path = options.libraryPath.empty() ? ProgramFolder() + "\\Vorlix.dll" : options.libraryPath;
        std::string error;
        if (!s.api.Load(path, error))
            return Failure(Status::Permanent, Reason::LibraryMissing, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "%s",
                           error.c_str());
        if (options.device.empty()) {
            std::vector<Device> capture = ListCaptureDevices();
            if (capture.empty())
                return Failure(Status::Permanent, Reason::NoDevice, HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
                               "the system lists no capture device (is the tarnex driver installed?)");
            s.device = capture.front();
        } else {
            s.device = FindDevice(options.device);
            s.device.openName = options.device;
        }
        Result opened = s.OpenInstance();
        if (!opened.Ok())
            return opened;
        Result enabled = s.EnableAt(options.size.Empty() ? s.DesktopSize() : options.size);
        if (!enabled.Ok())
            return enabled;
        s.RequestFullFrame();
        if (options.movie) {
            Result movie = s.EnterMovie();
            if (!movie.Ok())
                return movie;
        }
        s.watcher.Start();
        s.lastSettingsCheck = timeGetTime();
        return Result();
    });
    if (!result.Ok())
        Guarded([&]() {
            s.CloseAll();
            return Result();
        });
    return result;
}

Result Capturer::State::CaptureFrame(DWORD timeoutMs, FrameRecord &frame)
{
    callStart = timeGetTime();
    callWaited = 0;
    callTimeout = timeoutMs;
    callTimed = timeoutMs != INFINITE;
    // A display change is followed before polling, not only after an empty
    // poll: a desktop that never stops changing would otherwise keep the
    // old surface for good.
    Result result;
    if (!lost) {
        bool changed = false;
        result = FollowDisplayChange(changed);
    }
    if (result.Ok() && lost)
        result = Restore();
    if (result.Ok())
        result = movieOn || (options.movie && !lost) ? PollMovie(frame) : PollChanges(frame);
    if (!result.Ok())
        return result;
    if (frame.kind == FrameKind::None) {
        // Nothing changed: the last frame's image is still the picture.
        PoolImage *latest = pool.Latest();
        if (latest != nullptr)
            latest->AddRef();
        frame.Show(latest, Point{surface.originX, surface.originY});
    }
    // Only a report can hold a pointer change; which report holds one no
    // mode can tell: without drawPointer no block shows the pointer, and
    // with it only a shadow image's (the DLL marks the pointer's old and
    // new blocks), while a direct image's marks are the driver's own and
    // the surface's information does not say which kind it is.
    if (options.readPointer && frame.kind == FrameKind::None)
        pointer.ReadUnreported(frame.pointer);
    else if (options.readPointer)
        pointer.Read(frame.pointer, MayReportPointer(frame));
    return result;
}

// A frame whose reports may hold a pointer change that its blocks do not
// show: a report with no changed block is the pointer's alone; an image
// with the pointer drawn in marks the pointer's blocks on its reports; a
// whole frame or a movie frame says nothing of what changed.
bool Capturer::State::MayReportPointer(const FrameRecord &frame) const
{
    return drawPointer || frame.kind != FrameKind::Changes || frame.full ||
           (frame.updated.empty() && frame.moves.empty());
}

Result Capturer::Capture(DWORD timeoutMs, FrameRecord *&frame)
{
    frame = nullptr;
    if (state_ == nullptr)
        return NotOpenResult();
    CallGuard guard(*state_);
    if (!guard.Held())
        return BusyResult();
    State &s = *state_;
    FrameRecord *made = nullptr;
    Result result = Guarded([&]() -> Result {
        if (s.handle == NULL)
            return NotOpenResult();
        if (!s.failure.Ok())
            return s.failure;
        if (InterlockedExchange(&s.interrupt, 0))
            return InterruptedResult();
        if (!s.pool.CanTake())
            return FramesHeldResult(s.options.frames);
        made = s.shelf->Take();
        Result captured = s.CaptureFrame(timeoutMs, *made);
        if (captured.IsPermanent())
            s.failure = captured;
        return captured;
    });
    if (result.Ok())
        frame = made;
    else if (made != nullptr)
        made->Release();
    return result;
}

void Capturer::Interrupt()
{
    if (state_ != nullptr)
        InterlockedExchange(&state_->interrupt, 1);
}

// busy is cleared before closers is read, and a Close counts itself in
// before it tries busy (both interlocked, so neither is reordered): either
// the call's end sees the Close waiting and wakes it, or the Close finds the
// Capturer free.
void Capturer::State::EndCall()
{
    InterlockedExchange(&busy, 0);
    if (InterlockedCompareExchange(&closers, 0, 0) != 0)
        SetEvent(idle);
}

void Capturer::Close()
{
    if (state_ == nullptr)
        return;
    State &s = *state_;
    // A Capture running on another thread is ended first. The wake-up is
    // an auto-reset event: one left over from an earlier call costs one
    // more look at busy; the time-out bounds a wake-up that never comes.
    InterlockedIncrement(&s.closers);
    while (InterlockedCompareExchange(&s.busy, 1, 0) != 0) {
        Interrupt();
        WaitForSingleObject(s.idle, 100);
    }
    InterlockedDecrement(&s.closers);
    Guarded([&]() {
        s.CloseAll();
        return Result();
    });
    InterlockedExchange(&s.interrupt, 0);
    s.EndCall();
}

bool Capturer::IsOpen() const
{
    return state_ != nullptr && state_->handle != NULL;
}

namespace {

template <typename Call> Result Setting(Capturer::State *state, const char *name, Call call)
{
    if (state == nullptr)
        return NotOpenResult();
    CallGuard guard(*state);
    if (!guard.Held())
        return BusyResult();
    return Guarded([&]() -> Result {
        if (state->handle == NULL)
            return NotOpenResult();
        if (state->lost)
            return Failure(Status::Temporary, Reason::DriverLost, E_SURFACE_LOST,
                           "%s: the surface is being repaired; the setting applies once it is back", name);
        HRESULT code = call();
        if (code == E_SURFACE_LOST) {
            state->lost = true;
            state->lostSince = GetTickCount();
            return Failure(Status::Temporary, Reason::DriverLost, code,
                           "%s: the capture driver stopped answering; the next Capture repairs", name);
        }
        if (FAILED(code))
            return Failure(Status::Permanent, Reason::Failed, code, "%s failed: %s", name,
                           DescribeResult(code).c_str());
        return Result();
    });
}

} // namespace

Result Capturer::SetDrawPointer(bool draw)
{
    return Setting(state_, "VorlixCursor", [&]() {
        HRESULT code = state_->api.Cursor(state_->handle, draw);
        if (SUCCEEDED(code))
            state_->drawPointer = draw;
        return code;
    });
}

Result Capturer::SetTransparentThread(DWORD threadId)
{
    return Setting(state_, "VorlixSetTransparentThread", [&]() {
        HRESULT code = state_->api.SetTransparentThread(state_->handle, threadId);
        if (SUCCEEDED(code))
            state_->options.transparentThread = threadId;
        return code;
    });
}

Result Capturer::Invalidate(const Rect &rect)
{
    return Setting(state_, "VorlixSetDirtyRect", [&]() {
        RECT marked = {rect.left, rect.top, rect.right, rect.bottom};
        return state_->api.SetDirtyRect(state_->handle, &marked);
    });
}

Device Capturer::OpenDevice() const
{
    return state_ != nullptr && state_->handle != NULL ? state_->device : Device();
}

SurfaceInfo Capturer::Surface() const
{
    return state_ != nullptr && state_->handle != NULL ? state_->surface : SurfaceInfo();
}

DisplayWatch Capturer::Watch() const
{
    return state_ != nullptr ? state_->watcher.Mode() : DisplayWatch::None;
}

CaptureStats Capturer::Stats() const
{
    return state_ != nullptr ? state_->stats : CaptureStats();
}

HMODULE Capturer::Library() const
{
    return state_ != nullptr ? state_->api.module : NULL;
}

} // namespace vorlix::engine
