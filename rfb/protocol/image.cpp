#include "image.h"

#include <string.h>

namespace vnc {

void Image::CopyFrom(const Image &from, const Rect &wanted)
{
    Rect rect = wanted.Intersect(Bounds()).Intersect(from.Bounds());
    if (rect.Empty())
        return;
    for (int y = rect.top; y < rect.bottom; ++y)
        memcpy(Row(y) + rect.left, from.Row(y) + rect.left, rect.Width() * sizeof(uint32_t));
}

} // namespace vnc
