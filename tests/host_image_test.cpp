// vorlix-record's own copy of the image takes exactly the marked blocks from
// the library's image, whichever way the marks run, and reports each block
// once in the order of the map.
#include "host_image.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace apps::record;

namespace {

// An image whose sides are no multiple of 8, lines with padding, and a map
// with a spare byte a row: the edge blocks are cut short.
const UINT32 WIDTH = 1001, HEIGHT = 77, PITCH = 3 * WIDTH + 5;
const UINT32 COLUMNS = (WIDTH + 7) / 8, ROWS = (HEIGHT + 7) / 8, MAP_PITCH = (COLUMNS + 7) / 8 + 1;

struct Case {
    const char *name;
    std::vector<std::pair<UINT32, UINT32>> blocks; // (column, row)
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    cases.push_back({"nothing", {}});
    cases.push_back({"one block", {{5, 3}}});
    cases.push_back({"the last block, cut short both ways", {{COLUMNS - 1, ROWS - 1}}});
    Case across = {"a run across map bytes, ending at the right edge", {}};
    for (UINT32 c = 6; c < COLUMNS; ++c)
        across.blocks.push_back({c, 2});
    cases.push_back(across);
    Case runs = {"runs that start and end on map bytes", {}};
    for (UINT32 c = 8; c < 24; ++c)
        runs.blocks.push_back({c, 4});
    for (UINT32 c = 31; c < 33; ++c)
        runs.blocks.push_back({c, 4});
    cases.push_back(runs);
    Case all = {"every block", {}}, checker = {"every other block", {}}, scattered = {"scattered blocks", {}};
    std::mt19937 random(3);
    for (UINT32 r = 0; r < ROWS; ++r)
        for (UINT32 c = 0; c < COLUMNS; ++c) {
            all.blocks.push_back({c, r});
            if ((c + r) % 2 == 0)
                checker.blocks.push_back({c, r});
            if (random() % 7 == 0)
                scattered.blocks.push_back({c, r});
        }
    cases.push_back(all);
    cases.push_back(checker);
    cases.push_back(scattered);
    return cases;
}

TEST(HostImage, CopyMarkedTakesExactlyTheMarkedBlocksAndCountsEachOnceInMapOrder)
{
    std::vector<BYTE> library(static_cast<size_t>(PITCH) * HEIGHT);
    for (size_t i = 0; i < library.size(); ++i)
        library[i] = static_cast<BYTE>(i * 13 + (i >> 8));
    SurfaceInfo surface = {};
    surface.surfaceWidth = WIDTH;
    surface.surfaceHeight = HEIGHT;
    surface.surfacePitch = PITCH;
    surface.blockColumns = COLUMNS;
    surface.blockRows = ROWS;
    surface.mapPitch = MAP_PITCH;
    surface.pixels = library.data();
    for (const Case &test : Cases()) {
        SCOPED_TRACE(test.name);
        HostImage image;
        image.Reset(surface);
        std::vector<BYTE> map(MAP_PITCH * ROWS, 0);
        std::vector<bool> marked(COLUMNS * ROWS, false);
        for (const auto &block : test.blocks) {
            map[block.second * MAP_PITCH + block.first / 8] |= static_cast<BYTE>(0x80 >> (block.first % 8));
            marked[block.second * COLUMNS + block.first] = true;
        }
        std::vector<std::pair<UINT32, UINT32>> counted;
        const unsigned count =
            image.CopyMarked(surface, map.data(), [&](UINT32 column, UINT32 row) { counted.push_back({column, row}); });
        EXPECT_EQ(test.blocks.size(), count);
        EXPECT_EQ(test.blocks, counted) << "each marked block once, rows from the top, columns from the left";
        std::string wrong;
        for (UINT32 y = 0; y < HEIGHT && wrong.empty(); ++y)
            for (UINT32 byte = 0; byte < 3 * WIDTH; ++byte) {
                const bool copied = marked[(y / 8) * COLUMNS + byte / 24];
                const BYTE want = copied ? library[y * PITCH + byte] : 0;
                if (image.Pixels()[y * image.Pitch() + byte] != want) {
                    wrong = "byte " + std::to_string(byte) + " of line " + std::to_string(y) +
                            (copied ? " was not copied" : " was copied though not marked");
                    break;
                }
            }
        EXPECT_EQ("", wrong);
    }
}

} // namespace
