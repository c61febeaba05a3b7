#include "host_image.h"

#include <string.h>

void HostImage::Reset(const SurfaceInfo &surface)
{
    width_ = static_cast<int>(surface.surfaceWidth);
    height_ = static_cast<int>(surface.surfaceHeight);
    pixels_.assign(static_cast<size_t>(width_) * height_ * 3, 0);
}

// Blocks firstColumn up to endColumn of a block row, line by line; a run at
// the right or bottom edge may be cut short by the image's size.
void HostImage::CopySpan(const SurfaceInfo &surface, UINT32 firstColumn, UINT32 endColumn, UINT32 row)
{
    const int left = static_cast<int>(firstColumn) * BLOCK, top = static_cast<int>(row) * BLOCK;
    if (left >= width_ || top >= height_)
        return;
    const int right = static_cast<int>(endColumn) * BLOCK < width_ ? static_cast<int>(endColumn) * BLOCK : width_;
    const int bottom = top + BLOCK < height_ ? top + BLOCK : height_;
    for (int y = top; y < bottom; ++y)
        memcpy(&pixels_[static_cast<size_t>(y) * Pitch() + 3 * left],
               surface.pixels + static_cast<size_t>(y) * surface.surfacePitch + 3 * left, 3 * (right - left));
}

void HostImage::CopyAll(const SurfaceInfo &surface)
{
    for (int y = 0; y < height_; ++y)
        memcpy(&pixels_[static_cast<size_t>(y) * Pitch()], surface.pixels + static_cast<size_t>(y) * surface.surfacePitch,
               Pitch());
}

bool HostImage::BlockDiffers(const BYTE *frame, UINT32 pitch, UINT32 column, UINT32 row) const
{
    int left = column * BLOCK, top = row * BLOCK;
    int right = left + BLOCK < width_ ? left + BLOCK : width_;
    int bottom = top + BLOCK < height_ ? top + BLOCK : height_;
    for (int y = top; y < bottom; ++y)
        if (memcmp(&pixels_[static_cast<size_t>(y) * Pitch() + 3 * left], frame + static_cast<size_t>(y) * pitch + 3 * left,
                   3 * (right - left)) != 0)
            return true;
    return false;
}

void HostImage::PutBlock(const BYTE *frame, UINT32 pitch, UINT32 column, UINT32 row)
{
    int left = column * BLOCK, top = row * BLOCK;
    if (left >= width_ || top >= height_)
        return;
    int right = left + BLOCK < width_ ? left + BLOCK : width_;
    int bottom = top + BLOCK < height_ ? top + BLOCK : height_;
    for (int y = top; y < bottom; ++y)
        memcpy(&pixels_[static_cast<size_t>(y) * Pitch() + 3 * left], frame + static_cast<size_t>(y) * pitch + 3 * left,
               3 * (right - left));
}
