#include "recorder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "block_diff.h"
#include "cpu_time.h"
#include "exit_codes.h"
#include "stop_signal.h"
#include "text_format.h"
#include "vsim.h"

namespace apps::record {

namespace {

// Two frames the recorder holds (the last one taken and the video's last
// encoded), and the one the library writes next.
const unsigned POOL_FRAMES = 3;

void AddFrameRef(void *frame)
{
    VorlixHostAddRef(static_cast<VorlixHostFrame *>(frame));
}

void ReleaseFrame(void *frame)
{
    VorlixHostRelease(static_cast<VorlixHostFrame *>(frame));
}

// The frame's image, holding the frame while any copy of it lives.
HeldImage ImageOf(const vorlix::Frame &frame)
{
    const vorlix::Image &image = frame.image;
    if (frame.Handle() == NULL || image.pixels == nullptr)
        return HeldImage();
    return HeldImage(image.pixels, image.size.width, image.size.height, image.pitch,
                     CountedHold{frame.Handle(), AddFrameRef, ReleaseFrame});
}

// The block rows [first, end) of a frame of changes that hold every block
// its map marks: those of its changed rectangles and of its moves'
// destinations, which cover every changed pixel.
void MarkedRows(const vorlix::Frame &frame, UINT32 &first, UINT32 &end)
{
    LONG top = frame.image.size.height, bottom = 0;
    for (const vorlix::Rect &r : frame.updated)
        top = std::min(top, r.top), bottom = std::max(bottom, r.bottom);
    for (const vorlix::Move &move : frame.moves)
        top = std::min(top, move.destination.top), bottom = std::max(bottom, move.destination.bottom);
    first = static_cast<UINT32>(std::max<LONG>(top, 0) / HeatMap::BLOCK);
    end = bottom > top ? static_cast<UINT32>((bottom + HeatMap::BLOCK - 1) / HeatMap::BLOCK) : first;
}

// The library's moves and rectangles as the video's: each move's
// destination shows the previous image's pixels at the source. change's
// lists are filled again, keeping what they had allocated.
void ChangeOf(const vorlix::Frame &frame, ImageChange &change)
{
    change.all = false;
    change.moves.clear();
    for (const vorlix::Move &move : frame.moves) {
        const vorlix::Rect &to = move.destination;
        change.moves.push_back(FrameMove{RECT{to.left, to.top, to.right, to.bottom}, move.source.x - to.left,
                                         move.source.y - to.top});
    }
    change.changed.clear();
    for (const vorlix::Rect &r : frame.updated)
        change.changed.push_back(RECT{r.left, r.top, r.right, r.bottom});
}

} // namespace

Recorder::Recorder(const Options &options, Simulation &simulation, const std::string &device,
                   const std::string &folder)
    : options_(options), simulation_(simulation), folder_(folder), outputs_(options, folder)
{
    report_.device = device;
    report_.simulation = simulation.Active() ? simulation.Describe() : "";
    report_.movie = options.movie;
    report_.pointer = options.pointer;
    // In the scene the pointer has a place whether drawn or not; on the real
    // desktop only a pointer that is drawn is named.
    pointerNamed_ = simulation.Scene() || (simulation.Active() && options.pointer && options.sim.shadow);
    report_.pointerText = DescribePointer();
    progress_.SetLength(options.seconds, options.frames);
}

std::string Recorder::DescribePointer() const
{
    if (!options_.pointer)
        return "not drawn (--pointer off)";
    if (!simulation_.Active())
        return options_.movie ? "drawn by the driver into its frames, as the library asks"
                              : "drawn by the library (the driver draws it into the image)";
    if (options_.movie)
        return "not drawn: the simulated driver's movie frames hold no pointer";
    if (!options_.sim.shadow)
        return "not drawn: the simulated driver draws no pointer into its image (--sim-image shadow has the "
               "library draw one)";
    return simulation_.Scene() ? "drawn by the library: the simulator's arrow at the scene's pointer"
                               : "drawn by the library: the simulator's arrow where the real pointer is";
}

int Recorder::Run()
{
    int code = Open();
    if (code == EXIT_RUN_COMPLETE) {
        printf("recording \"%s\" at %ux%u into %s (Ctrl+C stops)\n", report_.device.c_str(), surface_.surfaceWidth,
               surface_.surfaceHeight, folder_.c_str());
        fflush(stdout);
        report_.stats.clock.Start();
        report_.stats.started = true;
        std::string error;
        if (!outputs_.Open(static_cast<int>(surface_.surfaceWidth), static_cast<int>(surface_.surfaceHeight), error))
            code = OutputFailed(error);
        else
            code = options_.movie ? CaptureMovie() : CaptureChanges();
        code = Finish(code);
    }
    Close();
    report_.exitCode = code;
    return code;
}

// Whatever ended the run: the end state, the video's last frames, the plot
// and the heat map are written.
int Recorder::Finish(int code)
{
    RunStats &stats = report_.stats;
    report_.endSeconds = stats.Seconds();
    report_.cpuSeconds = ProcessCpuSeconds() - cpuAtFirstFrame_;
    progress_.Finish(stats);
    bool images = report_.surfaceKnown && imaged_;
    std::string error;
    bool written = outputs_.Close(shown_, Place(report_.endSeconds, simulation_.Scene(), simulation_.SceneStep()),
                                  error);
    report_.outputs = outputs_.Report();
    stats.snapshots = static_cast<unsigned>(report_.outputs.snapshots.size());
    if (!written && code == EXIT_RUN_COMPLETE)
        code = OutputFailed(error);
    if (images) {
        report_.heatMap = heat_.Write(folder_, shown_, error);
        if (!report_.heatMap && code == EXIT_RUN_COMPLETE)
            code = OutputFailed(error);
    }
    return code;
}

int Recorder::OutputFailed(const std::string &error)
{
    report_.ending = "output not writable";
    report_.message = error;
    return EXIT_OUTPUT_UNWRITABLE;
}

// The host library opens the instance and the surface, asks for the first
// whole frame and, with --movie, enters full movie mode.
int Recorder::Open()
{
    DWORD thread = vorlix::NO_THREAD;
    if (options_.thread == ThreadChoice::Id)
        thread = options_.threadId;
    else if (options_.thread == ThreadChoice::Scene)
        thread = simulation_.SceneThread();
    report_.thread = thread == vorlix::NO_THREAD ? "none" : Format("%lu (0x%lX)", thread, thread);

    vorlix::CaptureOptions capture;
    capture.device = report_.device;
    capture.size = vorlix::Size{static_cast<LONG>(options_.width), static_cast<LONG>(options_.height)};
    capture.drawPointer = options_.pointer;
    capture.readPointer = false;
    capture.transparentThread = thread;
    capture.maxRectangles = 0; // unmerged: the video's codec looks at exactly the changed blocks
    capture.detectMoves = true; // the video codes moved windows as motion
    capture.movie = options_.movie;
    // The layout ZMBV codes, read as it is; PNG and raw video convert.
    capture.format = vorlix::PixelFormat::Bgrx32;
    capture.frames = POOL_FRAMES;
    vorlix::Result result = capturer_.Open(capture);
    if (result.Ok()) {
        opened_ = true;
        ReadSurface();
        return EXIT_RUN_COMPLETE;
    }
    report_.message = result.message;
    instanceMade_ = true;
    switch (result.reason) {
    case vorlix::Reason::LibraryMissing:
        instanceMade_ = false;
        report_.ending = "library missing";
        return EXIT_LIBRARY_MISSING;
    case vorlix::Reason::NoDevice:
        instanceMade_ = false;
        report_.ending = "no such device";
        report_.message += " (vorlix-record --list-devices lists them)";
        return EXIT_UNKNOWN_DEVICE;
    case vorlix::Reason::DeviceInUse:
        instanceMade_ = false;
        report_.ending = "device in use";
        return EXIT_DEVICE_IN_USE;
    case vorlix::Reason::SizeRejected:
        report_.ending = "size rejected";
        return EXIT_SIZE_REJECTED;
    case vorlix::Reason::EnableFailed:
        report_.ending = "surface not enabled";
        return EXIT_CAPTURE_FAILED;
    case vorlix::Reason::MovieRefused:
        report_.ending = "movie mode refused";
        return EXIT_CAPTURE_FAILED;
    default:
        if (result.code == HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)) {
            instanceMade_ = false;
            report_.ending = "bad device name";
            return EXIT_USAGE;
        }
        report_.ending = "instance not opened";
        return EXIT_CAPTURE_FAILED;
    }
}

