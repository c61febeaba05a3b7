// What one viewer lacks since its last update: a changed region, and at most
// one pending copy (content moved by dx, dy) that the viewer can do itself.
// Nothing is queued per frame: later changes merge into the same region.
#pragma once

#include "region.h"

namespace vnc {

class UpdateTracker {
public:
    void AddChanged(const Region &region);
    void AddChanged(const Rect &rect) { AddChanged(Region(rect)); }
    // The content of dest moved there from dest shifted back by (dx, dy).
    // The part whose source the viewer does not have stays changed; returns
    // the part that will be copied.
    Region AddCopy(const Rect &dest, int dx, int dy);
    // A viewer that cannot copy gets the copy's area as changed.
    void CopiesToChanged();
    void Clip(const Rect &screen);
    void Clear();

    bool Empty() const { return changed_.Empty() && copied_.Empty(); }
    const Region &Changed() const { return changed_; }
    const Region &Copied() const { return copied_; }
    int CopyDx() const { return dx_; }
    int CopyDy() const { return dy_; }

private:
    Region changed_, copied_;
    int dx_ = 0, dy_ = 0;
};

} // namespace vnc
