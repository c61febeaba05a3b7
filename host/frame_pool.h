// Frames a host may keep: each frame holds an image of a small pool, and an
// image stays as it is while any frame holds it. The pool keeps its images
// current by copying only the blocks that changed since each was last used.
#pragma once

#include <stdint.h>
#include <windows.h>

#include <vector>

#include "engine_types.h"
#include "region.h"

namespace vorlix::engine {

// Held by the pool and by each frame showing it; freed by the last Release,
// which may come after the pool is gone.
class PoolImage {
public:
    PoolImage(Size size, PixelFormat format);
    void AddRef() { InterlockedIncrement(&references_); }
    void Release();
    // Only the pool holds it: no frame can take it again, so it may be written.
    bool Free() const { return InterlockedCompareExchange(const_cast<LONG *>(&references_), 0, 0) == 1; }

    BYTE *Row(LONG y) { return pixels_.data() + static_cast<size_t>(y) * pitch_; }
    const BYTE *Row(LONG y) const { return pixels_.data() + static_cast<size_t>(y) * pitch_; }
    const BYTE *Pixels() const { return pixels_.data(); }
    LONG Pitch() const { return pitch_; }
    Size ImageSize() const { return size_; }
    PixelFormat Format() const { return format_; }
    bool Fits(Size size, PixelFormat format) const
    {
        return size.width == size_.width && size.height == size_.height && format == format_;
    }

    // Blocks changed since this image was written last; everything while
    // allStale. Only the runs of each frame are marked in it and cleared
    // from it, so a small change touches a few of its bytes.
    std::vector<BYTE> stale;
    bool allStale = true;
    // The block rows [staleTop, staleEnd) hold every block set in stale
    // (none when equal), so that a small change scans a few rows of it.
    UINT32 staleTop = 0, staleEnd = 0;
    // Names these pixels: a new one every time the pool writes the image,
    // none shared by two writes of any pool in the process, so that what
    // is kept of an image's pixels (move detection's hashes) can tell
    // whether it is still theirs. Zero before the first write.
    uint64_t version = 0;

private:
    ~PoolImage() = default;
    volatile LONG references_ = 1;
    Size size_;
    PixelFormat format_;
    LONG pitch_;
    std::vector<BYTE> pixels_;
};

// The driver's (or the DLL's) 24-bit image and its block geometry.
struct SourceImage {
    const BYTE *pixels = nullptr;
    LONG pitch = 0;
    Size size;
    UINT32 columns = 0, rows = 0, mapPitch = 0;
};

class FramePool {
public:
    FramePool();
    ~FramePool() { Reset(0, PixelFormat::Rgb24); }
    // Drops the pool's hold on every image (frames keep theirs) and takes
    // the new capacity and format. keepPrevious: the last frame's image is
    // read after the next Take (move detection), so it is written only when
    // no other image is free.
    void Reset(unsigned capacity, PixelFormat format, bool keepPrevious = true);
    // An image can be written for a frame without waiting.
    bool CanTake() const;
    // Brings a free image current with source, where changed (NULL: every
    // block) says what changed since the last frame; returns it with a
    // reference for the caller, or NULL when every image is held. The image
    // of the frame before stays Previous() until the next call.
    PoolImage *Take(const SourceImage &source, const BYTE *changed);
    // The image of the last frame but one, when it is still intact and of
    // the same geometry as the last; else NULL.
    const PoolImage *Previous() const { return previous_; }
    PoolImage *Latest() const { return latest_; }
    // The runs of the changed map of the last Take (none after a whole one).
    const std::vector<BlockRun> &ChangedRuns() const { return changedRuns_; }

private:
    PoolImage *Choose(Size size);

    uint64_t id_; // the top half of each version the pool gives
    uint64_t writes_ = 0;

    unsigned capacity_ = 0;
    PixelFormat format_ = PixelFormat::Rgb24;
    bool keepPrevious_ = true;
    std::vector<PoolImage *> images_;
    PoolImage *latest_ = nullptr;
    const PoolImage *previous_ = nullptr;
    // Kept from Take to Take, so that a frame allocates none.
    std::vector<BlockRun> changedRuns_, earlierRuns_;
};

} // namespace vorlix::engine
