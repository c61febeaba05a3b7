// An image the recorder reads without copying it: 32-bit pixels (blue,
// green, red, a fourth byte left alone), lines from the top, pitch bytes
// apart. Its pixels stay as they are while any copy of it lives: the holder
// keeps the host library's frame, or a buffer of the image's own, alive.
// Without a holder it is a view whose owner outlives it.
#pragma once

#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

namespace apps::record {

// An object that counts its own references (a host library frame): what
// holds it is two calls, so that holding one allocates nothing.
struct CountedHold {
    void *object = nullptr;
    void (*addRef)(void *) = nullptr;
    void (*release)(void *) = nullptr;
};

class HeldImage {
public:
    HeldImage() = default;
    HeldImage(const BYTE *pixels, int width, int height, int pitch, std::shared_ptr<const void> holder = nullptr)
        : pixels_(pixels), width_(width), height_(height), pitch_(pitch), holder_(std::move(holder))
    {
    }
    // Held by a reference of hold's object's own count, taken here.
    HeldImage(const BYTE *pixels, int width, int height, int pitch, const CountedHold &hold)
        : pixels_(pixels), width_(width), height_(height), pitch_(pitch), counted_(hold)
    {
        AddRef();
    }
    HeldImage(const HeldImage &other)
        : pixels_(other.pixels_), width_(other.width_), height_(other.height_), pitch_(other.pitch_),
          holder_(other.holder_), counted_(other.counted_)
    {
        AddRef();
    }
    HeldImage(HeldImage &&other) noexcept { Swap(other); }
    HeldImage &operator=(HeldImage other) noexcept
    {
        Swap(other);
        return *this;
    }
    ~HeldImage()
    {
        if (counted_.object != nullptr)
            counted_.release(counted_.object);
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
    void AddRef()
    {
        if (counted_.object != nullptr)
            counted_.addRef(counted_.object);
    }
    void Swap(HeldImage &other) noexcept
    {
        std::swap(pixels_, other.pixels_);
        std::swap(width_, other.width_);
        std::swap(height_, other.height_);
        std::swap(pitch_, other.pitch_);
        holder_.swap(other.holder_);
        std::swap(counted_, other.counted_);
    }

    const BYTE *pixels_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    std::shared_ptr<const void> holder_;
    CountedHold counted_;
};

} // namespace apps::record
