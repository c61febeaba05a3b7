// Where two whole images differ, for frames that come without their changes
// (full movie mode): the blocks compared line by line, each run of differing
// blocks along a block row one rectangle.
#pragma once

#include <windows.h>

#include <vector>

#include "held_image.h"

namespace apps::record {

// The rectangles (block-aligned, cut to the image, none overlapping) of the
// block x block squares in which the two images of one size differ.
std::vector<RECT> DifferingBlocks(const HeldImage &before, const HeldImage &after, int block);

} // namespace apps::record
