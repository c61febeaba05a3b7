#include "move_detector.h"

#include <string.h>

#include <algorithm>

namespace vnc {

namespace {

const int BLOCK = 16;
const size_t MAX_PROBES = 32;
const unsigned MAX_CHECKS = 64;       // pixel compares for one probe
const size_t MAX_SHIFTS_GROWN = 6;    // the shifts with most votes
const size_t INDEX_SIZE = 1024;       // a power of two: few segments find a slot taken
const uint32_t BASE = 0x01000193u;    // odd, so no pixel's weight vanishes

uint32_t Power(uint32_t base, int exponent)
{
    uint32_t p = 1;
    while (exponent-- > 0)
        p *= base;
    return p;
}

const uint32_t BASE_TOP = Power(BASE, BLOCK - 1); // the weight of a segment's first pixel

uint32_t SegmentHash(const uint32_t *pixels)
{
    uint32_t h = 0;
    for (int i = 0; i < BLOCK; ++i)
        h = h * BASE + pixels[i];
    return h;
}

size_t Slot(uint32_t key)
{
    return (key * 0x9E3779B1u) >> 22; // the top 10 bits: INDEX_SIZE slots
}

// A block worth looking for: it changed, so it is part of what moved, and
// it varies both across and down, so that no shift along a line or a stripe
// matches it by accident. The row with most changes across is its key.
bool Distinctive(const Image &prev, const Image &cur, const Rect &block, int &keyRow)
{
    bool changed = false, down = false;
    int most = 0;
    for (int y = block.top; y < block.bottom; ++y) {
        const uint32_t *c = cur.Row(y), *p = prev.Row(y);
        int across = 0;
        for (int x = block.left; x < block.right; ++x) {
            changed = changed || c[x] != p[x];
            across += x + 1 < block.right && c[x] != c[x + 1];
            down = down || (y + 1 < block.bottom && c[x] != cur.Row(y + 1)[x]);
        }
        if (across > most) {
            most = across;
            keyRow = y - block.top;
        }
    }
    return changed && down && most > 0;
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

// The widest run of columns left of (step -1) or right of (step 1) rect
// that matches at the shift on every line of rect, up to edge.
int MoveDetector::Columns(const Image &prev, const Image &cur, const Rect &r, int edge, int step, int dx,
                          int dy) const
{
    int reach = step < 0 ? r.left - edge : edge - r.right;
    for (int y = r.top; y < r.bottom && reach > 0; ++y) {
        const uint32_t *c = cur.Row(y), *p = prev.Row(y - dy) - dx;
        int x = step < 0 ? r.left - 1 : r.right, n = 0;
        while (n < reach && c[x] == p[x])
            ++n, x += step;
        reach = n;
    }
    return reach;
}

// The largest rectangle around r, within limit, that matches at the shift:
// whole lines up and down, then columns left and right, until none grows.
Rect MoveDetector::Grow(const Image &prev, const Image &cur, Rect r, const Rect &limit, int dx, int dy) const
{
    Rect bound = limit.Intersect(prev.Bounds().Translated(dx, dy));
    for (bool grown = true; grown;) {
        Rect before = r;
        while (r.top > bound.top && Matches(prev, cur, Rect(r.left, r.top - 1, r.right, r.top), dx, dy))
            --r.top;
        while (r.bottom < bound.bottom && Matches(prev, cur, Rect(r.left, r.bottom, r.right, r.bottom + 1), dx, dy))
            ++r.bottom;
        r.left -= Columns(prev, cur, r, bound.left, -1, dx, dy);
        r.right += Columns(prev, cur, r, bound.right, 1, dx, dy);
        grown = !(r == before);
    }
    return r;
}

// Blocks from all over the changed area: some lie where the moved content
// was (now new pixels) and match nothing.
void MoveDetector::ChooseProbes(const Image &prev, const Image &cur, const Region &changed)
{
    std::vector<Probe> all;
    for (const Rect &rect : changed.Rects()) {
        if (rect.Area() < MIN_AREA / 4)
            continue;
        for (int y = rect.top; y + BLOCK <= rect.bottom; y += 2 * BLOCK)
            for (int x = rect.left; x + BLOCK <= rect.right; x += 2 * BLOCK) {
                Probe probe;
                probe.block = Rect::Sized(x, y, BLOCK, BLOCK);
                if (!Distinctive(prev, cur, probe.block, probe.row))
                    continue;
                probe.key = SegmentHash(cur.Row(y + probe.row) + x);
                all.push_back(probe);
            }
    }
    probes_.clear();
    size_t stride = all.size() > MAX_PROBES ? all.size() / MAX_PROBES : 1;
    for (size_t i = 0; i < all.size() && probes_.size() < MAX_PROBES; i += stride)
        probes_.push_back(all[i]);
}

void MoveDetector::IndexProbes()
{
    index_.assign(INDEX_SIZE, -1);
    for (size_t i = 0; i < probes_.size(); ++i) {
        size_t slot = Slot(probes_[i].key);
        while (index_[slot] >= 0)
            slot = (slot + 1) % INDEX_SIZE;
        index_[slot] = static_cast<int>(i);
    }
}

// A row segment of the previous frame at (x, y) whose hash is key: each
// probe keyed so is checked there and votes when it matches.
void MoveDetector::Look(const Image &prev, const Image &cur, uint32_t key, int x, int y)
{
    for (size_t slot = Slot(key); index_[slot] >= 0; slot = (slot + 1) % INDEX_SIZE) {
        Probe &probe = probes_[index_[slot]];
        if (probe.key != key || probe.checks >= MAX_CHECKS)
            continue;
        int dx = probe.block.left - x, dy = probe.block.top - (y - probe.row);
        if (dx == 0 && dy == 0)
            continue;
        ++probe.checks;
        if (Matches(prev, cur, probe.block, dx, dy))
            hits_.push_back(Hit{dx, dy, static_cast<size_t>(index_[slot])});
    }
}

// Every segment start in rect, rolling the hash along each line.
void MoveDetector::Scan(const Image &prev, const Image &cur, const Rect &rect)
{
    int lastStart = std::min(rect.right, prev.width - BLOCK + 1);
    for (int y = rect.top; y < rect.bottom; ++y) {
        if (rect.left >= lastStart)
            return;
        const uint32_t *row = prev.Row(y);
        uint32_t h = SegmentHash(row + rect.left);
        for (int x = rect.left;;) {
            if (index_[Slot(h)] >= 0)
                Look(prev, cur, h, x, y);
            if (++x >= lastStart)
                break;
            h = (h - row[x - 1] * BASE_TOP) * BASE + row[x + BLOCK - 1];
        }
    }
}

// The shifts with most votes, each grown from the blocks that voted for it:
// the largest exact rectangle wins, since a repeating pattern can match at a
// wrong shift too, over less of the area.
bool MoveDetector::Best(const Image &prev, const Image &cur, const Rect &limit, Move &best)
{
    std::sort(hits_.begin(), hits_.end(),
              [](const Hit &a, const Hit &b) { return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx; });
    struct Shift {
        size_t first, count;
    };
    std::vector<Shift> shifts;
    for (size_t i = 0; i < hits_.size(); ++i)
        if (i == 0 || hits_[i].dx != hits_[i - 1].dx || hits_[i].dy != hits_[i - 1].dy)
            shifts.push_back(Shift{i, 1});
        else
            ++shifts.back().count;
    std::stable_sort(shifts.begin(), shifts.end(), [](const Shift &a, const Shift &b) { return a.count > b.count; });
    if (shifts.size() > MAX_SHIFTS_GROWN)
        shifts.resize(MAX_SHIFTS_GROWN);
    for (const Shift &shift : shifts)
        for (size_t i = shift.first; i < shift.first + shift.count; ++i) {
            const Hit &hit = hits_[i];
            const Rect &block = probes_[hit.probe].block;
            if (best.dx == hit.dx && best.dy == hit.dy && best.dest.Contains(block))
                continue;
            Rect grown = Grow(prev, cur, block, limit, hit.dx, hit.dy);
            if (grown.Area() > best.dest.Area()) {
                best.dest = grown;
                best.dx = hit.dx;
                best.dy = hit.dy;
            }
        }
    return best.dest.Area() >= MIN_AREA;
}

bool MoveDetector::Find(const Image &prev, const Image &cur, const Region &changed, Move &move)
{
    if (prev.width != cur.width || prev.height != cur.height || prev.width < BLOCK ||
        changed.Area() < MIN_AREA)
        return false;
    ChooseProbes(prev, cur, changed);
    if (probes_.empty())
        return false;
    IndexProbes();
    hits_.clear();
    for (const Rect &rect : changed.Rects())
        Scan(prev, cur, rect.Intersect(prev.Bounds()));
    Move best;
    if (!Best(prev, cur, changed.Bounds(), best))
        return false;
    move = best;
    return true;
}

} // namespace vnc
