#include "zmbv_codec.h"

#include <mmsystem.h>

namespace apps::record {

bool ZmbvCodec::Start(int width, int height, unsigned fps, std::string &error)
{
    fps_ = fps;
    pixels_.assign(static_cast<size_t>(width) * height, 0);
    if (!encoder_.Start(width, height)) {
        error = "cannot start the ZMBV encoder (zlib)";
        return false;
    }
    return true;
}

AviFormat ZmbvCodec::Format() const
{
    AviFormat format;
    format.width = encoder_.Width();
    format.height = encoder_.Height();
    format.fps = fps_;
    format.handler = mmioFOURCC('Z', 'M', 'B', 'V');
    format.compression = mmioFOURCC('Z', 'M', 'B', 'V');
    format.bitCount = 32;
    format.chunkId = mmioFOURCC('0', '0', 'd', 'c');
    return format;
}

bool ZmbvCodec::Encode(const BYTE *rgb, int pitch, bool key, const std::vector<FrameMove> &moves,
                       std::vector<BYTE> &out)
{
    const int width = encoder_.Width(), height = encoder_.Height();
    for (int y = 0; y < height; ++y) {
        const BYTE *in = rgb + static_cast<size_t>(y) * pitch;
        UINT32 *line = &pixels_[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x, in += 3)
            line[x] = static_cast<UINT32>(in[0]) << 16 | static_cast<UINT32>(in[1]) << 8 | in[2];
    }
    ZmbvFrame frame = {pixels_.data(), width, &moves};
    return encoder_.Encode(frame, key, out);
}

bool ZmbvCodec::EncodeUnchanged(std::vector<BYTE> &out)
{
    return encoder_.EncodeUnchanged(out);
}

} // namespace apps::record
