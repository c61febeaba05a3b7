// What a run writes besides the heat map: the video, the PNG snapshots (on
// the writer thread) and the per-second timeline. The capture loop tells it
// of each image it takes; it never waits on a PNG.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "held_image.h"
#include "image_change.h"
#include "options.h"
#include "snapshot_writer.h"
#include "timeline.h"
#include "video_writer.h"

namespace apps::record {

// Where an image stands in the run, for its snapshot line.
struct FramePlace {
    unsigned frame = 0;     // changes before it; 0 for the first frame
    double seconds = 0;     // since the start
    bool sceneStep = false; // with --simulate scene: the step the image shows
    unsigned step = 0;
    bool pointer = false;   // the pointer's rectangle is named
    RECT pointerRect = {0, 0, 0, 0};
};

struct SnapshotRecord {
    std::string file;
    FramePlace place;
};

struct OutputsReport {
    std::vector<SnapshotRecord> snapshots;
    bool finalSnapshot = false;
    SnapshotRecord final;
    unsigned skipped = 0;  // snapshots left out while the writer was busy
    std::vector<std::string> videoFiles;
    unsigned videoFrames = 0, videoFps = 0;
    double videoSeconds = 0;
    std::string videoCodec;
    double videoBytes = 0; // of all its files
    std::string timelineChanges, timelineBlocks; // per second
    bool plot = false;
};

class Outputs {
public:
    Outputs(const Options &options, const std::string &folder) : options_(options), folder_(folder) {}
    // Before the first image; opens the video at the image's size.
    bool Open(int width, int height, std::string &error);
    // A new image arrived at `seconds`: the video's frames until then show
    // the image before it, `shown`.
    bool Advance(double seconds, const HeldImage &shown, std::string &error);
    // The first image (place.seconds: when it arrived).
    void First(const HeldImage &image, const FramePlace &place);
    // A new image, `change` from the one before, of `blocks` changed blocks
    // (refill: a whole image after a repair, no change); `snapshot` when one
    // is due.
    void Change(const HeldImage &image, unsigned blocks, const ImageChange &change, const FramePlace &place,
                bool snapshot, bool refill);
    // A snapshot write failed on the writer thread.
    bool Failed(std::string &error) const { return snapshots_.Failed(error); }
    // The end at `seconds`: the final snapshot, the video's last frames, the
    // plot. false with the first failure.
    bool Close(const HeldImage &image, const FramePlace &end, std::string &error);
    const OutputsReport &Report() const { return report_; }

private:
    void Snapshot(const HeldImage &image, const FramePlace &place);
    double VideoTime(double seconds) const { return seconds - firstSeconds_; }

    const Options &options_;
    std::string folder_;
    SnapshotWriter snapshots_;
    VideoWriter video_;
    Timeline timeline_;
    bool started_ = false, first_ = false, closed_ = false;
    double firstSeconds_ = 0;
    OutputsReport report_;
};

} // namespace apps::record
