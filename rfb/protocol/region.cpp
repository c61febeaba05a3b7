#include "region.h"

#include <algorithm>

namespace vnc {

Rect Rect::Intersect(const Rect &o) const
{
    Rect r(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom));
    return r.Empty() ? Rect() : r;
}

bool Rect::Contains(const Rect &o) const
{
    return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
}

namespace {

// Appends what of a lies outside b: up to four pieces, bands above and below
// b and the parts left and right of it between them.
void AppendDifference(const Rect &a, const Rect &b, std::vector<Rect> &out)
{
    Rect cut = a.Intersect(b);
    if (cut.Empty()) {
        out.push_back(a);
        return;
    }
    if (a.top < cut.top)
        out.push_back(Rect(a.left, a.top, a.right, cut.top));
    if (cut.bottom < a.bottom)
        out.push_back(Rect(a.left, cut.bottom, a.right, a.bottom));
    if (a.left < cut.left)
        out.push_back(Rect(a.left, cut.top, cut.left, cut.bottom));
    if (cut.right < a.right)
        out.push_back(Rect(cut.right, cut.top, a.right, cut.bottom));
}

} // namespace

void Region::Add(const Rect &rect)
{
    if (rect.Empty())
        return;
    std::vector<Rect> pieces{rect}, next;
    for (const Rect &have : rects_) {
        next.clear();
        for (const Rect &piece : pieces)
            AppendDifference(piece, have, next);
        pieces.swap(next);
        if (pieces.empty())
            return;
    }
    rects_.insert(rects_.end(), pieces.begin(), pieces.end());
    if (rects_.size() > MAX_RECTS) {
        Rect bounds = Bounds();
        rects_.assign(1, bounds);
    }
}

void Region::Add(const Region &region)
{
    for (const Rect &rect : region.rects_)
        Add(rect);
}

void Region::Subtract(const Rect &rect)
{
    if (rect.Empty() || rects_.empty())
        return;
    std::vector<Rect> out;
    for (const Rect &have : rects_)
        AppendDifference(have, rect, out);
    // Kept exact (no merging): a copied area is derived by subtraction, and
    // a copy must never cover a pixel it does not own.
    rects_.swap(out);
}

void Region::Subtract(const Region &region)
{
    for (const Rect &rect : region.rects_)
        Subtract(rect);
}

Region Region::Intersect(const Rect &rect) const
{
    Region out;
    for (const Rect &have : rects_) {
        Rect cut = have.Intersect(rect);
        if (!cut.Empty())
            out.rects_.push_back(cut);
    }
    return out;
}

Region Region::Intersect(const Region &region) const
{
    Region out;
    for (const Rect &rect : region.rects_)
        out.Add(Intersect(rect));
    return out;
}

void Region::Translate(int dx, int dy)
{
    for (Rect &rect : rects_)
        rect = rect.Translated(dx, dy);
}

Rect Region::Bounds() const
{
    if (rects_.empty())
        return Rect();
    Rect b = rects_[0];
    for (const Rect &r : rects_) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

int64_t Region::Area() const
{
    int64_t area = 0;
    for (const Rect &r : rects_)
        area += r.Area();
    return area;
}

bool Region::Contains(int x, int y) const
{
    for (const Rect &r : rects_)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return true;
    return false;
}

} // namespace vnc
