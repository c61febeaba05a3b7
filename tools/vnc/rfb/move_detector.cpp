#include "move_detector.h"

#include <string.h>

#include <vector>

namespace vnc {

namespace {

const int BLOCK = 16;

// A block worth searching for: it changed, so it is part of what moved, and
// it varies both across and down, so that no shift along a line or a stripe
// matches it by accident.
bool Distinctive(const Image &prev, const Image &cur, const Rect &block)
{
    bool changed = false, across = false, down = false;
    for (int y = block.top; y < block.bottom; ++y) {
        const uint32_t *c = cur.Row(y), *p = prev.Row(y);
        for (int x = block.left; x < block.right; ++x) {
            changed = changed || c[x] != p[x];
            across = across || (x + 1 < block.right && c[x] != c[x + 1]);
            down = down || (y + 1 < block.bottom && c[x] != cur.Row(y + 1)[x]);
        }
    }
    return changed && across && down;
}

} // namespace

bool MoveDetector::Matches(const Image &prev, const Image &cur, const Rect &rect, int dx, int dy) const
{
    Rect source = rect.Translated(-dx, -dy);
    if (rect.Empty() || !prev.Bounds().Contains(source) || !cur.Bounds().Contains(rect))
        return false;
    size_t bytes = rect.Width() * sizeof(uint32_t);
    for (int y = rect.top; y < rect.bottom; ++y)
        if (memcmp(cur.Row(y) + rect.left, prev.Row(y - dy) + rect.left - dx, bytes) != 0)
            return false;
    return true;
}

bool MoveDetector::SearchBlock(const Image &prev, const Image &cur, const Rect &block, int &dx, int &dy) const
{
    if (!(lastDx_ == 0 && lastDy_ == 0) && Matches(prev, cur, block, lastDx_, lastDy_)) {
        dx = lastDx_;
        dy = lastDy_;
        return true;
    }
    // Nearest shifts first: a small move is the likely one.
    uint32_t corner = cur.At(block.left, block.top);
    for (int radius = 1; radius <= MAX_SHIFT; ++radius)
        for (int sy = -radius; sy <= radius; ++sy)
            for (int sx = -radius; sx <= radius; ++sx) {
                if (sx != -radius && sx != radius && sy != -radius && sy != radius)
                    continue;
                int px = block.left - sx, py = block.top - sy;
                if (px < 0 || py < 0 || px + BLOCK > prev.width || py + BLOCK > prev.height)
                    continue;
                if (prev.At(px, py) != corner || !Matches(prev, cur, block, sx, sy))
                    continue;
                dx = sx;
                dy = sy;
                return true;
            }
    return false;
}

Rect MoveDetector::Grow(const Image &prev, const Image &cur, Rect r, const Rect &limit, int dx, int dy) const
{
    for (bool grown = true; grown;) {
        grown = false;
        if (r.top > limit.top && Matches(prev, cur, Rect(r.left, r.top - 1, r.right, r.top), dx, dy))
            --r.top, grown = true;
        if (r.bottom < limit.bottom && Matches(prev, cur, Rect(r.left, r.bottom, r.right, r.bottom + 1), dx, dy))
            ++r.bottom, grown = true;
        if (r.left > limit.left && Matches(prev, cur, Rect(r.left - 1, r.top, r.left, r.bottom), dx, dy))
            --r.left, grown = true;
        if (r.right < limit.right && Matches(prev, cur, Rect(r.right, r.top, r.right + 1, r.bottom), dx, dy))
            ++r.right, grown = true;
    }
    return r;
}

bool MoveDetector::Find(const Image &prev, const Image &cur, const Region &changed, Move &move)
{
    if (prev.width != cur.width || prev.height != cur.height || changed.Area() < MIN_AREA)
        return false;
    // Blocks from all over the changed area: some lie where the moved
    // content was (now new pixels) and match nothing.
    std::vector<Rect> blocks;
    for (const Rect &rect : changed.Rects()) {
        if (rect.Area() < MIN_AREA / 4)
            continue;
        for (int y = rect.top; y + BLOCK <= rect.bottom; y += 2 * BLOCK)
            for (int x = rect.left; x + BLOCK <= rect.right; x += 2 * BLOCK) {
                Rect block = Rect::Sized(x, y, BLOCK, BLOCK);
                if (Distinctive(prev, cur, block))
                    blocks.push_back(block);
            }
    }
    const size_t MAX_TRIES = 24;
    size_t stride = blocks.size() > MAX_TRIES ? blocks.size() / MAX_TRIES : 1;
    Rect limit = changed.Bounds();
    Move best;
    // The largest verified move wins: a repeating pattern can match at a
    // wrong shift too, over less of the area.
    for (size_t i = 0; i < blocks.size(); i += stride) {
        if (best.dest.Contains(blocks[i]))
            continue;
        int dx, dy;
        if (!SearchBlock(prev, cur, blocks[i], dx, dy))
            continue;
        Rect grown = Grow(prev, cur, blocks[i], limit, dx, dy);
        if (grown.Area() > best.dest.Area()) {
            best.dest = grown;
            best.dx = dx;
            best.dy = dy;
        }
    }
    if (best.dest.Area() < MIN_AREA)
        return false;
    move = best;
    lastDx_ = best.dx;
    lastDy_ = best.dy;
    return true;
}

} // namespace vnc
