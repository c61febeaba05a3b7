#include "outputs.h"

#include <stdio.h>

namespace apps::record {

bool Outputs::Open(int width, int height, std::string &error)
{
    if (!started_ && !snapshots_.Start(error))
        return false;
    started_ = true;
    if (!options_.video.empty() && !video_.IsOpen() && !first_) {
        VideoSettings settings;
        settings.path = options_.video;
        settings.codec = options_.codec;
        settings.fps = options_.fps;
        settings.keyFrameSeconds = options_.keyFrameSeconds;
        if (!video_.Open(settings, width, height, error))
            return false;
        report_.videoFps = options_.fps;
    }
    return true;
}

bool Outputs::Advance(double seconds, const HeldImage &shown, std::string &error)
{
    if (!first_)
        return true;
    return video_.WriteUntil(VideoTime(seconds), shown, error);
}

void Outputs::Snapshot(const HeldImage &image, const FramePlace &place)
{
    char name[32];
    snprintf(name, sizeof(name), "frame-%06u.png", place.frame);
    if (!snapshots_.Offer(folder_ + "\\" + name, image))
        return;
    report_.snapshots.push_back(SnapshotRecord{name, place});
}

void Outputs::First(const HeldImage &image, const FramePlace &place)
{
    if (!first_) {
        first_ = true;
        firstSeconds_ = place.seconds;
    }
    video_.ImageChanged(ImageChange::All());
    Snapshot(image, place);
}

void Outputs::Change(const HeldImage &image, unsigned blocks, const ImageChange &change, const FramePlace &place,
                     bool snapshot, bool refill)
{
    video_.ImageChanged(change);
    if (!refill)
        timeline_.Count(VideoTime(place.seconds), blocks);
    if (snapshot)
        Snapshot(image, place);
}

bool Outputs::Close(const HeldImage &image, const FramePlace &end, std::string &error)
{
    if (closed_)
        return true;
    closed_ = true;
    bool ok = true;
    if (first_) {
        // The end state, whatever the snapshot interval: written even when
        // the writer is behind.
        report_.finalSnapshot = true;
        report_.final = SnapshotRecord{"final.png", end};
        snapshots_.Put(folder_ + "\\final.png", image);
        ok = video_.WriteUntil(VideoTime(end.seconds), image, error);
        timeline_.Extend(VideoTime(end.seconds));
    }
    std::string failure;
    if (!snapshots_.Finish(failure) && ok) {
        error = failure;
        ok = false;
    }
    report_.skipped = snapshots_.Skipped();
    // Only the snapshots on the disk count: after a failed write the queue's
    // rest was dropped.
    std::vector<SnapshotRecord> written;
    for (const SnapshotRecord &shot : report_.snapshots)
        if (snapshots_.Written(folder_ + "\\" + shot.file))
            written.push_back(shot);
    report_.snapshots.swap(written);
    report_.finalSnapshot = report_.finalSnapshot && snapshots_.Written(folder_ + "\\final.png");
    report_.videoFiles = video_.Files();
    report_.videoFrames = video_.Frames();
    report_.videoSeconds = video_.Fps() ? static_cast<double>(video_.Frames()) / video_.Fps() : 0;
    if (!video_.Close(failure) && ok) {
        error = failure;
        ok = false;
    }
    report_.videoCodec = video_.Codec();
    report_.videoBytes = video_.Bytes();
    if (first_) {
        report_.timelineChanges = timeline_.ChangesText();
        report_.timelineBlocks = timeline_.BlocksText();
        report_.plot = timeline_.WriteSvg(folder_ + "\\changes.svg", failure);
        if (!report_.plot && ok) {
            error = failure;
            ok = false;
        }
    }
    return ok;
}

} // namespace apps::record
