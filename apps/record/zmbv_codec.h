// ZMBV frames in AVI: the host's RGB image as the encoder's 32-bit pixels.
#pragma once

#include "video_codec.h"
#include "zmbv_encoder.h"

namespace apps::record {

class ZmbvCodec : public VideoCodec {
public:
    bool Start(int width, int height, unsigned fps, std::string &error) override;
    AviFormat Format() const override;
    bool Encode(const BYTE *rgb, int pitch, bool key, const std::vector<FrameMove> &moves,
                std::vector<BYTE> &out) override;
    bool EncodeUnchanged(std::vector<BYTE> &out) override;
    bool AllKeyFrames() const override { return false; }
    const char *Description() const override { return "ZMBV, lossless"; }

private:
    ZmbvEncoder encoder_;
    unsigned fps_ = 0;
    std::vector<UINT32> pixels_;
};

} // namespace apps::record
