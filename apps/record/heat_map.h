// How often each 8x8 block changed during the run, written at the end as a
// PNG (the counts in colour over a dimmed copy of the last image) and as a
// text grid that scripts and tests can read.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "held_image.h"
#include "vorlix_host.h"

namespace apps::record {

class HeatMap {
public:
    static const int BLOCK = 8;

    void Reset(UINT32 columns, UINT32 rows);
    // The blocks the host library's map marks, counted in the map when
    // `count`; returns their number.
    unsigned CountMarked(const vorlix::BlockMap &map, bool count) { return CountMarked(map, count, 0, map.rows); }
    // The same over the block rows [firstRow, endRow) of the map, which
    // hold every block it marks.
    unsigned CountMarked(const vorlix::BlockMap &map, bool count, UINT32 firstRow, UINT32 endRow);
    // The same for block-aligned rectangles that do not overlap.
    unsigned CountRuns(const std::vector<RECT> &runs, bool count);
    void Count(UINT32 column, UINT32 row)
    {
        if (column < columns_ && row < rows_)
            ++counts_[row * columns_ + column];
    }
    unsigned Max() const;
    // The busiest block; false when nothing changed.
    bool Busiest(UINT32 &column, UINT32 &row) const;
    // Each block's count, row by row.
    const std::vector<unsigned> &Counts() const { return counts_; }
    UINT32 Columns() const { return columns_; }
    UINT32 Rows() const { return rows_; }

    // heatmap.png and heatmap.txt in folder.
    bool Write(const std::string &folder, const HeldImage &image, std::string &error) const;

private:
    UINT32 columns_ = 0, rows_ = 0;
    std::vector<unsigned> counts_;
};

} // namespace apps::record
