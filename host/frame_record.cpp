#include "frame_record.h"

namespace vorlix::engine {

void FrameRecord::Retire()
{
    FrameShelf *shelf = shelf_;
    if (shelf == nullptr) {
        delete this;
        return;
    }
    Clear();
    shelf_ = nullptr;
    if (!shelf->Keep(this))
        delete this;
    // Last: the shelf may go with this reference, and a kept record with it.
    shelf->Release();
}

void FrameRecord::Clear()
{
    Show(nullptr, Point());
    vorlix::detail::ResetKeepingStorage(static_cast<FrameFields &>(*this), moves, updated, blocks,
                                        pointer.shape.pixels, pointer.shape.inverts);
    references_ = 1;
}

FrameRecord *FrameShelf::Take()
{
    FrameRecord *record =
        static_cast<FrameRecord *>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(&kept_), nullptr));
    if (record == nullptr)
        record = new FrameRecord;
    record->shelf_ = this;
    AddRef();
    return record;
}

bool FrameShelf::Keep(FrameRecord *record)
{
    return InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile *>(&kept_), record, nullptr) == nullptr;
}

FrameShelf::~FrameShelf()
{
    delete kept_;
}

} // namespace vorlix::engine
