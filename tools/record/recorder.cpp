#include "recorder.h"

#include <stdarg.h>
#include <stdio.h>

#include "cpu_time.h"
#include "exit_codes.h"
#include "stop_signal.h"

namespace {

// A driver that restarts takes a moment; a host keeps trying for a while
// before it gives the device up.
const DWORD REPAIR_PATIENCE_MS = 3000;
const DWORD REPAIR_PAUSE_MS = 250;
// Losses with no frame between them: the repair does not hold.
const unsigned MAX_LOSSES_IN_A_ROW = 5;
const DWORD NO_THREAD = 0xFFFFFFFF;

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

} // namespace

Recorder::Recorder(const VorlixApi &api, const Options &options, Simulation &simulation, const std::string &device,
                   const std::string &folder)
    : api_(api), options_(options), simulation_(simulation), folder_(folder), outputs_(options, folder)
{
    report_.device = device;
    report_.simulation = simulation.Active() ? simulation.Describe() : "";
    report_.movie = options.movie;
    report_.pointer = options.pointer;
    width_ = options.width;
    height_ = options.height;
    if (width_ == 0 || height_ == 0) {
        width_ = simulation.Active() ? simulation.DesktopWidth() : GetSystemMetrics(SM_CXSCREEN);
        height_ = simulation.Active() ? simulation.DesktopHeight() : GetSystemMetrics(SM_CYSCREEN);
    }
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
    int code = OpenInstance();
    if (code == EXIT_RUN_COMPLETE)
        code = Enable();
    if (code == EXIT_RUN_COMPLETE) {
        printf("recording \"%s\" at %ux%u into %s (Ctrl+C stops)\n", report_.device.c_str(), width_, height_,
               folder_.c_str());
        fflush(stdout);
        report_.stats.clock.Start();
        report_.stats.started = true;
        std::string error;
        if (!outputs_.Open(image_.Width(), image_.Height(), error))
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
    bool written = outputs_.Close(image_, Place(report_.endSeconds, simulation_.Scene(), simulation_.SceneStep()),
                                  error);
    report_.outputs = outputs_.Report();
    stats.snapshots = static_cast<unsigned>(report_.outputs.snapshots.size());
    if (!written && code == EXIT_RUN_COMPLETE)
        code = OutputFailed(error);
    if (images) {
        report_.heatMap = heat_.Write(folder_, image_, error);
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

int Recorder::OpenInstance()
{
    DWORD thread = NO_THREAD;
    if (options_.thread == ThreadChoice::Id)
        thread = options_.threadId;
    else if (options_.thread == ThreadChoice::Scene)
        thread = simulation_.SceneThread();
    report_.thread = thread == NO_THREAD ? "none" : Format("%lu (0x%lX)", thread, thread);

    // Repair mode 0: VorlixRepair checks a mirroring device too, so that a
    // lost driver is brought back on either kind of device.
    handle_ = api_.Initialize2(report_.device.c_str(), thread, 0);
    if (handle_ != NULL)
        return EXIT_RUN_COMPLETE;
    DWORD error = GetLastError();
    const char *name = report_.device.c_str();
    switch (error) {
    case ERROR_NOT_FOUND:
        report_.ending = "no such device";
        report_.message = Format("no display device has the identifier or description \"%s\" "
                                 "(vorlix-record --list-devices lists them)",
                                 name);
        return EXIT_UNKNOWN_DEVICE;
    case ERROR_ACCESS_DENIED:
        report_.ending = "device in use";
        report_.message = Format("device \"%s\" is in use by another host", name);
        if (report_.device.find('\\') != std::string::npos)
            report_.message += " (or its name holds a backslash, which an instance name cannot hold: "
                               "name the device by its description)";
        return EXIT_DEVICE_IN_USE;
    case ERROR_INVALID_PARAMETER:
        report_.ending = "bad device name";
        report_.message = Format("the device name \"%s\" is too long (63 characters at most)", name);
        return EXIT_USAGE;
    default:
        report_.ending = "instance not opened";
        report_.message = Format("cannot open an instance on \"%s\" (error %lu)", name, error);
        return EXIT_CAPTURE_FAILED;
    }
}

int Recorder::Enable()
{
    HRESULT result = api_.EnableSurface(handle_, width_, height_, options_.pointer);
    if (result == E_INVALIDARG) {
        report_.ending = "size rejected";
        report_.message = Format("device \"%s\" cannot take a %ux%u surface: it has no display mode of that size",
                                 report_.device.c_str(), width_, height_);
        return EXIT_SIZE_REJECTED;
    }
    if (FAILED(result)) {
        report_.ending = "surface not enabled";
        report_.message = Format("cannot enable a %ux%u surface on \"%s\": %s", width_, height_, report_.device.c_str(),
                                 DescribeResult(result).c_str());
        return EXIT_CAPTURE_FAILED;
    }
    enabled_ = true;
    std::string error;
    if (!ReadSurface(error)) {
        report_.ending = "surface unreadable";
        report_.message = error;
        return EXIT_CAPTURE_FAILED;
    }
    return EXIT_RUN_COMPLETE;
}

bool Recorder::ReadSurface(std::string &error)
{
    SurfaceInfo info = {};
    HRESULT result = api_.GetSurfaceInfo(handle_, &info);
    if (FAILED(result)) {
        error = "VorlixGetSurfaceInfo failed: " + DescribeResult(result);
        return false;
    }
    bool same = report_.surfaceKnown && info.surfaceWidth == surface_.surfaceWidth &&
                info.surfaceHeight == surface_.surfaceHeight && info.blockColumns == surface_.blockColumns &&
                info.blockRows == surface_.blockRows;
    // The pixels' address changes with every open; the geometry may too.
    surface_ = info;
    report_.surface = info;
    report_.surfaceKnown = true;
    if (!same) {
        image_.Reset(info);
        heat_.Reset(info.blockColumns, info.blockRows);
    }
    return true;
}

// Marks the whole surface changed, so that the next change reported holds
// every block: in shadow mode the library fills its image only where it is
// told of changes.
void Recorder::RequestFullFrame()
{
    RECT whole = {0, 0, static_cast<LONG>(surface_.surfaceWidth), static_cast<LONG>(surface_.surfaceHeight)};
    api_.SetDirtyRect(handle_, &whole);
    fullCopyPending_ = true;
}

bool Recorder::TimeUp()
{
    if (options_.seconds <= 0 || report_.stats.Seconds() < options_.seconds)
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
    report_.ending = "stopped by Ctrl+C";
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

void Recorder::Took(double seconds, unsigned blocks, bool whole, bool sceneStep, unsigned step, bool imaged)
{
    RunStats &stats = report_.stats;
    if (whole && !stats.firstFrame) {
        stats.firstFrame = true;
        stats.firstFrameSeconds = seconds;
        stats.firstFrameBlocks = blocks;
        cpuAtFirstFrame_ = ProcessCpuSeconds();
        imaged_ = imaged;
        if (imaged)
            outputs_.First(image_, Place(seconds, sceneStep, step));
        return;
    }
    if (whole)
        ++stats.refills;
    else
        ++stats.frames, stats.blocks += blocks;
    if (imaged_ && imaged)
        outputs_.Change(image_, whole ? 0 : blocks, Place(seconds, sceneStep, step),
                        !whole && SnapshotDue(stats.frames), whole);
}

int Recorder::CaptureChanges()
{
    RunStats &stats = report_.stats;
    RequestFullFrame();
    for (;;) {
        if (StopRequested())
            return Interrupted();
        if (TimeUp())
            return EXIT_RUN_COMPLETE;
        simulation_.Tick();

        DirtyInfo dirty = {};
        HRESULT result = api_.GetDirtyInfo(handle_, &dirty, options_.timeoutMs);
        if (result == E_SURFACE_LOST) {
            int code = Recover();
            if (code != EXIT_RUN_COMPLETE)
                return code;
            continue;
        }
        if (result == E_ACCESSDENIED) {
            // The library could not copy the changed blocks from the screen;
            // ask for everything again rather than show stale blocks.
            ++stats.refreshFailures;
            RequestFullFrame();
            continue;
        }
        if (FAILED(result)) {
            report_.ending = "capture failed";
            report_.message = "VorlixGetDirtyInfo failed: " + DescribeResult(result);
            return EXIT_CAPTURE_FAILED;
        }
        double now = stats.Seconds();
        std::string error;
        if (!outputs_.Advance(now, image_, error) || outputs_.Failed(error))
            return OutputFailed(error);
        if (!dirty.dirty) {
            ++stats.idleWaits;
            progress_.Update(stats);
            continue;
        }

        // The whole frame asked for after an enable or a repair is no change
        // of the desktop's: the heat map and the figures leave it out.
        bool whole = fullCopyPending_;
        unsigned blocks = image_.CopyMarked(surface_, dirty.map, [this, whole](UINT32 column, UINT32 row) {
            if (!whole)
                heat_.Count(column, row);
        });
        if (fullCopyPending_) {
            image_.CopyAll(surface_);
            fullCopyPending_ = false;
        }
        lostInARow_ = 0;
        Took(now, blocks, whole, simulation_.Scene(), simulation_.SceneStep(), true);
        simulation_.AfterFrame(stats.frames + (stats.firstFrame ? 1 : 0) + stats.refills);
        progress_.Update(stats);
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
    HRESULT result = api_.EnterFullMovieMode(handle_);
    if (result == E_SURFACE_LOST) {
        code = Recover();
    } else if (FAILED(result)) {
        report_.ending = "movie mode refused";
        report_.message = "VorlixEnterFullMovieMode failed: " + DescribeResult(result);
        code = EXIT_CAPTURE_FAILED;
    } else {
        inMovieMode_ = true;
    }

    while (code == EXIT_RUN_COMPLETE) {
        if (StopRequested()) {
            code = Interrupted();
            break;
        }
        if (TimeUp())
            break;
        simulation_.Tick();

        MovieImage movie = {};
        result = api_.GetMovieImage(handle_, &movie, options_.timeoutMs);
        if (result == E_SURFACE_LOST) {
            code = Recover();
            continue;
        }
        if (FAILED(result)) {
            report_.ending = "capture failed";
            report_.message = "VorlixGetMovieImage failed: " + DescribeResult(result);
            code = EXIT_CAPTURE_FAILED;
            break;
        }
        ++report_.movieStatuses[movie.status <= 4 ? movie.status : 5];
        double now = stats.Seconds();
        std::string error;
        if (!outputs_.Advance(now, image_, error) || outputs_.Failed(error)) {
            code = OutputFailed(error);
            break;
        }
        if (movie.frame == NULL) {
            ++stats.idleWaits;
            progress_.Update(stats);
            continue;
        }

        unsigned frame = stats.frames + (stats.firstFrame ? 1 : 0) + stats.refills;
        lostInARow_ = 0;
        fprintf(log, "%u %u", frame, movie.status);
        for (UINT32 word : movie.frameInfo)
            fprintf(log, " %u", word);
        fprintf(log, "\n");
        // The frame's format lies between the driver and the host; only the
        // simulator's frames are known here, and become images.
        UINT32 pitch;
        unsigned step = 0;
        bool whole = fullCopyPending_; // the first frame fills the copy
        unsigned blocks = 0;
        bool decoded = simulation_.Active() &&
                       Simulation::DecodeMovieFrame(movie, surface_.surfaceWidth, surface_.surfaceHeight, pitch, step);
        if (decoded) {
            blocks = image_.TakeFrame(movie.frame, pitch, [this, whole](UINT32 column, UINT32 row) {
                if (!whole)
                    heat_.Count(column, row);
            });
            if (!whole)
                ++report_.movieFramesDecoded; // of the frames counted
        }
        fullCopyPending_ = false;
        Took(now, blocks, whole, simulation_.Scene(), step, decoded);
        simulation_.AfterFrame(frame + 1);
        progress_.Update(stats);
        if (FramesDone())
            break;
    }
    if (inMovieMode_ && api_.IsEnable(handle_) == 1)
        api_.ExitFullMovieMode(handle_);
    inMovieMode_ = false;
    if (fclose(log) != 0 && code == EXIT_RUN_COMPLETE) {
        report_.ending = "output not writable";
        report_.message = "cannot write " + logPath;
        code = EXIT_OUTPUT_UNWRITABLE;
    }
    return code;
}

// After E_SURFACE_LOST: VorlixRepair re-opens the surface when the driver
// answers again; once a repair has failed the surface is closed, and only a
// new VorlixEnableSurface brings it back.
int Recorder::Recover()
{
    RunStats &stats = report_.stats;
    ++stats.surfaceLost;
    progress_.Update(stats);
    if (++lostInARow_ > MAX_LOSSES_IN_A_ROW) {
        report_.ending = "driver lost";
        report_.message = Format("the surface was lost %u times in a row, each time right after a repair",
                                 MAX_LOSSES_IN_A_ROW + 1);
        return EXIT_DRIVER_LOST;
    }
    inMovieMode_ = false; // no open surface keeps movie mode over a re-open
    DWORD start = GetTickCount();
    HRESULT result;
    for (;;) {
        simulation_.Tick();
        result = api_.Repair(handle_);
        bool open = SUCCEEDED(result) && api_.IsEnable(handle_) == 1;
        if (!open) {
            result = api_.EnableSurface(handle_, width_, height_, options_.pointer);
            open = SUCCEEDED(result);
        }
        if (open)
            break;
        if (StopRequested())
            return Interrupted();
        if (GetTickCount() - start > REPAIR_PATIENCE_MS) {
            report_.ending = "driver lost";
            report_.message = Format("the capture driver stopped answering (E_SURFACE_LOST) and the surface could "
                                     "not be brought back within %lu ms (last result %s)",
                                     REPAIR_PATIENCE_MS, DescribeResult(result).c_str());
            return EXIT_DRIVER_LOST;
        }
        Sleep(REPAIR_PAUSE_MS);
    }

    std::string error;
    if (!ReadSurface(error)) {
        report_.ending = "surface unreadable";
        report_.message = error;
        return EXIT_CAPTURE_FAILED;
    }
    RequestFullFrame();
    if (options_.movie) {
        result = api_.EnterFullMovieMode(handle_);
        if (FAILED(result)) {
            report_.ending = "movie mode refused";
            report_.message = "VorlixEnterFullMovieMode failed after a repair: " + DescribeResult(result);
            return EXIT_CAPTURE_FAILED;
        }
        inMovieMode_ = true;
    }
    ++stats.repaired;
    return EXIT_RUN_COMPLETE;
}

void Recorder::Close()
{
    if (handle_ == NULL) {
        report_.putBack = "nothing to put back: no instance was opened";
        return;
    }
    std::string done;
    if (enabled_) {
        // Also after a failed repair: disabling a closed surface still
        // detaches a device that is left on the desktop.
        HRESULT result = api_.DisableSurface(handle_);
        done = SUCCEEDED(result) ? "surface disabled, " : "disabling the surface gave " + DescribeResult(result) + ", ";
    }
    api_.Uninitialize(handle_);
    handle_ = NULL;
    done += "instance closed";
    if (simulation_.Active()) {
        std::string state;
        bool clean = simulation_.PutBack(state);
        done += "; simulated desktop: " + state + (clean ? "" : " (NOT put back)");
    }
    report_.putBack = done;
}
