// Uncompressed 24-bit DIB frames: large, and read by anything that reads AVI.
#pragma once

#include "video_codec.h"

namespace apps::record {

class RawCodec : public VideoCodec {
public:
    bool Start(int width, int height, unsigned fps, std::string &error) override;
    AviFormat Format() const override;
    bool Encode(const HeldImage &image, const ImageChange &since, KeyFrame key, std::vector<BYTE> &out) override;
    bool EncodeUnchanged(std::vector<BYTE> &out) override;
    bool AllKeyFrames() const override { return true; }
    const char *Description() const override { return "uncompressed"; }

private:
    int width_ = 0, height_ = 0;
    unsigned fps_ = 0;
    std::vector<BYTE> last_;
};

} // namespace apps::record
