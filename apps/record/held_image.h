// An image the recorder reads without copying it: 32-bit pixels (blue,
// green, red, a fourth byte left alone), lines from the top, pitch bytes
// apart. Its pixels stay as they are while any copy of it lives: the holder
// keeps the host library's frame, or a buffer of the image's own, alive.
// Without a holder it is a view whose owner outlives it.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace apps::record {

class HeldImage {
public:
    HeldImage() = default;
    HeldImage(const BYTE *pixels, int width, int height, int pitch, std::shared_ptr<const void> holder = nullptr)
        : pixels_(pixels), width_(width), height_(height), pitch_(pitch), holder_(std::move(holder))
    {
    }
    // An image of its own, a copy of `pixels` (width * 4 bytes a line).
    static HeldImage Own(std::vector<BYTE> pixels, int width, int height);

    bool Empty() const { return pixels_ == nullptr || width_ <= 0 || height_ <= 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Pitch() const { return pitch_; }
    const UINT32 *Line(int y) const { return reinterpret_cast<const UINT32 *>(pixels_ + static_cast<ptrdiff_t>(y) * pitch_); }
    // The same pixels, the same size.
    bool SameAs(const HeldImage &other) const { return pixels_ == other.pixels_ && pitch_ == other.pitch_; }
    bool SameSize(const HeldImage &other) const { return width_ == other.width_ && height_ == other.height_; }
    // Line y as red, green, blue bytes, for PNG files and the heat map.
    void RgbLine(int y, BYTE *rgb) const;

private:
    const BYTE *pixels_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    std::shared_ptr<const void> holder_;
};

} // namespace apps::record
