// A frame as a host holds it: everything it says, owned by it, and a hold
// on the pool image it shows, so that nothing changes until the last
// Release (which may come after its capturer closed).
#pragma once

#include <windows.h>

#include <vector>

#include "engine_types.h"
#include "frame_pool.h"

namespace vorlix::engine {

// What a frame says.
struct FrameFields {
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
};

class FrameShelf;

class FrameRecord : public FrameFields {
public:
    FrameRecord() = default;
    FrameRecord(const FrameRecord &) = delete;
    FrameRecord &operator=(const FrameRecord &) = delete;

    void AddRef() { InterlockedIncrement(&references_); }
    void Release()
    {
        if (InterlockedDecrement(&references_) == 0)
            Retire();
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

private:
    friend class FrameShelf;
    ~FrameRecord()
    {
        if (image_ != nullptr)
            image_->Release();
    }
    // After the last Release: kept on its shelf for the next frame, or gone.
    void Retire();
    // Every field as in a new record, the lists keeping their storage.
    void Clear();

    volatile LONG references_ = 1;
    PoolImage *image_ = nullptr;
    FrameShelf *shelf_ = nullptr; // held while the record is a host's
};

// Keeps one released record of a capturer's for its next frame: a frame of
// a small change then allocates neither a record nor its lists. Held by the
// capturer and by each of its records a host holds; records are released on
// any thread.
class FrameShelf {
public:
    FrameShelf() = default;
    FrameShelf(const FrameShelf &) = delete;
    FrameShelf &operator=(const FrameShelf &) = delete;

    void AddRef() { InterlockedIncrement(&references_); }
    void Release()
    {
        if (InterlockedDecrement(&references_) == 0)
            delete this;
    }
    // The kept record or a new one, with one reference, for the caller.
    FrameRecord *Take();
    // false when a record is kept already.
    bool Keep(FrameRecord *record);

private:
    ~FrameShelf();
    volatile LONG references_ = 1;
    FrameRecord *volatile kept_ = nullptr;
};

} // namespace vorlix::engine
