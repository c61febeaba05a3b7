#include "pointer_compose.h"

#include <algorithm>

namespace vorlix::engine {

namespace {

BYTE Blend(BYTE over, BYTE under, BYTE alpha)
{
    return static_cast<BYTE>((over * alpha + under * (255 - alpha) + 127) / 255);
}

bool Inverts(const PointerShape &shape, LONG x, LONG y)
{
    return !shape.inverts.empty() &&
           (shape.inverts[static_cast<size_t>(y) * shape.InvertsPitch() + x / 8] & (0x80 >> (x % 8))) != 0;
}

} // namespace

void DrawPointer(const Pointer &pointer, const TargetImage &target)
{
    const PointerShape &shape = pointer.shape;
    if (!pointer.visible || !pointer.shapeKnown || shape.size.Empty() || target.pixels == nullptr)
        return;
    LONG bytes = BytesPerPixel(target.format);
    int red = target.format == PixelFormat::Bgrx32 ? 2 : 0, blue = 2 - red;
    // The shape's top-left pixel in image coordinates.
    LONG left = pointer.position.x - shape.hotSpot.x - target.origin.x;
    LONG top = pointer.position.y - shape.hotSpot.y - target.origin.y;
    LONG firstX = std::max<LONG>(0, -left), endX = std::min<LONG>(shape.size.width, target.size.width - left);
    LONG firstY = std::max<LONG>(0, -top), endY = std::min<LONG>(shape.size.height, target.size.height - top);
    for (LONG y = firstY; y < endY; ++y) {
        BYTE *line = target.pixels + static_cast<ptrdiff_t>(top + y) * target.pitch;
        for (LONG x = firstX; x < endX; ++x) {
            BYTE *pixel = line + (left + x) * bytes;
            if (Inverts(shape, x, y)) {
                pixel[0] = static_cast<BYTE>(~pixel[0]);
                pixel[1] = static_cast<BYTE>(~pixel[1]);
                pixel[2] = static_cast<BYTE>(~pixel[2]);
                continue;
            }
            const BYTE *rgba = &shape.pixels[(static_cast<size_t>(y) * shape.size.width + x) * 4];
            pixel[red] = Blend(rgba[0], pixel[red], rgba[3]);
            pixel[1] = Blend(rgba[1], pixel[1], rgba[3]);
            pixel[blue] = Blend(rgba[2], pixel[blue], rgba[3]);
        }
    }
}

} // namespace vorlix::engine