// After the open and after every re-open: the geometry may have changed,
// and with it the heat map.
void Recorder::ReadSurface()
{
    SurfaceInfo info = capturer_.Surface();
    bool same = report_.surfaceKnown && info.surfaceWidth == surface_.surfaceWidth &&
                info.surfaceHeight == surface_.surfaceHeight && info.blockColumns == surface_.blockColumns &&
                info.blockRows == surface_.blockRows;
    surface_ = info;
    report_.surface = info;
    report_.surfaceKnown = true;
    if (!same)
        heat_.Reset(info.blockColumns, info.blockRows);
}

// The library's counts; true when it re-opened the surface since the last
// call (a repair or a display change).
bool Recorder::SyncStats()
{
    const vorlix::CaptureStats &library = capturer_.Stats();
    RunStats &stats = report_.stats;
    stats.surfaceLost = library.surfaceLost;
    stats.repaired = library.repaired;
    stats.refreshFailures = library.refreshFailures;
    unsigned reopened = library.repaired + library.displayChanges;
    bool changed = reopened != reopened_;
    reopened_ = reopened;
    return changed;
}

// A failed Capture: false with the exit code when the run ends; a driver
// that is away for now keeps the run going while the library repairs. The
// recorder never holds more frames than the pool has, so a pool held dry
// is a fault, not a wait.
bool Recorder::GoesOn(const vorlix::Result &result, int &code)
{
    if (result.IsTemporary() && result.reason != vorlix::Reason::FramesHeld) {
        progress_.Update(report_.stats);
        return true;
    }
    report_.message = result.message;
    if (result.reason == vorlix::Reason::DriverLost) {
        report_.ending = "driver lost";
        code = EXIT_DRIVER_LOST;
    } else {
        report_.ending = "capture failed";
        code = EXIT_CAPTURE_FAILED;
    }
    return false;
}

