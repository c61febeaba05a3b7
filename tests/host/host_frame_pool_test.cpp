// The pool's images and the block map's runs, compiled in: random block
// maps of several geometries against a bit-by-bit reading of them, and
// random frames taken, held and released against the source converted
// whole.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "frame_pool.h"
#include "pixel_convert.h"
#include "region.h"

namespace {

using vorlix::Rect;
using vorlix::Size;
using namespace vorlix::engine;

struct Geometry {
    const char *name;
    UINT32 columns, rows, pitch; // pitch may hold bytes past the columns
};

const Geometry GEOMETRIES[] = {
    {"one byte a row", 5, 7, 1},           {"eight bytes a row", 64, 9, 8},
    {"odd columns, padded rows", 77, 13, 12}, {"a 1920-pixel screen's", 240, 20, 30},
    {"one column", 1, 40, 1},
};

bool Bit(const std::vector<BYTE> &map, UINT32 pitch, UINT32 column, UINT32 row)
{
    return (map[row * pitch + column / 8] & (0x80 >> (column % 8))) != 0;
}

// A map of sparse, dense or empty rows; bits beside the columns stay clear.
std::vector<BYTE> RandomMap(const Geometry &g, std::mt19937 &random)
{
    std::vector<BYTE> map(static_cast<size_t>(g.pitch) * g.rows, 0);
    for (UINT32 row = 0; row < g.rows; ++row) {
        unsigned density = random() % 4; // none, a few, half, nearly all
        for (UINT32 column = 0; column < g.columns; ++column)
            if (density != 0 && random() % 8 < density * density - (density == 3 ? 2 : 0))
                map[row * g.pitch + column / 8] |= static_cast<BYTE>(0x80 >> (column % 8));
    }
    return map;
}

TEST(BlockMapRuns, RunsRegionAndMarksAgreeWithTheBits)
{
    std::mt19937 random(23);
    RunJoiner joiner; // one for all maps, as a capturer keeps it
    for (const Geometry &g : GEOMETRIES)
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(std::string(g.name) + ", trial " + std::to_string(trial));
            std::vector<BYTE> map = RandomMap(g, random);
            std::vector<BlockRun> runs;
            BlockRuns(map.data(), g.columns, g.rows, g.pitch, runs);
            // Each run is maximal, in order, and every set bit is in one.
            std::vector<BYTE> seen(map.size(), 0);
            for (size_t i = 0; i < runs.size(); ++i) {
                const BlockRun &run = runs[i];
                ASSERT_LT(run.first, run.end);
                ASSERT_LE(run.end, g.columns);
                if (i > 0)
                    ASSERT_TRUE(runs[i - 1].row < run.row || runs[i - 1].end < run.first);
                EXPECT_FALSE(run.first > 0 && Bit(map, g.pitch, run.first - 1, run.row));
                EXPECT_FALSE(run.end < g.columns && Bit(map, g.pitch, run.end, run.row));
                for (UINT32 column = run.first; column < run.end; ++column)
                    ASSERT_TRUE(Bit(map, g.pitch, column, run.row));
            }
            std::vector<BYTE> marked(map.size(), 0);
            MarkRuns(marked.data(), g.pitch, runs, true);
            ASSERT_EQ(marked, map) << "the runs set again are the map";
            MarkRuns(marked.data(), g.pitch, runs, false);
            ASSERT_EQ(marked, std::vector<BYTE>(map.size(), 0)) << "the runs cleared leave nothing";

            // The region covers exactly the set blocks, without overlap,
            // and is what the map itself gives.
            Size image{static_cast<LONG>(g.columns * 8 - 3), static_cast<LONG>(g.rows * 8 - 5)};
            std::vector<Rect> rects, fromMap;
            joiner.Join(runs, image, rects);
            JoinBlocks(vorlix::BlockMap{map.data(), g.columns, g.rows, g.pitch}, image, fromMap);
            ASSERT_EQ(rects.size(), fromMap.size());
            std::vector<int> cover(static_cast<size_t>(g.columns) * g.rows, 0);
            for (const Rect &rect : rects) {
                ASSERT_GE(rect.left, 0);
                ASSERT_LE(rect.right, image.width);
                ASSERT_LE(rect.bottom, image.height);
                for (LONG y = rect.top / 8; y <= (rect.bottom - 1) / 8; ++y)
                    for (LONG x = rect.left / 8; x <= (rect.right - 1) / 8; ++x)
                        ++cover[y * g.columns + x];
            }
            for (UINT32 row = 0; row < g.rows; ++row)
                for (UINT32 column = 0; column < g.columns; ++column)
                    ASSERT_EQ(cover[row * g.columns + column], Bit(map, g.pitch, column, row) ? 1 : 0)
                        << "block " << column << "," << row;
        }
}

