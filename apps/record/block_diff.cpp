#include "block_diff.h"

#include <string.h>

namespace apps::record {

namespace {

bool BlockDiffers(const HeldImage &before, const HeldImage &after, int left, int top, int right, int bottom)
{
    for (int y = top; y < bottom; ++y)
        if (memcmp(before.Line(y) + left, after.Line(y) + left, static_cast<size_t>(right - left) * 4) != 0)
            return true;
    return false;
}

} // namespace

std::vector<RECT> DifferingBlocks(const HeldImage &before, const HeldImage &after, int block)
{
    std::vector<RECT> runs;
    const int width = after.Width(), height = after.Height();
    for (int top = 0; top < height; top += block) {
        const int bottom = top + block < height ? top + block : height;
        bool open = false;
        for (int left = 0; left < width; left += block) {
            const int right = left + block < width ? left + block : width;
            if (!BlockDiffers(before, after, left, top, right, bottom)) {
                open = false;
                continue;
            }
            if (open)
                runs.back().right = right;
            else
                runs.push_back(RECT{left, top, right, bottom});
            open = true;
        }
    }
    return runs;
}

} // namespace apps::record
