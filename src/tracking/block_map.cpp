// Marking and testing the blocks of the driver's block map under a rectangle.
#include "../instance/capture_instance.h"

namespace {

// Block columns and rows under a rectangle, both ends inclusive. The shifts
// are arithmetic, so an empty rectangle such as (3, 3, 3, 3) still covers the
// block it lies in while (16, 16, 16, 16) covers none.
struct BlockSpan {
    LONG firstColumn, lastColumn, firstRow, lastRow;
    explicit BlockSpan(const RECT &rect)
        : firstColumn(rect.left >> 3), lastColumn((rect.right - 1) >> 3), firstRow(rect.top >> 3),
          lastRow((rect.bottom - 1) >> 3)
    {
    }
};

BYTE ColumnMask(LONG column)
{
    return static_cast<BYTE>(0x80 >> (column & 7));
}

} // namespace

void CaptureInstance::MarkBlocks(const RECT &rect)
{
    MarkBlocksIn(reinterpret_cast<BYTE *>(handshake.blockMap), rect);
}

// The shared map, or a map of its layout.
void CaptureInstance::MarkBlocksIn(BYTE *map, const RECT &rect) const
{
    BlockSpan span(rect);
    for (LONG row = span.firstRow; row <= span.lastRow; ++row) {
        BYTE *line = map + row * static_cast<LONG>(handshake.mapPitch);
        for (LONG column = span.firstColumn; column <= span.lastColumn; ++column) {
            // The driver sets bits in the same bytes at any moment; a locked
            // OR keeps its bit where a read-modify-write could lose it.
            __atomic_fetch_or(line + (column >> 3), ColumnMask(column), __ATOMIC_RELAXED);
        }
    }
}

BOOL CaptureInstance::AnyBlockDirty(const RECT &rect) const
{
    const volatile BYTE *map = reinterpret_cast<const volatile BYTE *>(handshake.blockMap);
    BlockSpan span(rect);
    for (LONG row = span.firstRow; row <= span.lastRow; ++row) {
        const volatile BYTE *line = map + row * static_cast<LONG>(handshake.mapPitch);
        for (LONG column = span.firstColumn; column <= span.lastColumn; ++column) {
            if (line[column >> 3] & ColumnMask(column))
                return 1;
        }
    }
    return 0;
}
