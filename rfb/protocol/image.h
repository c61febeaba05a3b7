// The server's copy of the desktop: 0x00RRGGBB pixels, lines from the top,
// no padding.
#pragma once

#include <stdint.h>

#include <vector>

#include "region.h"

namespace vnc {

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    void Resize(int w, int h)
    {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * h, 0);
    }
    Rect Bounds() const { return Rect(0, 0, width, height); }
    const uint32_t *Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
    uint32_t *Row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
    uint32_t At(int x, int y) const { return Row(y)[x]; }
    // Copies a rectangle of the same place from another image of this size.
    void CopyFrom(const Image &from, const Rect &rect);
};

} // namespace vnc
