// The updated region of a frame: changed 8x8 blocks joined into rectangles,
// and a bound on their number.
#pragma once

#include <vector>

#include "engine_types.h"

namespace vorlix::engine {

const LONG BLOCK_SIZE = 8;

// Joins the set bits of map into rectangles of image pixels, clipped to the
// image: runs of a row become one rectangle each, and a run continues the
// rectangle above it when that one spans exactly the same columns. The
// rectangles do not overlap and cover exactly the changed blocks.
void JoinBlocks(const BlockMap &map, Size image, std::vector<Rect> &rects);

// Merges neighbouring rectangles (in top-then-left order), each time the
// pair whose joined bounds add the fewest pixels, until at most limit are
// left; every pixel covered before stays covered. limit 0: no bound.
// Returns true when it merged anything.
bool BoundRegion(std::vector<Rect> &rects, unsigned limit);

} // namespace vorlix::engine
