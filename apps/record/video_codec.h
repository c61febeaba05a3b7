// How the video's frames are coded: one class per codec, one line each in
// the table of video_codec.cpp. A codec takes the host's image (RGB bytes,
// lines from the top) and gives the bytes of one AVI frame.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "avi_file.h"
#include "frame_move.h"

namespace apps::record {

class VideoCodec {
public:
    virtual ~VideoCodec() = default;
    // Before the first frame and after a change of size.
    virtual bool Start(int width, int height, unsigned fps, std::string &error) = 0;
    virtual AviFormat Format() const = 0;
    // The frame for the image; `key`: it must stand on its own. `moves`:
    // what moved since the last frame, as far as known (hints: they may be
    // incomplete or not fit the codec).
    virtual bool Encode(const BYTE *rgb, int pitch, bool key, const std::vector<FrameMove> &moves,
                        std::vector<BYTE> &out) = 0;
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
