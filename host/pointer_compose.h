// The pointer drawn into a host's own image, for hosts that want it in
// their picture but not in the shared one.
#pragma once

#include "engine_types.h"

namespace vorlix::engine {

struct TargetImage {
    BYTE *pixels = nullptr;
    LONG pitch = 0;
    Size size;
    PixelFormat format = PixelFormat::Rgb24;
    Point origin; // desktop position of the top-left pixel
};

// Draws the pointer's shape with its hot spot at its position, clipped to
// the image: colour pixels blended by their alpha, inverting pixels invert
// the image. Nothing when the pointer is hidden or its shape unknown.
void DrawPointer(const Pointer &pointer, const TargetImage &target);

} // namespace vorlix::engine
