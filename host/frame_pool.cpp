#include "frame_pool.h"

#include <string.h>

#include <algorithm>

#include "pixel_convert.h"
#include "region.h"

namespace vorlix::engine {

namespace {

// Lines start on 16 bytes, so that the SIMD passes over them run aligned.
LONG PitchOf(Size size, PixelFormat format)
{
    return (size.width * BytesPerPixel(format) + 15) & ~15;
}

// The pixels of a run of blocks, clipped to the image: x, width, lines.
struct RunPixels {
    LONG x, width, top, bottom;
};

RunPixels PixelsOf(const BlockRun &run, Size size)
{
    RunPixels pixels;
    pixels.x = static_cast<LONG>(run.first) * BLOCK_SIZE;
    pixels.width = std::min<LONG>(static_cast<LONG>(run.end) * BLOCK_SIZE, size.width) - pixels.x;
    pixels.top = static_cast<LONG>(run.row) * BLOCK_SIZE;
    pixels.bottom = std::min<LONG>(pixels.top + BLOCK_SIZE, size.height);
    return pixels;
}

// Writes each line of each run: line(target, y, x, width).
template <typename Line> void ForEachRunLine(const std::vector<BlockRun> &runs, PoolImage &image, Line line)
{
    for (const BlockRun &run : runs) {
        RunPixels at = PixelsOf(run, image.ImageSize());
        for (LONG y = at.top; at.width > 0 && y < at.bottom; ++y)
            line(image.Row(y) + at.x * BytesPerPixel(image.Format()), y, at.x, at.width);
    }
}

// A run's lines in one call: a small change's runs are a few blocks wide.
void ConvertRuns(const std::vector<BlockRun> &runs, const SourceImage &source, PoolImage &image)
{
    for (const BlockRun &run : runs) {
        RunPixels at = PixelsOf(run, image.ImageSize());
        if (at.width > 0 && at.bottom > at.top)
            ConvertLines(image.Format(), image.Row(at.top) + at.x * BytesPerPixel(image.Format()), image.Pitch(),
                         source.pixels + at.top * source.pitch + at.x * 3, source.pitch,
                         static_cast<unsigned>(at.width), static_cast<unsigned>(at.bottom - at.top));
    }
}

void CopyRuns(const std::vector<BlockRun> &runs, const PoolImage &from, PoolImage &image)
{
    LONG bytes = BytesPerPixel(image.Format());
    ForEachRunLine(runs, image, [&](BYTE *target, LONG y, LONG x, LONG width) {
        memcpy(target, from.Row(y) + x * bytes, static_cast<size_t>(width) * bytes);
    });
}

void ConvertWhole(const SourceImage &source, PoolImage &image)
{
    Size size = image.ImageSize();
    ConvertLines(image.Format(), image.Row(0), image.Pitch(), source.pixels, source.pitch,
                 static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
}

} // namespace

PoolImage::PoolImage(Size size, PixelFormat format)
    : size_(size), format_(format), pitch_(PitchOf(size, format)),
      pixels_(static_cast<size_t>(pitch_) * size.height, 0)
{
}

void PoolImage::Release()
{
    if (InterlockedDecrement(&references_) == 0)
        delete this;
}

FramePool::FramePool()
{
    static volatile LONG pools = 0;
    id_ = static_cast<uint64_t>(static_cast<ULONG>(InterlockedIncrement(&pools))) << 32;
}

void FramePool::Reset(unsigned capacity, PixelFormat format, bool keepPrevious)
{
    keepPrevious_ = keepPrevious;
    for (PoolImage *image : images_)
        image->Release();
    images_.clear();
    latest_ = nullptr;
    previous_ = nullptr;
    capacity_ = capacity;
    format_ = format;
}

bool FramePool::CanTake() const
{
    if (images_.size() < capacity_)
        return true;
    for (PoolImage *image : images_)
        if (image->Free())
            return true;
    return false;
}

// A free image other than the last frame's, which the move detection reads;
// that one only when no other is free; a new one while the pool has room.
// Without move detection the last frame's image comes first when it is
// free: only this frame's blocks are stale in it, and its lines under them
// are still in the processor's caches.
PoolImage *FramePool::Choose(Size size)
{
    PoolImage *chosen = nullptr;
    if (!keepPrevious_ && latest_ != nullptr && latest_->Free())
        chosen = latest_;
    for (PoolImage *image : images_)
        if (chosen == nullptr && image != latest_ && image->Free()) {
            chosen = image;
            break;
        }
    if (chosen == nullptr && images_.size() < capacity_) {
        images_.push_back(new PoolImage(size, format_));
        chosen = images_.back();
    }
    if (chosen == nullptr && latest_ != nullptr && latest_->Free())
        chosen = latest_;
    if (chosen == nullptr)
        return nullptr;
    if (!chosen->Fits(size, format_)) {
        for (PoolImage *&slot : images_)
            if (slot == chosen) {
                if (chosen == latest_)
                    latest_ = nullptr;
                slot = new PoolImage(size, format_);
                chosen->Release();
                chosen = slot;
                break;
            }
    }
    return chosen;
}

PoolImage *FramePool::Take(const SourceImage &source, const BYTE *changed)
{
    PoolImage *image = Choose(source.size);
    if (image == nullptr)
        return nullptr;
    size_t mapBytes = static_cast<size_t>(source.mapPitch) * source.rows;
    bool latestFits = latest_ != nullptr && latest_ != image && latest_->Fits(source.size, format_);
    image->version = id_ | ++writes_;
    changedRuns_.clear();
    if (changed != nullptr)
        BlockRuns(changed, source.columns, source.rows, source.mapPitch, changedRuns_);
    if (changed == nullptr || image->allStale || image->stale.size() != mapBytes) {
        ConvertWhole(source, *image);
        image->stale.assign(mapBytes, 0);
    } else {
        // Blocks that changed in earlier frames are current in the last
        // frame's image, in this format already; those of this frame come
        // from the source. Clearing both from stale leaves it empty.
        if (image->staleEnd > image->staleTop) {
            MarkRuns(image->stale.data(), source.mapPitch, changedRuns_, false);
            BlockRunsOfRows(image->stale.data(), source.columns, image->staleTop, image->staleEnd, source.mapPitch,
                            earlierRuns_);
            if (latestFits)
                CopyRuns(earlierRuns_, *latest_, *image);
            else
                ConvertRuns(earlierRuns_, source, *image);
            MarkRuns(image->stale.data(), source.mapPitch, earlierRuns_, false);
        }
        ConvertRuns(changedRuns_, source, *image);
    }
    for (PoolImage *other : images_) {
        if (other == image)
            continue;
        if (changed == nullptr || other->stale.size() != mapBytes) {
            other->allStale = true;
            other->stale.assign(mapBytes, 0);
            other->staleTop = other->staleEnd = 0;
        } else if (!changedRuns_.empty()) {
            MarkRuns(other->stale.data(), source.mapPitch, changedRuns_, true);
            UINT32 top = changedRuns_.front().row, end = changedRuns_.back().row + 1;
            bool none = other->staleEnd <= other->staleTop;
            other->staleTop = none ? top : std::min(other->staleTop, top);
            other->staleEnd = none ? end : std::max(other->staleEnd, end);
        }
    }
    image->allStale = false;
    image->staleTop = image->staleEnd = 0;
    previous_ = latestFits ? latest_ : nullptr;
    latest_ = image;
    image->AddRef();
    return image;
}

} // namespace vorlix::engine
