// A frame as a host holds it: everything it says, owned by it, and a hold
// on the pool image it shows, so that nothing changes until the last
// Release (which may come after its capturer closed).
#pragma once

#include <windows.h>

#include <vector>

#include "engine_types.h"
#include "frame_pool.h"

namespace vorlix::engine {

class FrameRecord {
public:
    FrameRecord() = default;
    FrameRecord(const FrameRecord &) = delete;
    FrameRecord &operator=(const FrameRecord &) = delete;

    void AddRef() { InterlockedIncrement(&references_); }
    void Release()
    {
        if (InterlockedDecrement(&references_) == 0)
            delete this;
    }
    // Takes a reference the caller made.
    void Show(PoolImage *image, Point origin)
    {
        if (image_ != nullptr)
            image_->Release();
        image_ = image;
        this->origin = origin;
    }
    const PoolImage *Image() const { return image_; }

    FrameKind kind = FrameKind::None;
    Point origin;
    std::vector<Move> moves;
    std::vector<Rect> updated;
    bool merged = false;
    std::vector<BYTE> blocks;
    UINT32 columns = 0, rows = 0, pitch = 0;
    bool full = false;
    bool sizeChanged = false;
    uint64_t counter = 0;
    LONGLONG timestamp = 0, ticksPerSecond = 0;
    unsigned coalesced = 0;
    MovieFrame movie;
    Pointer pointer;

private:
    ~FrameRecord()
    {
        if (image_ != nullptr)
            image_->Release();
    }
    volatile LONG references_ = 1;
    PoolImage *image_ = nullptr;
};

} // namespace vorlix::engine
