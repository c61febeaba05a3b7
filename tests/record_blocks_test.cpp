// vorlix-record's two ways of finding changed 8x8 blocks: the host
// library's block map, counted into the heat map exactly as marked whichever
// way the marks run; and two whole movie frames compared, each run of
// differing blocks one rectangle that holds exactly those blocks.
#include "block_diff.h"
#include "heat_map.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace apps::record;

namespace {

// An image whose sides are no multiple of 8, and a map with a spare byte a
// row: the edge blocks are cut short.
const UINT32 WIDTH = 1001, HEIGHT = 77;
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

TEST(RecordBlocks, TheLibrarysMapIsCountedExactlyAsMarked)
{
    for (const Case &test : Cases()) {
        SCOPED_TRACE(test.name);
        std::vector<BYTE> map(MAP_PITCH * ROWS, 0);
        for (const auto &block : test.blocks)
            map[block.second * MAP_PITCH + block.first / 8] |= static_cast<BYTE>(0x80 >> (block.first % 8));
        vorlix::BlockMap blocks;
        blocks.bits = map.data();
        blocks.columns = COLUMNS;
        blocks.rows = ROWS;
        blocks.pitch = MAP_PITCH;
        HeatMap heat;
        heat.Reset(COLUMNS, ROWS);
        EXPECT_EQ(test.blocks.size(), heat.CountMarked(blocks, false));
        EXPECT_EQ(0u, heat.Max()) << "counted though told not to";
        EXPECT_EQ(test.blocks.size(), heat.CountMarked(blocks, true));
        EXPECT_EQ(test.blocks.size(), heat.CountMarked(blocks, true));
        std::vector<unsigned> want(COLUMNS * ROWS, 0);
        for (const auto &block : test.blocks)
            want[block.second * COLUMNS + block.first] = 2;
        EXPECT_EQ(want, heat.Counts()) << "each marked block twice after two counts, no other block";
    }
}

TEST(RecordBlocks, TwoMovieFramesDifferExactlyInTheRunsFound)
{
    std::vector<BYTE> first(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<BYTE>(i * 13 + (i >> 8));
    const HeldImage before = HeldImage::Own(first, WIDTH, HEIGHT);
    for (const Case &test : Cases()) {
        SCOPED_TRACE(test.name);
        // One byte of each changed block changes, in a corner that varies,
        // so that a block's last line and last pixel are compared too.
        std::vector<BYTE> second = first;
        std::vector<bool> marked(COLUMNS * ROWS, false);
        for (const auto &block : test.blocks) {
            const UINT32 x = std::min(block.first * 8 + (block.first + block.second) % 8, WIDTH - 1);
            const UINT32 y = std::min(block.second * 8 + (block.first * 3 + block.second) % 8, HEIGHT - 1);
            second[(static_cast<size_t>(y) * WIDTH + x) * 4 + block.first % 3] ^= 0x5A;
            marked[block.second * COLUMNS + block.first] = true;
        }
        const HeldImage after = HeldImage::Own(second, WIDTH, HEIGHT);
        std::vector<RECT> runs = DifferingBlocks(before, after, 8);
        std::vector<bool> found(COLUMNS * ROWS, false);
        std::string wrong;
        for (const RECT &r : runs) {
            if (r.left % 8 != 0 || r.top % 8 != 0 || r.right > static_cast<LONG>(WIDTH) ||
                r.bottom > static_cast<LONG>(HEIGHT) || r.left >= r.right || r.bottom - r.top > 8)
                wrong = "a rectangle not on one block row within the image";
            for (LONG column = r.left / 8; column < (r.right + 7) / 8; ++column) {
                if (found[(r.top / 8) * COLUMNS + column])
                    wrong = "a block in two rectangles";
                found[(r.top / 8) * COLUMNS + column] = true;
            }
        }
        EXPECT_EQ("", wrong);
        EXPECT_EQ(marked, found) << "the rectangles hold other blocks than the changed ones";
        HeatMap heat;
        heat.Reset(COLUMNS, ROWS);
        EXPECT_EQ(test.blocks.size(), heat.CountRuns(runs, false)) << "the runs' blocks, counted";
    }
}

} // namespace
