// The server's picture of the desktop: 0xXXRRGGBB pixels, lines from the
// top. The top byte means nothing: encodings that read the channels drop it,
// and Raw in the server's own format sends it as it is (the capturer's 255). An image either has pixels of its own
// (Resize), or is a view of pixels someone else holds (a captured frame),
// kept alive by its holder while any copy of the view lives; a view's pixels
// must not change while it is held, so copies of it are never written.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "region.h"

namespace rfb {

class Image {
public:
    int width = 0, height = 0;

    Image() = default;
    Image(const Image &other) { *this = other; }
    Image &operator=(const Image &other);

    // stride is in pixels; holder keeps pixels as they are while it lives.
    static Image View(const uint32_t *pixels, int width, int height, int stride, std::shared_ptr<const void> holder);

    // Pixels of its own, all 0 (a view no longer).
    void Resize(int w, int h);
    Rect Bounds() const { return Rect(0, 0, width, height); }
    const uint32_t *Row(int y) const { return first_ + static_cast<size_t>(y) * stride_; }
    // Only an image with pixels of its own is written.
    uint32_t *Row(int y) { return own_.data() + static_cast<size_t>(y) * width; }
    uint32_t At(int x, int y) const { return Row(y)[x]; }
    // Both show the same pixels (the same frame, or the same own pixels).
    bool SameAs(const Image &other) const { return first_ == other.first_ && width == other.width; }
    // A view of a holder's pixels: a copy of the image keeps them as they are.
    bool Held() const { return holder_ != nullptr; }

private:
    std::vector<uint32_t> own_;
    const uint32_t *first_ = nullptr;
    int stride_ = 0;
    std::shared_ptr<const void> holder_;
};

} // namespace rfb
