// How often each 8x8 block changed during the run, written at the end as a
// PNG (the counts in colour over a dimmed copy of the last image) and as a
// text grid that scripts and tests can read.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host_image.h"

class HeatMap {
public:
    void Reset(UINT32 columns, UINT32 rows);
    void Count(UINT32 column, UINT32 row)
    {
        if (column < columns_ && row < rows_)
            ++counts_[row * columns_ + column];
    }
    unsigned Max() const;
    // The busiest block; false when nothing changed.
    bool Busiest(UINT32 &column, UINT32 &row) const;
    UINT32 Columns() const { return columns_; }
    UINT32 Rows() const { return rows_; }

    // heatmap.png and heatmap.txt in folder.
    bool Write(const std::string &folder, const HostImage &image, std::string &error) const;

private:
    UINT32 columns_ = 0, rows_ = 0;
    std::vector<unsigned> counts_;
};
