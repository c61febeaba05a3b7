// What changed from one image to the next, as the host library tells it: the
// moves, then the rectangles that hold every other changed pixel.
#pragma once

#include <windows.h>

#include <vector>

namespace apps::record {

// The rectangle `to` of the new image shows what was at `to` offset by
// (dx, dy) in the image before.
struct FrameMove {
    RECT to;
    int dx, dy;
};

struct ImageChange {
    std::vector<FrameMove> moves;
    std::vector<RECT> changed;
    // Any pixel may have changed: a first or whole image, or too many
    // rectangles to keep.
    bool all = false;

    static ImageChange All()
    {
        ImageChange change;
        change.all = true;
        return change;
    }
};

} // namespace apps::record
