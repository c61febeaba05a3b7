#include "raw_codec.h"

#include <mmsystem.h>

namespace apps::record {

namespace {

size_t Stride(int width)
{
    return static_cast<size_t>((width * 3 + 3) & ~3);
}

} // namespace

bool RawCodec::Start(int width, int height, unsigned fps, std::string &)
{
    width_ = width;
    height_ = height;
    fps_ = fps;
    last_.assign(Stride(width) * height, 0);
    return true;
}

AviFormat RawCodec::Format() const
{
    AviFormat format;
    format.width = width_;
    format.height = height_;
    format.fps = fps_;
    format.handler = mmioFOURCC('D', 'I', 'B', ' ');
    format.compression = BI_RGB;
    format.bitCount = 24;
    format.imageBytes = static_cast<DWORD>(last_.size());
    format.chunkId = mmioFOURCC('0', '0', 'd', 'b');
    return format;
}

// Bottom-up BGR lines padded to four bytes, as a DIB has them.
bool RawCodec::Encode(const HeldImage &image, const ImageChange &, KeyFrame, std::vector<BYTE> &out)
{
    if (image.Empty() || image.Width() != width_ || image.Height() != height_)
        return false;
    const size_t stride = Stride(width_);
    for (int y = 0; y < height_; ++y) {
        const BYTE *in = reinterpret_cast<const BYTE *>(image.Line(y));
        BYTE *line = &last_[(height_ - 1 - y) * stride];
        for (int x = 0; x < width_; ++x, in += 4, line += 3) {
            line[0] = in[0];
            line[1] = in[1];
            line[2] = in[2];
        }
    }
    out = last_;
    return true;
}

bool RawCodec::EncodeUnchanged(std::vector<BYTE> &out)
{
    out = last_;
    return true;
}

} // namespace apps::record
