// One recording: opens the host library's capturer on the device, takes its
// frames (32-bit, held, with their changed rectangles and moves) straight to
// the video, the snapshots and the heat map, and puts the desktop back
// however the run ends.
#pragma once

#include <string>
#include <vector>

#include "heat_map.h"
#include "held_image.h"
#include "image_change.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "run_stats.h"
#include "simulation.h"
#include "vorlix_host.h"

namespace apps::record {

struct RunReport {
    std::string device;
    std::string simulation; // empty: the real driver
    SurfaceInfo surface = {};
    bool surfaceKnown = false;
    bool movie = false;
    bool pointer = true;
    std::string pointerText; // who draws the pointer, if anyone
    std::string thread;
    RunStats stats;
    double endSeconds = 0;
    double cpuSeconds = 0;   // of this process, from the first frame to the end of capture
    OutputsReport outputs;
    unsigned movieStatuses[6] = {}; // statuses 0 to 4, and any other
    unsigned movieFramesDecoded = 0;
    bool heatMap = false;
    std::string ending;  // how the run ended, in words
    std::string message; // what went wrong, for the user; empty when nothing did
    std::string putBack; // what closing did
    int exitCode = 0;
};

class Recorder {
public:
    Recorder(const Options &options, Simulation &simulation, const std::string &device, const std::string &folder);
    int Run();
    const RunReport &Report() const { return report_; }

private:
    int Open();
    void ReadSurface();
    bool SyncStats();
    bool GoesOn(const vorlix::Result &result, int &code);
    void ChangeModeWhenDue();
    int CaptureChanges();
    int CaptureMovie();
    int Interrupted();
    // seconds: the run's time, read just now.
    bool TimeUp(double seconds);
    bool FramesDone();
    bool SnapshotDue(unsigned frame) const;
    FramePlace Place(double seconds, bool sceneStep, unsigned step) const;
    // shown_ became a frame of `blocks` changed blocks, `change` from the one
    // before; whole: it is one the recorder asked for.
    void Took(double seconds, unsigned blocks, const ImageChange &change, bool whole, bool sceneStep, unsigned step,
              bool imaged);
    unsigned TakeMovieImage(const HeldImage &image, bool whole, ImageChange &change);
    int OutputFailed(const std::string &error);
    int Finish(int code);
    std::string DescribePointer() const;
    void Close();

    const Options &options_;
    Simulation &simulation_;
    std::string folder_;
    vorlix::Capturer capturer_;
    vorlix::Frame frame_;
    bool opened_ = false;       // the capturer opened: closing puts the desktop back
    bool instanceMade_ = false; // an open that failed after making the instance
    unsigned reopened_ = 0;     // repairs and display changes the library made
    SurfaceInfo surface_ = {};
    // The image of the last frame taken: what the video shows until the
    // next, and the snapshots' and the heat map's picture.
    HeldImage shown_;
    ImageChange change_; // the last frame's, kept so that a frame allocates no list
    HeatMap heat_;
    Outputs outputs_;
    double cpuAtFirstFrame_ = 0;
    bool imaged_ = false;       // shown_ is the desktop's image (not so for unknown movie frames)
    bool pointerNamed_ = false; // snapshot lines say where the pointer is
    bool fullCopyPending_ = false;
    bool modeChanged_ = false;
    Progress progress_;
    RunReport report_;
};

} // namespace apps::record
