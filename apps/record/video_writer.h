// --video: an AVI at a constant frame rate, ZMBV (lossless, small) or
// uncompressed. Frame k shows the image as it was k/fps seconds after the
// first frame, so an image that did not change is repeated (a frame of a
// few bytes in ZMBV) and playback runs at the desktop's own speed. A key
// frame comes every --keyframe-every seconds so that players can seek, but
// only after a change: once a key frame's time finds nothing changed since
// the last one, a key frame is coded for a still image (ZMBV: with large
// blocks, whose frames of nothing cost a few bytes), and while nothing
// changes the next ones come only as rarely as costs STILL_KEY_BYTES a
// second; the first change is a key frame again.
// A file stops short of 1 GB; the recording goes on in NAME-002.avi,
// NAME-003.avi and so on, each a video of its own that starts with a key
// frame. A change of the display's size starts a new file too, since an
// AVI stream has one frame size.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "avi_file.h"
#include "video_codec.h"

namespace apps::record {

struct VideoSettings {
    std::string path;
    std::string codec = "zmbv";
    unsigned fps = 30;
    double keyFrameSeconds = 10;
};

class VideoWriter {
public:
    // What key frames may cost a still image, a second: a precise seek into
    // a long still stretch decodes from the stretch's last key frame
    // (ffmpeg: about 1 ms a frame at 1920 x 1080), which this keeps bounded
    // while the frames of nothing stay near 30 bytes each.
    static const unsigned STILL_KEY_BYTES = 100;

    // Creates (or replaces) the file. false with a message.
    bool Open(const VideoSettings &settings, int width, int height, std::string &error);
    bool IsOpen() const { return file_.IsOpen(); }

    // The image the next frames show has changed (as passed to WriteUntil);
    // `change`: how, from the image before.
    void ImageChanged(const ImageChange &change);
    // Writes every frame due before `seconds` (time since the first frame),
    // showing the image passed. Call it before the image changes, with the
    // time of the change, and at the end with the run's end. After a
    // failure nothing more is written and the file stays as it was.
    bool WriteUntil(double seconds, const HeldImage &image, std::string &error);
    // Finishes the file; false when the index or a header could not be written.
    bool Close(std::string &error);

    unsigned Frames() const { return frames_; }
    // The files written, the first one first.
    const std::vector<std::string> &Files() const { return files_; }
    unsigned Fps() const { return settings_.fps; }
    const char *Codec() const { return codec_ ? codec_->Description() : ""; }
    // Bytes of all the files, headers and index included.
    double Bytes() const { return bytesBefore_ + file_.Bytes(); }

private:
    bool OpenPart(int width, int height, std::string &error);
    bool ClosePart(std::string &error);
    KeyFrame KeyDue() const;
    bool WriteFrame(const HeldImage &image, std::string &error);

    VideoSettings settings_;
    std::unique_ptr<VideoCodec> codec_;
    AviFile file_;
    int width_ = 0, height_ = 0;
    unsigned frames_ = 0;          // over all files
    unsigned sinceKey_ = 0;        // frames since the last key frame
    unsigned keyEvery_ = 1;        // frames from one key frame to the next
    double bytesBefore_ = 0;       // of the files already closed
    std::vector<std::string> files_;
    std::vector<BYTE> frame_;
    // What changed since the last frame written: every change's moves, each
    // against the image before that change (a codec takes them as hints, so
    // those of several changes stay useful side by side), and the
    // rectangles of every change, moves' destinations among them.
    ImageChange pending_;
    bool stale_ = true, failed_ = false;
    bool changedSinceKey_ = false; // a frame since the last key frame showed a change
    bool stillKey_ = false;        // the last key frame was coded for a still image
    unsigned stillKeyEvery_ = 1;   // frames from that key frame to the next while still
};

// "6.2 MB" and the like.
std::string DescribeBytes(double bytes);

} // namespace apps::record
