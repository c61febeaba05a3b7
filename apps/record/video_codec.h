// How the video's frames are coded: one class per codec, one line each in
// the table of video_codec.cpp. A codec takes the host library's image as
// it is (32-bit pixels, held) and gives the bytes of one AVI frame.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "avi_file.h"
#include "held_image.h"
#include "image_change.h"

namespace apps::record {

enum class KeyFrame {
    No,
    Yes,
    // A key frame that opens a stretch in which nothing changes: the codec
    // may code it, and the frames up to the next key frame, for that.
    Still
};

class VideoCodec {
public:
    virtual ~VideoCodec() = default;
    // Before the first frame and after a change of size.
    virtual bool Start(int width, int height, unsigned fps, std::string &error) = 0;
    virtual AviFormat Format() const = 0;
    // The frame for the image, which the codec may keep holding; `key`: it
    // must stand on its own. `since`: what changed since the last frame
    // encoded; its moves are hints (they may be incomplete or not fit the
    // codec), its rectangles hold every changed pixel.
    virtual bool Encode(const HeldImage &image, const ImageChange &since, KeyFrame key, std::vector<BYTE> &out) = 0;
    // The frame for an image that did not change since the last one.
    virtual bool EncodeUnchanged(std::vector<BYTE> &out) = 0;
    // Whether every frame stands on its own.
    virtual bool AllKeyFrames() const = 0;
    // For the summary: "ZMBV, lossless" and the like.
    virtual const char *Description() const = 0;
};

// "zmbv" or "raw"; NULL for another name.
std::unique_ptr<VideoCodec> MakeVideoCodec(const std::string &name);
// The names MakeVideoCodec takes, as a message for a bad --codec.
const char *VideoCodecNames();

} // namespace apps::record
