#include "update_tracker.h"

namespace vnc {

void UpdateTracker::AddChanged(const Region &region)
{
    // Painted after the copies, so a copy need not be cut by it.
    changed_.Add(region);
}

Region UpdateTracker::AddCopy(const Rect &dest, int dx, int dy)
{
    // Two copies in one update would have to be ordered against each other;
    // an earlier one becomes plain change instead.
    CopiesToChanged();
    Region copy(dest);
    Region sourceMissing = changed_;
    sourceMissing.Translate(dx, dy);
    copy.Subtract(sourceMissing);
    changed_.Subtract(copy);
    copied_ = copy;
    dx_ = dx;
    dy_ = dy;
    return copy;
}

void UpdateTracker::CopiesToChanged()
{
    if (copied_.Empty())
        return;
    changed_.Add(copied_);
    copied_.Clear();
}

void UpdateTracker::Clip(const Rect &screen)
{
    changed_ = changed_.Intersect(screen);
    copied_ = copied_.Intersect(screen);
}

void UpdateTracker::Clear()
{
    changed_.Clear();
    copied_.Clear();
}

} // namespace vnc