bool Recorder::TimeUp(double seconds)
{
    if (options_.seconds <= 0 || seconds < options_.seconds)
        return false;
    report_.ending = Format("ran for %.1f s", options_.seconds);
    return true;
}

bool Recorder::FramesDone()
{
    if (options_.frames == 0 || report_.stats.frames < options_.frames)
        return false;
    report_.ending = Format("reached %u frames", options_.frames);
    return true;
}

int Recorder::Interrupted()
{
    report_.ending = std::string("stopped by ") + StopEvent();
    return EXIT_INTERRUPTED;
}

// Every snapshotEvery-th change; the last change of a --frames run is the
// final snapshot instead, not written twice.
bool Recorder::SnapshotDue(unsigned frame) const
{
    if (options_.snapshotEvery == 0 || frame % options_.snapshotEvery != 0)
        return false;
    return options_.frames == 0 || frame < options_.frames;
}

FramePlace Recorder::Place(double seconds, bool sceneStep, unsigned step) const
{
    FramePlace place;
    place.frame = report_.stats.frames;
    place.seconds = seconds;
    place.sceneStep = sceneStep;
    place.step = step;
    if (pointerNamed_) {
        place.pointer = true;
        place.pointerRect = simulation_.PointerRect(surface_.originX, surface_.originY);
    }
    return place;
}

