// The updated region of a frame: changed 8x8 blocks joined into rectangles,
// and a bound on their number.
#pragma once

#include <string.h>
#include <stdint.h>

#include <vector>

#include "engine_types.h"

namespace vorlix::engine {

const LONG BLOCK_SIZE = 8;

// The first column at or after from, before columns, whose bit in a block
// map row (bit 7 of byte 0 first) is set (or clear, with set false);
// columns when there is none. Eight bytes all empty (or all full) are
// passed over at once: most of a map is empty, most of a run full.
inline UINT32 NextColumn(const BYTE *line, UINT32 from, UINT32 columns, bool set)
{
    const UINT32 bytes = (columns + 7) / 8;
    const uint64_t passed = set ? 0 : ~uint64_t(0);
    while (from < columns) {
        UINT32 at = from / 8;
        if (from % 8 == 0 && at + 8 <= bytes) {
            uint64_t eight;
            memcpy(&eight, line + at, 8);
            if (eight == passed) {
                from += 64;
                continue;
            }
        }
        unsigned byte = set ? line[at] : static_cast<BYTE>(~line[at]);
        byte &= 0xFFu >> (from % 8);
        if (byte != 0) {
            UINT32 found = at * 8 + static_cast<UINT32>(__builtin_clz(byte) - 24);
            return found < columns ? found : columns;
        }
        from = (at + 1) * 8;
    }
    return columns;
}

// Calls run(first, end) for each run of set bits of one block map row, left
// to right: columns [first, end).
template <typename Run> void ForEachRowRun(const BYTE *line, UINT32 columns, Run run)
{
    for (UINT32 column = NextColumn(line, 0, columns, true); column < columns;) {
        UINT32 end = NextColumn(line, column, columns, false);
        run(column, end);
        column = NextColumn(line, end, columns, true);
    }
}

// One run of set bits in a row of a block map: columns [first, end).
struct BlockRun {
    UINT32 row, first, end;
};

// The runs of set bits of map, row by row, left to right. Rows of no set
// bit are passed over eight bytes at a time across the whole map, so that
// a small change costs little more than a scan of the map's bytes.
void BlockRuns(const BYTE *map, UINT32 columns, UINT32 rows, UINT32 pitch, std::vector<BlockRun> &runs);
// The same over the rows [firstRow, endRow) of the map only.
void BlockRunsOfRows(const BYTE *map, UINT32 columns, UINT32 firstRow, UINT32 endRow, UINT32 pitch,
                     std::vector<BlockRun> &runs);

// Sets (set true) or clears the bits of runs in a map of rows pitch bytes apart.
void MarkRuns(BYTE *map, UINT32 pitch, const std::vector<BlockRun> &runs, bool set);

// Joins the set bits of map into rectangles of image pixels, clipped to the
// image: runs of a row become one rectangle each, and a run continues the
// rectangle above it when that one spans exactly the same columns. The
// rectangles do not overlap and cover exactly the changed blocks.
void JoinBlocks(const BlockMap &map, Size image, std::vector<Rect> &rects);

// The same from a map's runs as BlockRuns gives them, keeping its lists
// from call to call, so that a frame allocates none of them.
class RunJoiner {
public:
    void Join(const std::vector<BlockRun> &runs, Size image, std::vector<Rect> &rects);

private:
    struct Open {
        UINT32 first, end; // block columns, end exclusive
        UINT32 top;        // block row where the rectangle began
    };
    static void Emit(const Open &run, UINT32 endRow, Size image, std::vector<Rect> &rects);
    std::vector<Open> open_, next_;
};

// Merges neighbouring rectangles (in top-then-left order), each time the
// pair whose joined bounds add the fewest pixels, until at most limit are
// left; every pixel covered before stays covered. limit 0: no bound.
// Returns true when it merged anything.
bool BoundRegion(std::vector<Rect> &rects, unsigned limit);

} // namespace vorlix::engine
