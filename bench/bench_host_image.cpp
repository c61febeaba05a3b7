// The host's side of a change: vorlix-record's own copy of the image brought
// up to date from the library's image for the marked blocks, against memcpy
// of the same lines, for a whole image marked, a typical change and the
// worst pattern (every other block).
#include <string.h>

#include <functional>
#include <vector>

#include "bench_support.h"
#include "host_image.h"

namespace {

using namespace bench;
using namespace apps::record;

const UINT32 WIDTH = 1920, HEIGHT = 1080, PITCH = WIDTH * 3;
const UINT32 COLUMNS = WIDTH / 8, ROWS = HEIGHT / 8, MAP_PITCH = (COLUMNS + 31) / 32 * 4;

struct Marks {
    const char *name;
    std::vector<BYTE> map;
};

std::vector<BYTE> MapOf(const std::function<bool(UINT32, UINT32)> &marked)
{
    std::vector<BYTE> map(MAP_PITCH * ROWS, 0);
    for (UINT32 row = 0; row < ROWS; ++row)
        for (UINT32 column = 0; column < COLUMNS; ++column)
            if (marked(column, row))
                map[row * MAP_PITCH + column / 8] |= static_cast<BYTE>(0x80 >> (column % 8));
    return map;
}

volatile unsigned sink;

} // namespace

int main()
{
    PrintHeader("bench_host_image: the host's image update (vorlix-record) from the library's image");
    std::vector<BYTE> library(static_cast<size_t>(PITCH) * HEIGHT), target(library.size());
    for (size_t i = 0; i < library.size(); ++i)
        library[i] = static_cast<BYTE>(i * 7 + (i >> 12));
    SurfaceInfo surface = {};
    surface.surfaceWidth = WIDTH;
    surface.surfaceHeight = HEIGHT;
    surface.surfacePitch = PITCH;
    surface.blockColumns = COLUMNS;
    surface.blockRows = ROWS;
    surface.mapPitch = MAP_PITCH;
    surface.pixels = library.data();
    HostImage image;
    image.Reset(surface);

    // A 400 x 300 window and a caret, as in the shadow refresh's typical change.
    auto inWindow = [](UINT32 column, UINT32 row) {
        return (column >= 757 / 8 && column <= 1156 / 8 && row >= 389 / 8 && row <= 688 / 8) ||
               (column == 1203 / 8 && row >= 611 / 8 && row <= 626 / 8);
    };
    const Marks patterns[] = {
        {"every block", MapOf([](UINT32, UINT32) { return true; })},
        {"a 400x300 window and a caret", MapOf(inWindow)},
        {"every other block (checkerboard)", MapOf([](UINT32 column, UINT32 row) { return (column + row) % 2 == 0; })},
    };
    Table table("Host image update, 1920 x 1080, from the library's image for the marked blocks");
    int goals = 0;
    Plan plan;
    plan.warmup = 3;
    plan.samples = 41;
    for (const Marks &marks : patterns) {
        const bool whole = &marks == &patterns[0];
        // memcpy of exactly the marked pixels' lines: each run of marked
        // blocks of a block row, line by line.
        struct Span {
            size_t offset, bytes;
        };
        std::vector<Span> spans;
        size_t blocks = 0;
        for (UINT32 row = 0; row < ROWS; ++row)
            for (UINT32 column = 0; column < COLUMNS;) {
                auto set = [&](UINT32 c) { return (marks.map[row * MAP_PITCH + c / 8] & (0x80 >> (c % 8))) != 0; };
                if (!set(column)) {
                    ++column;
                    continue;
                }
                UINT32 end = column;
                while (end < COLUMNS && set(end))
                    ++end;
                blocks += end - column;
                for (UINT32 y = 8 * row; y < 8 * row + 8; ++y)
                    spans.push_back({static_cast<size_t>(y) * PITCH + 24 * column, 24 * static_cast<size_t>(end - column)});
                column = end;
            }
        Operation reference = {nullptr, [&] {
                                   for (const Span &span : spans)
                                       memcpy(&target[span.offset], &library[span.offset], span.bytes);
                               }};
        Operation update = {nullptr, [&] { sink = image.CopyMarked(surface, marks.map.data(), [](UINT32, UINT32) {}); }};
        Row row;
        row.figure = Format("host image update: %s", marks.name);
        row.reference = whole ? "memcpy of the image's lines, line by line" : "memcpy of the marked pixels' lines";
        if (whole) {
            row.goal = Goal::ThroughputAtLeast(0.5);
            ++goals;
        }
        MeasurePair(plan, update, reference, row.samples, row.referenceSamples);
        row.note = Format("%zu blocks, %.3f ns a pixel; %s, memcpy %s", blocks, row.samples.Median() / (64.0 * blocks) * 1e9,
                          Rate(192.0 * blocks, row.samples.Median()).c_str(),
                          Rate(192.0 * blocks, row.referenceSamples.Median()).c_str());
        table.Add(row);
    }
    return Finish(table.Print(), goals);
}
