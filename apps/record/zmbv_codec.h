// ZMBV frames in AVI, coded from the host library's 32-bit images where
// they are; the codec holds the last image it encoded, which delta frames
// are coded against.
#pragma once

#include "video_codec.h"
#include "zmbv_encoder.h"

namespace apps::record {

class ZmbvCodec : public VideoCodec {
public:
    bool Start(int width, int height, unsigned fps, std::string &error) override;
    AviFormat Format() const override;
    bool Encode(const HeldImage &image, const ImageChange &since, KeyFrame key, std::vector<BYTE> &out) override;
    bool EncodeUnchanged(std::vector<BYTE> &out) override;
    bool AllKeyFrames() const override { return false; }
    const char *Description() const override { return "ZMBV, lossless"; }

private:
    ZmbvEncoder encoder_;
    unsigned fps_ = 0;
    HeldImage previous_;
};

} // namespace apps::record