void Recorder::Took(double seconds, unsigned blocks, const ImageChange &change, bool whole, bool sceneStep,
                    unsigned step, bool imaged)
{
    RunStats &stats = report_.stats;
    if (whole && !stats.firstFrame) {
        stats.firstFrame = true;
        stats.firstFrameSeconds = seconds;
        stats.firstFrameBlocks = blocks;
        cpuAtFirstFrame_ = ProcessCpuSeconds();
        imaged_ = imaged;
        if (imaged)
            outputs_.First(shown_, Place(seconds, sceneStep, step));
        return;
    }
    if (whole)
        ++stats.refills;
    else
        ++stats.frames, stats.blocks += blocks;
    if (imaged_ && imaged)
        outputs_.Change(shown_, whole ? 0 : blocks, change, Place(seconds, sceneStep, step),
                        !whole && SnapshotDue(stats.frames), whole);
}

// --sim-change-mode: the simulated display takes its new mode once, when due.
void Recorder::ChangeModeWhenDue()
{
    if (options_.simModeChangeMs < 0 || modeChanged_ ||
        report_.stats.Seconds() * 1000 < static_cast<double>(options_.simModeChangeMs))
        return;
    modeChanged_ = true;
    vsim_change_mode(static_cast<int>(options_.simModeWidth), static_cast<int>(options_.simModeHeight), 32);
}

int Recorder::CaptureChanges()
{
    RunStats &stats = report_.stats;
    // The clock is read once a turn, after each Capture: a read costs
    // about a tenth of a small change's whole turn under Wine.
    double now = stats.Seconds();
    for (;;) {
        if (StopRequested())
            return Interrupted();
        if (TimeUp(now))
            return EXIT_RUN_COMPLETE;
        simulation_.Tick();

        ChangeModeWhenDue();
        vorlix::Result result = capturer_.Capture(options_.timeoutMs, frame_);
        // The video's frames until now show the image before this frame.
        now = stats.Seconds();
        std::string error;
        if (!outputs_.Advance(now, shown_, error) || outputs_.Failed(error))
            return OutputFailed(error);
        if (SyncStats())
            ReadSurface();
        int code;
        if (!result.Ok() && !GoesOn(result, code))
            return code;
        // A failed Capture leaves the last frame as it was: nothing new.
        if (!result.Ok() || frame_.kind == vorlix::FrameKind::None) {
            if (result.Ok())
                ++stats.idleWaits;
            progress_.Update(stats, now);
            continue;
        }

        // The whole frame the library asks for after an open, a repair or a
        // display change is no change of the desktop's: the heat map and the
        // figures leave it out.
        bool whole = frame_.full;
        unsigned blocks;
        if (whole) {
            blocks = heat_.CountMarked(frame_.blocks, false);
        } else {
            UINT32 first, end;
            MarkedRows(frame_, first, end);
            blocks = heat_.CountMarked(frame_.blocks, true, first, end);
        }
        shown_ = ImageOf(frame_);
        if (!whole)
            ChangeOf(frame_, change_);
        Took(now, blocks, whole ? ImageChange::All() : change_, whole, simulation_.Scene(), simulation_.SceneStep(),
             true);
        simulation_.AfterFrame(stats.frames + (stats.firstFrame ? 1 : 0) + stats.refills);
        progress_.Update(stats, now);
        if (FramesDone())
            return EXIT_RUN_COMPLETE;
    }
}

