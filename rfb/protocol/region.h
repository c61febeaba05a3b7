// Rectangles and regions of the framebuffer: what changed, what a viewer
// still lacks, what a move covers.
#pragma once

#include <stdint.h>

#include <vector>

namespace vnc {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;

    Rect() = default;
    Rect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    static Rect Sized(int x, int y, int w, int h) { return Rect(x, y, x + w, y + h); }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    int64_t Area() const { return Empty() ? 0 : int64_t(Width()) * Height(); }
    Rect Intersect(const Rect &other) const;
    Rect Translated(int dx, int dy) const { return Rect(left + dx, top + dy, right + dx, bottom + dy); }
    bool Contains(const Rect &other) const;
    bool operator==(const Rect &o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// A set of pixels as disjoint rectangles. Past a bound on their count the
// rectangles are merged into their bounding box: a region may grow, never
// lose a pixel, so a viewer is at worst sent more than changed.
class Region {
public:
    static constexpr size_t MAX_RECTS = 128;

    Region() = default;
    explicit Region(const Rect &rect) { Add(rect); }
    bool Empty() const { return rects_.empty(); }
    const std::vector<Rect> &Rects() const { return rects_; }
    void Clear() { rects_.clear(); }
    void Add(const Rect &rect);
    void Add(const Region &region);
    void Subtract(const Rect &rect);
    void Subtract(const Region &region);
    Region Intersect(const Rect &rect) const;
    Region Intersect(const Region &region) const;
    void Translate(int dx, int dy);
    Rect Bounds() const;
    int64_t Area() const;
    bool Contains(int x, int y) const;

private:
    std::vector<Rect> rects_;
};

} // namespace vnc
