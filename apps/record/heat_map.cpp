#include "heat_map.h"

#include "../common/byte_scan.h"
#include "../common/text_file.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "png_output.h"

namespace apps::record {

namespace {

// Blue through cyan, green and yellow to red, for t from 0 to 1.
void Ramp(double t, BYTE rgb[3])
{
    static const double stops[][3] = {{40, 60, 255}, {0, 220, 255}, {40, 230, 60}, {255, 230, 0}, {255, 30, 20}};
    const int last = sizeof(stops) / sizeof(stops[0]) - 1;
    double position = t * last;
    int index = static_cast<int>(position);
    if (index >= last)
        index = last - 1;
    double f = position - index;
    for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<BYTE>(stops[index][i] + (stops[index + 1][i] - stops[index][i]) * f + 0.5);
}

} // namespace

void HeatMap::Reset(UINT32 columns, UINT32 rows)
{
    columns_ = columns;
    rows_ = rows;
    counts_.assign(static_cast<size_t>(columns) * rows, 0);
}

// Unmarked bytes are passed over many at a time: a small change costs a
// quick scan of the map's bytes, not a test of every block.
unsigned HeatMap::CountMarked(const vorlix::BlockMap &map, bool count, UINT32 firstRow, UINT32 endRow)
{
    unsigned marked = 0;
    const size_t bytes = static_cast<size_t>(map.pitch) * std::min(endRow, map.rows);
    for (size_t at = NextSetByte(map.bits, static_cast<size_t>(map.pitch) * firstRow, bytes); at < bytes;
         at = NextSetByte(map.bits, at + 1, bytes)) {
        const BYTE byte = map.bits[at];
        const UINT32 row = static_cast<UINT32>(at / map.pitch), first = static_cast<UINT32>(at % map.pitch) * 8;
        for (UINT32 column = first; column < first + 8 && column < map.columns; ++column) {
            if (!(byte & (0x80 >> (column - first))))
                continue;
            ++marked;
            if (count)
                Count(column, row);
        }
    }
    return marked;
}

unsigned HeatMap::CountRuns(const std::vector<RECT> &runs, bool count)
{
    unsigned blocks = 0;
    for (const RECT &run : runs)
        for (LONG row = run.top / BLOCK; row < (run.bottom + BLOCK - 1) / BLOCK; ++row)
            for (LONG column = run.left / BLOCK; column < (run.right + BLOCK - 1) / BLOCK; ++column) {
                ++blocks;
                if (count)
                    Count(column, row);
            }
    return blocks;
}

unsigned HeatMap::Max() const
{
    unsigned most = 0;
    for (unsigned count : counts_)
        most = count > most ? count : most;
    return most;
}

bool HeatMap::Busiest(UINT32 &column, UINT32 &row) const
{
    unsigned most = 0;
    for (size_t i = 0; i < counts_.size(); ++i)
        if (counts_[i] > most) {
            most = counts_[i];
            column = static_cast<UINT32>(i % columns_);
            row = static_cast<UINT32>(i / columns_);
        }
    return most > 0;
}

bool HeatMap::Write(const std::string &folder, const HeldImage &image, std::string &error) const
{
    std::string text = "# changes per 8x8 block, one line per block row; the whole frames asked for\n"
                       "# after an enable or a repair are not counted\n";
    char line[64];
    snprintf(line, sizeof(line), "columns %u rows %u max %u\n", columns_, rows_, Max());
    text += line;
    for (UINT32 row = 0; row < rows_; ++row)
        for (UINT32 column = 0; column < columns_; ++column) {
            snprintf(line, sizeof(line), "%u%c", counts_[row * columns_ + column], column + 1 < columns_ ? ' ' : '\n');
            text += line;
        }
    if (!WriteTextFile(folder + "\\heatmap.txt", text, error))
        return false;

    int width = image.Width(), height = image.Height();
    if (width <= 0 || height <= 0)
        return true;
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 3), rgb(static_cast<size_t>(width) * 3);
    // A logarithmic scale, so that blocks that changed once still show
    // beside a clock that changed on every frame.
    double scale = log(1.0 + Max());
    for (int y = 0; y < height; ++y) {
        image.RgbLine(y, rgb.data());
        for (int x = 0; x < width; ++x) {
            const BYTE *source = &rgb[3 * x];
            BYTE *out = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            BYTE grey = static_cast<BYTE>((source[0] * 30 + source[1] * 59 + source[2] * 11) / 100 * 35 / 100);
            UINT32 column = x / BLOCK, row = y / BLOCK;
            unsigned count = column < columns_ && row < rows_ ? counts_[row * columns_ + column] : 0;
            if (count == 0 || scale <= 0) {
                out[0] = out[1] = out[2] = grey;
                continue;
            }
            BYTE heat[3];
            Ramp(log(1.0 + count) / scale, heat);
            for (int i = 0; i < 3; ++i)
                out[i] = static_cast<BYTE>((heat[i] * 3 + grey) / 4);
        }
    }
    return WriteRgbPng(folder + "\\heatmap.png", width, height, pixels.data(), width * 3, error);
}

} // namespace apps::record