int Recorder::CaptureMovie()
{
    RunStats &stats = report_.stats;
    std::string logPath = folder_ + "\\movie.log";
    FILE *log = fopen(logPath.c_str(), "w");
    if (log == NULL) {
        report_.ending = "output not writable";
        report_.message = "cannot write " + logPath;
        return EXIT_OUTPUT_UNWRITABLE;
    }
    fprintf(log, "# frame status frameInfo[0..5]\n");

    int code = EXIT_RUN_COMPLETE;
    fullCopyPending_ = true;
    while (code == EXIT_RUN_COMPLETE) {
        if (StopRequested()) {
            code = Interrupted();
            break;
        }
        if (TimeUp(stats.Seconds()))
            break;
        simulation_.Tick();

        ChangeModeWhenDue();
        vorlix::Result result = capturer_.Capture(options_.timeoutMs, frame_);
        double now = stats.Seconds();
        std::string error;
        if (!outputs_.Advance(now, shown_, error) || outputs_.Failed(error)) {
            code = OutputFailed(error);
            break;
        }
        if (SyncStats()) {
            ReadSurface();
            fullCopyPending_ = true; // the first frame after a re-open is a whole one
        }
        if (!result.Ok()) {
            if (!GoesOn(result, code))
                break;
            continue;
        }
        const vorlix::MovieFrame &movie = frame_.movie;
        ++report_.movieStatuses[movie.status <= 4 ? movie.status : 5];
        if (frame_.kind == vorlix::FrameKind::None) {
            ++stats.idleWaits;
            progress_.Update(stats);
            continue;
        }

        unsigned frame = stats.frames + (stats.firstFrame ? 1 : 0) + stats.refills;
        fprintf(log, "%u %u", frame, movie.status);
        for (UINT32 word : movie.frameInfo)
            fprintf(log, " %u", word);
        fprintf(log, "\n");
        // The frame's format lies between the driver and the host; only the
        // simulator's frames are known here, and become images.
        MovieImage image = {};
        image.status = movie.status;
        memcpy(image.frameInfo, movie.frameInfo, sizeof(image.frameInfo));
        image.frame = const_cast<BYTE *>(movie.data);
        UINT32 pitch;
        unsigned step = 0;
        bool whole = fullCopyPending_;
        unsigned blocks = 0;
        ImageChange change = ImageChange::All();
        HeldImage picture = ImageOf(frame_);
        bool decoded = simulation_.Active() && !picture.Empty() &&
                       Simulation::DecodeMovieFrame(image, surface_.surfaceWidth, surface_.surfaceHeight, pitch, step);
        if (decoded) {
            blocks = TakeMovieImage(picture, whole, change);
            if (!whole)
                ++report_.movieFramesDecoded; // of the frames counted
        }
        fullCopyPending_ = false;
        Took(now, blocks, change, whole, simulation_.Scene(), step, decoded);
        simulation_.AfterFrame(frame + 1);
        progress_.Update(stats);
        if (FramesDone())
            break;
    }
    if (fclose(log) != 0 && code == EXIT_RUN_COMPLETE) {
        report_.ending = "output not writable";
        report_.message = "cannot write " + logPath;
        code = EXIT_OUTPUT_UNWRITABLE;
    }
    return code;
}

// A movie frame comes whole: where it differs from the last one, block by
// block, is its change (the whole image for a frame asked for).
unsigned Recorder::TakeMovieImage(const HeldImage &image, bool whole, ImageChange &change)
{
    unsigned blocks;
    if (whole || shown_.Empty() || !shown_.SameSize(image)) {
        blocks = heat_.CountRuns({RECT{0, 0, image.Width(), image.Height()}}, false);
        change = ImageChange::All();
    } else {
        change = ImageChange();
        change.changed = DifferingBlocks(shown_, image, HeatMap::BLOCK);
        blocks = heat_.CountRuns(change.changed, true);
    }
    shown_ = image;
    return blocks;
}

void Recorder::Close()
{
    if (!opened_ && !instanceMade_) {
        report_.putBack = "nothing to put back: no instance was opened";
        return;
    }
    // The library disables the surface (also after a failed repair, which
    // still detaches a device left on the desktop) and closes the instance.
    capturer_.Close();
    std::string done = opened_ ? "surface disabled, instance closed" : "instance closed";
    if (simulation_.Active()) {
        std::string state;
        bool clean = simulation_.PutBack(state);
        done += "; simulated desktop: " + state + (clean ? "" : " (NOT put back)");
    }
    report_.putBack = done;

}

} // namespace apps::record