// A 24-bit source whose blocks change at random, frames taken from a pool
// of three with some held over several frames: every image the pool hands
// out is the source converted whole, in each format, with and without the
// last frame's image kept for move detection; and each write of an image
// names its pixels anew, with a version no other write of any pool gave.
TEST(FramePool, EveryImageTakenIsTheWholeSource)
{
    const LONG width = 77, height = 45; // blocks cut by both edges
    SourceImage source;
    source.size = Size{width, height};
    source.pitch = width * 3 + 5;
    source.columns = (width + 7) / 8;
    source.rows = (height + 7) / 8;
    source.mapPitch = 3; // a byte of padding
    std::vector<BYTE> pixels(static_cast<size_t>(source.pitch) * height, 0);
    source.pixels = pixels.data();
    std::mt19937 random(7);
    std::set<uint64_t> versions;
    for (PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Bgrx32})
        for (bool keepPrevious : {false, true}) {
            SCOPED_TRACE(std::string(format == PixelFormat::Rgb24 ? "RGB24" : "BGRX32") +
                         (keepPrevious ? ", previous kept" : ""));
            FramePool pool;
            pool.Reset(3, format, keepPrevious);
            std::vector<PoolImage *> held;
            for (int frame = 0; frame < 300; ++frame) {
                std::vector<BYTE> map(static_cast<size_t>(source.mapPitch) * source.rows, 0);
                unsigned changes = random() % 4 == 0 ? 0 : 1 + random() % 12;
                for (unsigned i = 0; i < changes; ++i) {
                    UINT32 column = random() % source.columns, row = random() % source.rows;
                    UINT32 span = 1 + random() % 5;
                    for (UINT32 c = column; c < std::min(column + span, source.columns); ++c) {
                        map[row * source.mapPitch + c / 8] |= static_cast<BYTE>(0x80 >> (c % 8));
                        for (LONG y = row * 8; y < std::min<LONG>(row * 8 + 8, height); ++y)
                            for (LONG x = c * 8; x < std::min<LONG>(c * 8 + 8, width); ++x)
                                for (int b = 0; b < 3; ++b)
                                    pixels[y * source.pitch + x * 3 + b] = static_cast<BYTE>(random());
                    }
                }
                PoolImage *image = pool.Take(source, frame == 0 ? nullptr : map.data());
                if (image == nullptr) {
                    ASSERT_FALSE(held.empty()) << "frame " << frame << ": no image with none held";
                    held.front()->Release();
                    held.erase(held.begin());
                    image = pool.Take(source, map.data());
                    ASSERT_NE(image, nullptr);
                }
                EXPECT_NE(image->version, 0u);
                EXPECT_TRUE(versions.insert(image->version).second) << "frame " << frame << ": a version again";
                std::vector<BYTE> line(static_cast<size_t>(width) * 4);
                for (LONG y = 0; y < height; ++y) {
                    ConvertPixels(format, line.data(), &pixels[y * source.pitch], width);
                    ASSERT_EQ(memcmp(image->Row(y), line.data(), width * BytesPerPixel(format)), 0)
                        << "frame " << frame << ", line " << y;
                }
                // Held for a while now and then: the others rotate meanwhile.
                if (random() % 5 == 0)
                    held.push_back(image);
                else
                    image->Release();
                while (held.size() > 1 || (!held.empty() && random() % 6 == 0)) {
                    held.front()->Release();
                    held.erase(held.begin());
                }
            }
            for (PoolImage *image : held)
                image->Release();
        }
}

} // namespace
