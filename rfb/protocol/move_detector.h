// Finds a move in a frame: a changed rectangle whose content is the previous
// frame's, shifted by any distance within the screen (a dragged window, a
// window that jumped, scrolled content), so viewers can copy it from their
// own pixels instead of receiving it again.
#pragma once

#include <stdint.h>

#include <vector>

#include "image.h"
#include "region.h"

namespace vnc {

struct Move {
    Rect dest;      // where the content is now
    int dx = 0, dy = 0; // it came from dest shifted by (-dx, -dy)
};

// Distinctive 16x16 blocks of the changed area ("probes") are looked for in
// the previous frame by a rolling hash of one row of each, over the changed
// area only: that is where moved content came from. Each place whose hash
// agrees is checked pixel by pixel, each match votes for its shift, and the
// shifts with most votes are grown into the largest rectangle that matches
// exactly. The cost is one pass over the changed area and a bounded number
// of block compares, whatever the distance.
class MoveDetector {
public:
    static constexpr int MIN_AREA = 64 * 32;

    // previous and current have the same size; changed is where they differ.
    bool Find(const Image &previous, const Image &current, const Region &changed, Move &move);

private:
    struct Probe {
        Rect block;
        int row = 0;       // the block's row whose hash is looked for
        uint32_t key = 0;  // that row's hash
        unsigned checks = 0;
    };
    struct Hit {
        int dx, dy;
        size_t probe;
    };

    void ChooseProbes(const Image &prev, const Image &cur, const Region &changed);
    void IndexProbes();
    void Scan(const Image &prev, const Image &cur, const Rect &rect);
    void Look(const Image &prev, const Image &cur, uint32_t key, int x, int y);
    bool Best(const Image &prev, const Image &cur, const Rect &limit, Move &best);
    bool Matches(const Image &prev, const Image &cur, const Rect &rect, int dx, int dy) const;
    int Columns(const Image &prev, const Image &cur, const Rect &rect, int edge, int step, int dx, int dy) const;
    Rect Grow(const Image &prev, const Image &cur, Rect rect, const Rect &limit, int dx, int dy) const;

    std::vector<Probe> probes_;
    std::vector<int> index_; // open addressing by key: probe numbers, -1 empty
    std::vector<Hit> hits_;
};

} // namespace vnc
