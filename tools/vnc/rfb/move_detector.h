// Finds a move in a frame: a changed rectangle whose content is the previous
// frame's, shifted (a dragged window, scrolled content), so viewers can copy
// it from their own pixels instead of receiving it again.
#pragma once

#include "image.h"
#include "region.h"

namespace vnc {

struct Move {
    Rect dest;      // where the content is now
    int dx = 0, dy = 0; // it came from dest shifted by (-dx, -dy)
};

class MoveDetector {
public:
    static constexpr int MAX_SHIFT = 96;   // pixels a frame, each way
    static constexpr int MIN_AREA = 64 * 32;

    // previous and current have the same size; changed is where they differ.
    bool Find(const Image &previous, const Image &current, const Region &changed, Move &move);

private:
    bool Matches(const Image &prev, const Image &cur, const Rect &rect, int dx, int dy) const;
    bool SearchBlock(const Image &prev, const Image &cur, const Rect &block, int &dx, int &dy) const;
    Rect Grow(const Image &prev, const Image &cur, Rect rect, const Rect &limit, int dx, int dy) const;

    int lastDx_ = 0, lastDy_ = 0;
};

} // namespace vnc
