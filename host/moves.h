// Move rectangles: where the new image shows, pixel for pixel, what the
// previous image showed elsewhere (a window dragged, a page scrolled).
#pragma once

#include <stdint.h>
#include <memory>
#include <vector>

#include "engine_types.h"

namespace vorlix::engine {

// Pixels of one format, read in place.
struct PixelView {
    const BYTE *pixels = nullptr;
    LONG pitch = 0;
    Size size;
    LONG bytes = 3; // a pixel
    // Nonzero: names these pixels, as a pool image's version does; two
    // views of one version show the same pixels. Zero: unknown.
    uint64_t version = 0;
    const BYTE *At(LONG x, LONG y) const { return pixels + static_cast<ptrdiff_t>(y) * pitch + x * bytes; }
};

struct InPlace;

// Finds moves frame after frame, keeping its tables between frames so that
// a frame allocates and clears nothing the size of the image.
class MoveFinder {
public:
    MoveFinder();
    ~MoveFinder();
    MoveFinder(const MoveFinder &) = delete;
    MoveFinder &operator=(const MoveFinder &) = delete;

    // Moves from previous to current (same size and format) whose
    // destinations lie over changed blocks and whose sources lie within
    // the changed region's bounds in previous, in the order to apply them: each reads
    // only pixels no earlier move wrote, and no two destinations overlap.
    // Each is exact: its destination in current equals its source in previous.
    void Find(const PixelView &previous, const PixelView &current, const BlockMap &changed, std::vector<Move> &moves);

private:
    bool Covered(const Rect &bounds) const;
    void AddScrollMove(const PixelView &previous, const PixelView &current, const Rect &bounds);
    void AddNearMove(const PixelView &previous, const PixelView &current, const Rect &bounds, const InPlace &share);
    void AddProbeMove(const PixelView &previous, const PixelView &current, const Rect &bounds);
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

// changed less the blocks that lie wholly inside a move's destination.
void RemoveMovedBlocks(const std::vector<Move> &moves, Size image, std::vector<BYTE> &map, const BlockMap &geometry);

} // namespace vorlix::engine
