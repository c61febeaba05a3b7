#include "held_image.h"

namespace apps::record {

HeldImage HeldImage::Own(std::vector<BYTE> pixels, int width, int height)
{
    auto buffer = std::make_shared<std::vector<BYTE>>(std::move(pixels));
    return HeldImage(buffer->data(), width, height, width * 4, buffer);
}

void HeldImage::RgbLine(int y, BYTE *rgb) const
{
    const BYTE *in = pixels_ + static_cast<ptrdiff_t>(y) * pitch_;
    for (int x = 0; x < width_; ++x, in += 4, rgb += 3) {
        rgb[0] = in[2];
        rgb[1] = in[1];
        rgb[2] = in[0];
    }
}

} // namespace apps::record
