// --video: an AVI at a constant frame rate, ZMBV (lossless, small) or
// uncompressed. Frame k shows the image as it was k/fps seconds after the
// first frame, so an image that did not change is repeated (a frame of a
// few bytes in ZMBV) and playback runs at the desktop's own speed. A key
// frame comes every --keyframe-every seconds so that players can seek.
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
    // Creates (or replaces) the file. false with a message.
    bool Open(const VideoSettings &settings, int width, int height, std::string &error);
    bool IsOpen() const { return file_.IsOpen(); }

    // The image the next frames show has changed (pixels as passed to
    // WriteUntil); `moves`: what of it moved, from the image before.
    void ImageChanged(const std::vector<FrameMove> &moves);
    // Writes every frame due before `seconds` (time since the first frame),
    // showing the image passed: RGB bytes, lines from the top, pitch bytes
    // apart, width x height. Call it before the image changes, with the
    // time of the change, and at the end with the run's end. After a
    // failure nothing more is written and the file stays as it was.
    bool WriteUntil(double seconds, const BYTE *rgb, int width, int height, int pitch, std::string &error);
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
    bool WriteFrame(const BYTE *rgb, int pitch, std::string &error);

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
    // What moved since the last frame written: every change's moves, each
    // against the image before that change. A codec takes them as hints,
    // so those of several changes stay useful side by side.
    std::vector<FrameMove> moves_;
    bool stale_ = true, failed_ = false;
};

// "6.2 MB" and the like.
std::string DescribeBytes(double bytes);

} // namespace apps::record
