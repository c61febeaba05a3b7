// A move between two video frames: the rectangle `to` of the new frame
// shows what was at `to` offset by (dx, dy) in the frame before.
#pragma once

#include <windows.h>

namespace apps::record {

struct FrameMove {
    RECT to;
    int dx, dy;
};

} // namespace apps::record
