#include "region.h"

#include "../apps/common/byte_scan.h"

#include <algorithm>
#include <queue>

namespace vorlix::engine {

namespace {

void SetBits(BYTE &byte, BYTE bits, bool set)
{
    byte = static_cast<BYTE>(set ? byte | bits : byte & ~bits);
}

LONGLONG Area(const Rect &rect)
{
    return static_cast<LONGLONG>(rect.Width()) * rect.Height();
}

Rect Bounds(const Rect &a, const Rect &b)
{
    Rect joined;
    joined.left = std::min(a.left, b.left);
    joined.top = std::min(a.top, b.top);
    joined.right = std::max(a.right, b.right);
    joined.bottom = std::max(a.bottom, b.bottom);
    return joined;
}

} // namespace

void BlockRuns(const BYTE *map, UINT32 columns, UINT32 rows, UINT32 pitch, std::vector<BlockRun> &runs)
{
    BlockRunsOfRows(map, columns, 0, rows, pitch, runs);
}

void BlockRunsOfRows(const BYTE *map, UINT32 columns, UINT32 firstRow, UINT32 endRow, UINT32 pitch,
                     std::vector<BlockRun> &runs)
{
    runs.clear();
    const size_t end = static_cast<size_t>(pitch) * endRow;
    for (size_t at = apps::NextSetByte(map, static_cast<size_t>(pitch) * firstRow, end); at < end;) {
        UINT32 row = static_cast<UINT32>(at / pitch);
        ForEachRowRun(map + static_cast<size_t>(row) * pitch, columns,
                      [&](UINT32 first, UINT32 last) { runs.push_back(BlockRun{row, first, last}); });
        at = apps::NextSetByte(map, static_cast<size_t>(row + 1) * pitch, end);
    }
}

void MarkRuns(BYTE *map, UINT32 pitch, const std::vector<BlockRun> &runs, bool set)
{
    for (const BlockRun &run : runs) {
        BYTE *line = map + static_cast<size_t>(run.row) * pitch;
        UINT32 column = run.first;
        for (; column < run.end && column % 8 != 0; ++column)
            SetBits(line[column / 8], static_cast<BYTE>(0x80 >> (column % 8)), set);
        for (; column + 8 <= run.end; column += 8)
            line[column / 8] = set ? 0xFF : 0;
        for (; column < run.end; ++column)
            SetBits(line[column / 8], static_cast<BYTE>(0x80 >> (column % 8)), set);
    }
}

void JoinBlocks(const BlockMap &map, Size image, std::vector<Rect> &rects)
{
    std::vector<BlockRun> runs;
    if (map.bits != nullptr)
        BlockRuns(map.bits, map.columns, map.rows, map.pitch, runs);
    RunJoiner().Join(runs, image, rects);
}

void RunJoiner::Emit(const Open &run, UINT32 endRow, Size image, std::vector<Rect> &rects)
{
    Rect rect;
    rect.left = static_cast<LONG>(run.first) * BLOCK_SIZE;
    rect.top = static_cast<LONG>(run.top) * BLOCK_SIZE;
    rect.right = std::min(static_cast<LONG>(run.end) * BLOCK_SIZE, image.width);
    rect.bottom = std::min(static_cast<LONG>(endRow) * BLOCK_SIZE, image.height);
    if (!rect.Empty())
        rects.push_back(rect);
}

void RunJoiner::Join(const std::vector<BlockRun> &runs, Size image, std::vector<Rect> &rects)
{
    rects.clear();
    open_.clear();
    UINT32 lastRow = 0;
    for (size_t i = 0; i < runs.size();) {
        const UINT32 row = runs[i].row;
        // A row with no run ends every open rectangle.
        if (!open_.empty() && row != lastRow + 1) {
            for (const Open &run : open_)
                Emit(run, lastRow + 1, image, rects);
            open_.clear();
        }
        next_.clear();
        // Both lists are in column order: a run of this row continues an
        // open rectangle with exactly its columns, else starts one.
        size_t above = 0;
        for (; i < runs.size() && runs[i].row == row; ++i) {
            Open run{runs[i].first, runs[i].end, row};
            while (above < open_.size() && open_[above].first < run.first)
                Emit(open_[above++], row, image, rects);
            if (above < open_.size() && open_[above].first == run.first && open_[above].end == run.end)
                run.top = open_[above++].top;
            next_.push_back(run);
        }
        while (above < open_.size())
            Emit(open_[above++], row, image, rects);
        open_.swap(next_);
        lastRow = row;
    }
    for (const Open &run : open_)
        Emit(run, lastRow + 1, image, rects);
}

bool BoundRegion(std::vector<Rect> &rects, unsigned limit)
{
    if (limit == 0 || rects.size() <= limit)
        return false;
    std::sort(rects.begin(), rects.end(), [](const Rect &a, const Rect &b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    // A list of live rectangles, and a queue of neighbouring pairs by the
    // pixels their join would add; a pair whose members changed since it
    // was queued is stale and skipped.
    size_t count = rects.size();
    std::vector<size_t> nextOf(count), previousOf(count);
    std::vector<unsigned> version(count, 0);
    std::vector<bool> live(count, true);
    for (size_t i = 0; i < count; ++i) {
        nextOf[i] = i + 1;
        previousOf[i] = i == 0 ? count : i - 1;
    }
    struct Pair {
        LONGLONG cost;
        size_t left, right;
        unsigned leftVersion, rightVersion;
        bool operator>(const Pair &other) const
        {
            return cost != other.cost ? cost > other.cost : left > other.left;
        }
    };
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> pairs;
    auto queue = [&](size_t left) {
        size_t right = nextOf[left];
        if (left >= count || right >= count)
            return;
        LONGLONG cost = Area(Bounds(rects[left], rects[right])) - Area(rects[left]) - Area(rects[right]);
        pairs.push(Pair{cost, left, right, version[left], version[right]});
    };
    for (size_t i = 0; i + 1 < count; ++i)
        queue(i);
    size_t remaining = count;
    while (remaining > limit && !pairs.empty()) {
        Pair pair = pairs.top();
        pairs.pop();
        if (!live[pair.left] || !live[pair.right] || version[pair.left] != pair.leftVersion ||
            version[pair.right] != pair.rightVersion || nextOf[pair.left] != pair.right)
            continue;
        rects[pair.left] = Bounds(rects[pair.left], rects[pair.right]);
        ++version[pair.left];
        live[pair.right] = false;
        nextOf[pair.left] = nextOf[pair.right];
        if (nextOf[pair.right] < count)
            previousOf[nextOf[pair.right]] = pair.left;
        --remaining;
        queue(pair.left);
        if (previousOf[pair.left] < count)
            queue(previousOf[pair.left]);
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (live[i])
            rects[kept++] = rects[i];
    rects.resize(kept);
    return true;
}

} // namespace vorlix::engine
