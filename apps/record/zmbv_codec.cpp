#include "zmbv_codec.h"

#include <mmsystem.h>

namespace apps::record {

bool ZmbvCodec::Start(int width, int height, unsigned fps, std::string &error)
{
    fps_ = fps;
    previous_ = HeldImage();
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

bool ZmbvCodec::Encode(const HeldImage &image, const ImageChange &since, KeyFrame key, std::vector<BYTE> &out)
{
    if (image.Empty() || image.Width() != encoder_.Width() || image.Height() != encoder_.Height())
        return false;
    const bool delta = key == KeyFrame::No && !previous_.Empty();
    ZmbvFrame frame = {image.Line(0), image.Pitch() / 4, delta ? previous_.Line(0) : NULL,
                       previous_.Pitch() / 4, &since.moves, since.all ? NULL : &since.changed};
    bool ok = key == KeyFrame::Still
                  ? encoder_.EncodeKey(frame, ZmbvEncoder::StillBlock(image.Width(), image.Height()), out)
                  : encoder_.Encode(frame, !delta, out);
    if (ok)
        previous_ = image;
    return ok;
}

bool ZmbvCodec::EncodeUnchanged(std::vector<BYTE> &out)
{
    return encoder_.EncodeUnchanged(out);
}

} // namespace apps::record
