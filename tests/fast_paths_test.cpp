// The fast paths give what the plain ones give: the SIMD byte exchange and
// the conversion from 32-bit pixels the same bytes as the plain loops on
// every path this processor runs, without a byte outside the pixels given;
// the shadow walk no more copies from the screen than the plain walk's
// rectangles, covering each of them, and on every screen format the image a
// direct 24-bit copy gives; the compare merge the same image and marks as a pixel-by-pixel
// merge; and no poll allocates.
#include "../src/tracking/byte_order.cpp" // the library's byte exchange, every path callable
#include "../src/tracking/copy_plan.cpp"  // the walk of the map, band by band

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "byte_buffers.h"
#include "sim_test.h"

namespace {

using vtest::FirstDifference;
using vtest::GUARD;
using vtest::Lengths;
using vtest::Noise;

// ------------------------------------------------------------ byte order

// The exchange as the image format defines it, one pixel at a time.
void ReferenceSwap(BYTE *pixels, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        std::swap(pixels[3 * i], pixels[3 * i + 2]);
}

// Pages between two no-access pages, as images end in the driver's memory
// and DIB sections: a load or store past either end faults.
class FencedPages {
public:
    FencedPages(size_t pages, BYTE fill) : pages_(pages)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        base_ = static_cast<BYTE *>(VirtualAlloc(NULL, (pages + 2) * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == NULL)
            return;
        DWORD old;
        VirtualProtect(base_, page_, PAGE_NOACCESS, &old);
        VirtualProtect(End(), page_, PAGE_NOACCESS, &old);
        memset(First(), fill, pages * page_);
    }
    ~FencedPages()
    {
        if (base_ != NULL)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    FencedPages(const FencedPages &) = delete;
    FencedPages &operator=(const FencedPages &) = delete;

    bool Made() const { return base_ != NULL; }
    size_t Page() const { return page_; }
    BYTE *First() const { return base_ + page_; }
    BYTE *End() const { return First() + pages_ * page_; }

private:
    size_t pages_, page_ = 0;
    BYTE *base_ = NULL;
};

class ByteOrderPathTest : public ::testing::TestWithParam<ByteOrderPath> {
protected:
    void SetUp() override
    {
        if (GetParam() > FastestByteOrderPath())
            GTEST_SKIP() << "this processor (or its system) lacks " << ByteOrderPathName(GetParam());
    }
    ByteOrderPath path() const { return GetParam(); }
};

TEST_P(ByteOrderPathTest, SwapGivesThePlainBytesAtEveryLengthAndAlignment)
{
    for (unsigned count : Lengths())
        for (unsigned offset = 0; offset < 16; ++offset) {
            std::vector<BYTE> buffer = Noise(GUARD + offset + 3 * count + GUARD, count * 16 + offset);
            std::vector<BYTE> expected = buffer;
            ReferenceSwap(expected.data() + GUARD + offset, count);
            SwapRedBlueWith(path(), buffer.data() + GUARD + offset, count);
            ASSERT_EQ("", FirstDifference(buffer, expected, GUARD + offset))
                << ByteOrderPathName(path()) << " exchange of " << count << " pixels at offset " << offset
                << " (bytes before 0 and from " << 3 * count << " on must stay)";
        }
}

TEST_P(ByteOrderPathTest, CopyWritesThePlainBytesAndLeavesTheSourceAlone)
{
    for (unsigned count : Lengths())
        for (unsigned offset = 0; offset < 16; offset += 3) {
            std::vector<BYTE> source = Noise(3 * count + 16, count);
            std::vector<BYTE> sourceBefore = source;
            std::vector<BYTE> target = Noise(GUARD + offset + 3 * count + GUARD, count + 7);
            std::vector<BYTE> expected = target;
            std::copy(source.begin() + offset % 16, source.begin() + offset % 16 + 3 * count,
                      expected.begin() + GUARD + offset);
            ReferenceSwap(expected.data() + GUARD + offset, count);
            CopySwappedWith(path(), target.data() + GUARD + offset, source.data() + offset % 16, count);
            ASSERT_EQ("", FirstDifference(target, expected, GUARD + offset))
                << ByteOrderPathName(path()) << " copy of " << count << " pixels at offset " << offset;
            ASSERT_EQ(sourceBefore, source) << "the copy wrote into its source";
        }
}

TEST_P(ByteOrderPathTest, CompareFindsEveryDifferentByteAndNoneBeyondTheLine)
{
    for (unsigned count : Lengths())
        for (unsigned offset : {0u, 1u, 7u, 13u}) {
            std::vector<BYTE> source = Noise(offset + 3 * count + GUARD, count + 3);
            std::vector<BYTE> image = Noise(offset + 3 * count + GUARD, count + 5); // differs beyond the line
            std::copy(source.begin() + offset, source.begin() + offset + 3 * count, image.begin() + offset);
            ReferenceSwap(image.data() + offset, count);
            ASSERT_TRUE(EqualSwappedWith(path(), image.data() + offset, source.data() + offset, count))
                << ByteOrderPathName(path()) << ": equal lines of " << count << " pixels at offset " << offset
                << " compared unequal (bytes past the line must not count)";
            // Every byte of short lines, and bytes around every chunk edge of long ones.
            for (unsigned byte = 0; byte < 3 * count; ++byte) {
                if (count > 40 && byte % 48 > 2 && byte % 48 < 45 && byte < 3 * count - 3)
                    continue;
                image[offset + byte] ^= 0x10;
                bool equal = EqualSwappedWith(path(), image.data() + offset, source.data() + offset, count);
                image[offset + byte] ^= 0x10;
                ASSERT_FALSE(equal) << ByteOrderPathName(path()) << ": lines of " << count
                                    << " pixels that differ in byte " << byte << " compared equal";
            }
        }
}

// Images end against no-access pages (the driver's, DIB sections): a load
// of 16 bytes past the last pixel, or before the first, would fault here.
TEST_P(ByteOrderPathTest, ReadsAndWritesNothingPastEitherEndOfAnImage)
{
    const FencedPages fenced(2, 0x33);
    ASSERT_TRUE(fenced.Made());
    const size_t page = fenced.Page();
    BYTE *first = fenced.First(), *end = fenced.End();
    BYTE *other = static_cast<BYTE *>(VirtualAlloc(NULL, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    for (unsigned count : Lengths()) {
        if (3 * count > 2 * page)
            continue;
        BYTE *atEnd = end - 3 * count;
        memset(first, 0x33, 2 * page);
        SwapRedBlueWith(path(), atEnd, count);
        SwapRedBlueWith(path(), first, count);
        CopySwappedWith(path(), atEnd, first, count);
        CopySwappedWith(path(), first, atEnd, count);
        CopySwappedWith(path(), other, atEnd, count);
        EXPECT_TRUE(EqualSwappedWith(path(), atEnd, first, count)) << count << " pixels";
        EXPECT_TRUE(EqualSwappedWith(path(), first, atEnd, count)) << count << " pixels";
    }
    VirtualFree(other, 0, MEM_RELEASE);
}

// A 32-bit DIB's pixel (blue, green, red, unused) as the image holds it.
void ReferenceConvert(BYTE *target, const BYTE *source, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        target[3 * i] = source[4 * i + 2];
        target[3 * i + 1] = source[4 * i + 1];
        target[3 * i + 2] = source[4 * i];
    }
}

TEST_P(ByteOrderPathTest, ConversionFrom32BitsWritesThePlainBytesAndNothingAround)
{
    for (unsigned count : Lengths())
        for (unsigned offset = 0; offset < 16; offset += 3) {
            const unsigned sourceOffset = (offset * 5) % 16;
            std::vector<BYTE> source = Noise(sourceOffset + 4 * count + GUARD, count + 11);
            std::vector<BYTE> sourceBefore = source;
            std::vector<BYTE> target = Noise(GUARD + offset + 3 * count + GUARD, count + 5);
            std::vector<BYTE> expected = target;
            ReferenceConvert(expected.data() + GUARD + offset, source.data() + sourceOffset, count);
            ConvertFrom32With(path(), target.data() + GUARD + offset, source.data() + sourceOffset, count);
            ASSERT_EQ("", FirstDifference(target, expected, GUARD + offset))
                << ByteOrderPathName(path()) << " conversion of " << count << " pixels at offset " << offset;
            ASSERT_EQ(sourceBefore, source) << "the conversion wrote into its source";
        }
}

TEST_P(ByteOrderPathTest, CompareWith32BitsFindsEveryDifferenceAndIgnoresTheUnusedByte)
{
    for (unsigned count : Lengths())
        for (unsigned offset : {0u, 1u, 7u, 13u}) {
            std::vector<BYTE> source = Noise(offset + 4 * count + GUARD, count + 3);
            std::vector<BYTE> image = Noise(offset + 3 * count + GUARD, count + 5); // differs beyond the line
            ReferenceConvert(image.data() + offset, source.data() + offset, count);
            for (unsigned i = 0; i < count; ++i)
                source[offset + 4 * i + 3] ^= 0xFF; // the unused byte is no part of the pixel
            ASSERT_TRUE(EqualFrom32With(path(), image.data() + offset, source.data() + offset, count))
                << ByteOrderPathName(path()) << ": equal lines of " << count << " pixels at offset " << offset;
            for (unsigned byte = 0; byte < 3 * count; ++byte) {
                if (count > 40 && byte % 48 > 2 && byte % 48 < 45 && byte < 3 * count - 3)
                    continue;
                image[offset + byte] ^= 0x10;
                bool equal = EqualFrom32With(path(), image.data() + offset, source.data() + offset, count);
                image[offset + byte] ^= 0x10;
                ASSERT_FALSE(equal) << ByteOrderPathName(path()) << ": lines of " << count
                                    << " pixels that differ in byte " << byte << " compared equal";
            }
        }
}

// Both images end against no-access pages: the 32-bit copy and the image.
TEST_P(ByteOrderPathTest, ConversionReadsAndWritesNothingPastEitherEnd)
{
    const FencedPages wide(3, 0x5A), image(3, 0x5A);
    ASSERT_TRUE(wide.Made() && image.Made());
    BYTE *wideFirst = wide.First(), *wideEnd = wide.End(), *imageFirst = image.First(), *imageEnd = image.End();
    for (unsigned count : Lengths()) {
        BYTE *sourceAtEnd = wideEnd - 4 * count, *targetAtEnd = imageEnd - 3 * count;
        ConvertFrom32With(path(), targetAtEnd, sourceAtEnd, count);
        ConvertFrom32With(path(), imageFirst, wideFirst, count);
        EXPECT_TRUE(EqualFrom32With(path(), targetAtEnd, sourceAtEnd, count)) << count << " pixels";
        EXPECT_TRUE(EqualFrom32With(path(), imageFirst, wideFirst, count)) << count << " pixels";
    }
}

// Spans of several lines in one call: each span's pixels on each line as
// the plain conversion gives them, and no byte between spans, in the lines'
// padding or around the rectangle touched, whatever the spans' lengths (each
// tail of each chunk size), places and pitches.
TEST_P(ByteOrderPathTest, SpanConversionWritesEachSpanOnEachLineAndNothingElse)
{
    struct Layout {
        const char *name;
        // Each span's pixels from the end of the one before, and its length:
        // 0 stands for each length.
        std::vector<PixelSpan> gapsAndCounts;
        unsigned lines;
    };
    const Layout layouts[] = {
        {"one span of each length, one line", {{0, 0}}, 1},
        {"one span of each length, a block's lines", {{5, 0}}, 8},
        {"a block's line either side, with gaps", {{0, 8}, {1, 0}, {3, 8}}, 9},
        {"spans that touch", {{3, 7}, {0, 0}, {0, 1}}, 3},
        {"every other block of a line", {{0, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 0}}, 8},
    };
    for (const Layout &layout : layouts)
        for (unsigned count : Lengths()) {
            std::vector<PixelSpan> spans;
            unsigned width = 0;
            for (const PixelSpan &gapAndCount : layout.gapsAndCounts) {
                const PixelSpan span = {width + gapAndCount.left, gapAndCount.count ? gapAndCount.count : count};
                spans.push_back(span);
                width = span.left + span.count;
            }
            // Padding past each line, of a length that keeps lines unaligned.
            const size_t sourcePitch = 4 * width + 20, targetPitch = 3 * width + 7;
            const size_t sourceSize = layout.lines * sourcePitch + GUARD;
            const size_t targetSize = GUARD + layout.lines * targetPitch + GUARD;
            std::vector<BYTE> source = Noise(sourceSize, count + 3), sourceBefore = source;
            std::vector<BYTE> target = Noise(targetSize, count + 4), expected = target;
            for (unsigned y = 0; y < layout.lines; ++y)
                for (const PixelSpan &span : spans)
                    ReferenceConvert(expected.data() + GUARD + y * targetPitch + 3 * span.left,
                                     source.data() + y * sourcePitch + 4 * span.left, span.count);
            ConvertSpansFrom32With(path(), target.data() + GUARD, targetPitch, source.data(), sourcePitch, layout.lines,
                                   spans.data(), static_cast<unsigned>(spans.size()));
            ASSERT_EQ("", FirstDifference(target, expected, GUARD))
                << ByteOrderPathName(path()) << ", " << layout.name << ": spans of " << count << " pixels";
            ASSERT_EQ(sourceBefore, source) << "the conversion wrote into its source";
        }
}

// A block at the very start and one at the very end of images that end
// against no-access pages, converted over several lines, both pitches apart.
TEST_P(ByteOrderPathTest, SpanConversionReadsAndWritesNothingPastEitherEnd)
{
    const FencedPages wide(3, 0x5A), image(3, 0x5A);
    ASSERT_TRUE(wide.Made() && image.Made());
    const size_t page = wide.Page();
    BYTE *wideFirst = wide.First(), *wideEnd = wide.End(), *imageFirst = image.First(), *imageEnd = image.End();
    const std::vector<BYTE> noise = Noise(3 * page, 17);
    std::copy(noise.begin(), noise.end(), wideFirst);
    const unsigned lines = 8;
    for (unsigned count : Lengths()) {
        if (count == 0 || 4 * count * lines > 3 * page)
            continue;
        const size_t sourcePitch = 4 * count, targetPitch = 3 * count;
        const PixelSpan span = {0, count};
        // The last lines end on the pages' ends; the first start on their starts.
        BYTE *sourceTop = wideEnd - lines * sourcePitch, *targetTop = imageEnd - lines * targetPitch;
        for (int atStart = 0; atStart < 2; ++atStart) {
            if (atStart)
                sourceTop = wideFirst, targetTop = imageFirst;
            ConvertSpansFrom32With(path(), targetTop, targetPitch, sourceTop, sourcePitch, lines, &span, 1);
            for (unsigned y = 0; y < lines; ++y)
                EXPECT_TRUE(EqualFrom32With(path(), targetTop + y * targetPitch, sourceTop + y * sourcePitch, count))
                    << count << " pixels, line " << y << (atStart ? " at the start" : " at the end");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ByteOrderPathTest,
                         ::testing::Values(BYTE_ORDER_PLAIN, BYTE_ORDER_SSE2, BYTE_ORDER_SSSE3, BYTE_ORDER_AVX2),
                         [](const ::testing::TestParamInfo<ByteOrderPath> &info) {
                             return std::string(ByteOrderPathName(info.param));
                         });

TEST(ByteOrderChoice, TheDefaultPathIsTheFastestThisProcessorRuns)
{
    std::vector<BYTE> line = Noise(3 * 77, 9), expected = line;
    ReferenceSwap(expected.data(), 77);
    SwapRedBlue(line.data(), 77);
    EXPECT_EQ(expected, line);
    EXPECT_EQ(&PATHS[FastestByteOrderPath()], chosen) << "first use chose " << (chosen - PATHS) << ", the processor runs "
                                                      << ByteOrderPathName(FastestByteOrderPath());
    std::vector<BYTE> wide = Noise(4 * 77, 11), converted(3 * 77), want(3 * 77);
    ReferenceConvert(want.data(), wide.data(), 77);
    ConvertFrom32(converted.data(), wide.data(), 77);
    EXPECT_EQ(want, converted) << "the conversion, on the same choice";
    EXPECT_TRUE(EqualFrom32(converted.data(), wide.data(), 77));
}

// ------------------------------------------------------------ the DLL

struct Block {
    UINT32 column, row;
};

struct SizedRect {
    int x, y, width, height;
    bool operator==(const SizedRect &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

std::string Describe(const std::vector<SizedRect> &rects)
{
    std::string text;
    for (const SizedRect &rect : rects)
        text += std::to_string(rect.width) + "x" + std::to_string(rect.height) + " at (" + std::to_string(rect.x) +
                ", " + std::to_string(rect.y) + "); ";
    return text.empty() ? "none" : text;
}

// The walk as the block map defines it, a bit at a time: rows from the top,
// bytes from the left, bits from the most significant; each run widened to
// the right, then deepened, its bits cleared in the copy, one copy each.
std::vector<SizedRect> PlainWalk(std::vector<BYTE> map, UINT32 columns, UINT32 rows, UINT32 pitch)
{
    auto bit = [&](UINT32 row, UINT32 column) -> bool {
        return (map[row * pitch + column / 8] & (0x80 >> (column % 8))) != 0;
    };
    auto clear = [&](UINT32 row, UINT32 column) { map[row * pitch + column / 8] &= ~(0x80 >> (column % 8)); };
    std::vector<SizedRect> copies;
    for (UINT32 r = 0; r < rows; ++r)
        for (UINT32 b = 0; b < pitch; ++b) {
            const BYTE v = map[r * pitch + b];
            for (UINT32 i = 0; i < 8; ++i) {
                if (!(v & (0x80 >> i)))
                    continue;
                const UINT32 c = 8 * b + i;
                if (c >= columns)
                    break;
                UINT32 n = 0;
                while (c + n + 1 < columns && bit(r, c + n + 1))
                    clear(r, c + n + 1), ++n;
                UINT32 m = 0;
                for (UINT32 below = r + 1; below < rows; ++below) {
                    bool all = true;
                    for (UINT32 k = c; k <= c + n; ++k)
                        all = all && bit(below, k);
                    if (!all)
                        break;
                    for (UINT32 k = c; k <= c + n; ++k)
                        clear(below, k);
                    ++m;
                }
                copies.push_back({static_cast<int>(8 * c), static_cast<int>(8 * r), static_cast<int>(8 * (n + 1)),
                                  static_cast<int>(8 * (m + 1))});
                i += n;
            }
        }
    return copies;
}

// "" when the copies are no more than the plain walk's rectangles cut into
// block rows, as bands of the screen cut them at most, and cover each of
// them inside the image; otherwise what is wrong.
std::string CoverTheWalk(const std::vector<SizedRect> &walk, const std::vector<SizedRect> &copies, LONG width,
                         LONG height)
{
    size_t rows = 0;
    for (const SizedRect &rect : walk)
        rows += rect.height / 8;
    if (copies.size() > rows)
        return std::to_string(copies.size()) + " copies for " + std::to_string(rows) + " rectangles' block rows";
    for (const SizedRect &rect : walk)
        for (int y = rect.y; y < rect.y + rect.height; y += 8)
            for (int x = rect.x; x < rect.x + rect.width; x += 8) {
                bool covered = false;
                for (const SizedRect &copy : copies)
                    covered = covered || (copy.x <= x && copy.y <= y &&
                                          copy.x + copy.width >= std::min<LONG>(width, x + 8) &&
                                          copy.y + copy.height >= std::min<LONG>(height, y + 8));
                if (!covered)
                    return "the block at (" + std::to_string(x) + ", " + std::to_string(y) + ") of " +
                           Describe({rect}) + "is not covered by " + Describe(copies);
            }
    return "";
}

struct Pattern {
    const char *name;
    std::vector<Block> blocks;
};

std::vector<Pattern> ChangePatterns(UINT32 columns, UINT32 rows)
{
    std::vector<Pattern> patterns;
    auto add = [&](const char *name, std::vector<Block> blocks) {
        std::vector<Block> inside;
        for (const Block &block : blocks)
            if (block.column < columns && block.row < rows)
                inside.push_back(block);
        if (!inside.empty()) // a pattern beyond a small image
            patterns.push_back({name, inside});
    };
    auto area = [](UINT32 left, UINT32 top, UINT32 right, UINT32 bottom) {
        std::vector<Block> blocks;
        for (UINT32 r = top; r <= bottom; ++r)
            for (UINT32 c = left; c <= right; ++c)
                blocks.push_back({c, r});
        return blocks;
    };
    add("one block", {{5, 3}});
    add("the last block", {{columns - 1, rows - 1}});
    add("an L of three blocks", {{0, 0}, {1, 0}, {0, 1}});
    add("columns 6 to 9, across two map bytes", area(6, 0, 9, 0));
    add("a run across a map word", area(28, 4, 37, 4));
    add("runs that start and end on map words", area(32, 7, 63, 9));
    add("single blocks a word apart, zero words between", {{0, 2}, {32, 2}, {64, 2}, {96, 2}, {160, 2}, {33, 3}});
    add("the last column, every row", area(columns - 1, 0, columns - 1, rows - 1));
    add("the last two map bytes of a row", area(8 * ((columns - 1) / 8) - 8, 6, columns - 1, 6));
    std::vector<Block> window = area(300 / 8, 200 / 8, 699 / 8, 499 / 8);
    window.push_back({900 / 8, 611 / 8});
    window.push_back({900 / 8, 626 / 8});
    add("a 400x300 window and a caret", window);
    add("a widening staircase", [&] {
        std::vector<Block> blocks;
        for (UINT32 r = 10; r < 30; ++r)
            for (UINT32 c = 40; c < 40 + (r - 10) * 3; ++c)
                blocks.push_back({c, r});
        return blocks;
    }());
    add("a checkerboard of 4 rows", [&] {
        std::vector<Block> blocks;
        for (UINT32 r = 40; r < 44; ++r)
            for (UINT32 c = r % 2; c < columns; c += 2)
                blocks.push_back({c, r});
        return blocks;
    }());
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::vector<Block> blocks;
        for (UINT32 r = 0; r < rows; ++r)
            for (UINT32 c = 0; c < columns; ++c)
                if (random() % 100 < (seed == 3 ? 60u : 8u))
                    blocks.push_back({c, r});
        add(seed == 3 ? "60% of the blocks at random" : "8% of the blocks at random", blocks);
    }
    add("every block", area(0, 0, columns - 1, rows - 1));
    return patterns;
}

// Each band's walk gives the plain walk's rectangles of that band's rows
// alone, in the same order, cut at the image's edges; bits past the last
// column, in its map byte and the row's padding, give none.
TEST(ShadowWalkTest, EachBandGivesThePlainWalksRectanglesOfItsRows)
{
    const struct {
        LONG width, height;
    } sizes[] = {{1920, 1080}, {1001, 77}, {60, 20}};
    for (const auto &size : sizes) {
        WalkGeometry g;
        g.width = size.width;
        g.height = size.height;
        g.columns = BlocksCovering(size.width);
        g.rows = BlocksCovering(size.height);
        g.pitch = (g.columns + 7) / 8 + 3;
        for (const Pattern &pattern : ChangePatterns(g.columns, g.rows)) {
            std::vector<BYTE> map(static_cast<size_t>(g.pitch) * g.rows);
            for (const Block &block : pattern.blocks)
                map[block.row * g.pitch + block.column / 8] |= 0x80 >> (block.column % 8);
            for (UINT32 row = 0; row < g.rows; row += 3)
                for (UINT32 column = g.columns; column < 8 * g.pitch; column += 5)
                    map[row * g.pitch + column / 8] |= 0x80 >> (column % 8);
            for (UINT32 bandRows : {1u, 2u, 4u, 5u}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + pattern.name +
                             ", bands of " + std::to_string(bandRows) + " block rows");
                std::vector<BYTE> walk = map;
                std::vector<RECT> pieces(static_cast<size_t>(g.columns) * bandRows);
                for (UINT32 top = 0; top < g.rows; top += bandRows) {
                    const UINT32 bottom = std::min(g.rows, top + bandRows);
                    std::vector<BYTE> band(map.begin() + top * g.pitch, map.begin() + bottom * g.pitch);
                    std::vector<SizedRect> expected = PlainWalk(band, g.columns, bottom - top, g.pitch);
                    for (SizedRect &rect : expected) {
                        rect.y += static_cast<int>(8 * top);
                        rect.width = std::min<int>(rect.width, size.width - rect.x);
                        rect.height = std::min<int>(rect.height, size.height - rect.y);
                    }
                    const unsigned count = WalkBand(walk.data(), g, top, bottom, pieces.data());
                    std::vector<SizedRect> actual;
                    for (unsigned i = 0; i < count; ++i)
                        actual.push_back({pieces[i].left, pieces[i].top, pieces[i].right - pieces[i].left,
                                          pieces[i].bottom - pieces[i].top});
                    ASSERT_EQ(Describe(expected), Describe(actual)) << "block rows " << top << " to " << bottom - 1;
                }
            }
        }
    }
}

// A band's pieces come out in the order of their left edges, ties in the
// walk's order (so the copies they are grouped into stay what they were),
// from whichever of the two buffers holds them, and neither buffer is
// written past the band's pieces.
TEST(ShadowWalkTest, OrderingABandsPiecesIsAStableSortByTheirLeftEdges)
{
    WalkGeometry g;
    g.width = 1001;
    g.height = 300;
    g.columns = BlocksCovering(g.width);
    g.rows = BlocksCovering(g.height);
    g.pitch = (g.columns + 7) / 8;
    const RECT fence = {-1, -2, -3, -4};
    for (const Pattern &pattern : ChangePatterns(g.columns, g.rows)) {
        std::vector<BYTE> map(static_cast<size_t>(g.pitch) * g.rows);
        for (const Block &block : pattern.blocks)
            map[block.row * g.pitch + block.column / 8] |= 0x80 >> (block.column % 8);
        for (UINT32 bandRows : {1u, 2u, 4u, 8u, 37u}) {
            SCOPED_TRACE(std::string(pattern.name) + ", bands of " + std::to_string(bandRows) + " block rows");
            std::vector<BYTE> walk = map;
            for (UINT32 top = 0; top < g.rows; top += bandRows) {
                const size_t room = static_cast<size_t>(g.columns) * bandRows;
                std::vector<RECT> pieces(room + 1, fence), spare(room + 1, fence);
                const unsigned count = WalkBand(walk.data(), g, top, std::min(g.rows, top + bandRows), pieces.data());
                std::vector<RECT> expected(pieces.begin(), pieces.begin() + count);
                std::stable_sort(expected.begin(), expected.end(),
                                 [](const RECT &a, const RECT &b) { return a.left < b.left; });
                const RECT *ordered = OrderByLeft(pieces.data(), count, spare.data());
                ASSERT_TRUE(ordered == pieces.data() || ordered == spare.data());
                std::vector<SizedRect> want, got;
                for (unsigned i = 0; i < count; ++i) {
                    want.push_back({expected[i].left, expected[i].top, expected[i].right - expected[i].left,
                                    expected[i].bottom - expected[i].top});
                    got.push_back({ordered[i].left, ordered[i].top, ordered[i].right - ordered[i].left,
                                   ordered[i].bottom - ordered[i].top});
                }
                ASSERT_EQ(Describe(want), Describe(got)) << "block rows from " << top;
                for (const std::vector<RECT> *buffer : {&pieces, &spare})
                    for (size_t i = count; i < buffer->size(); ++i)
                        ASSERT_TRUE(EqualRect(&(*buffer)[i], &fence)) << "written past the pieces at " << i;
            }
        }
    }
}

const DWORD LAYERED_THREAD = 0x5150;
const DWORD NO_THREAD = 0xFFFFFFFF;

class FastPathsTest : public vtest::SimTest {
protected:
    void TearDown() override
    {
        if (handle != NULL) {
            EXPECT_EQ(S_OK, VorlixUninitialize(handle));
            handle = NULL;
        }
        SimTest::TearDown();
    }

    // A mirroring device of width x height at the desktop's origin, read
    // through a shadow image or directly.
    void Enable(LONG width, LONG height, bool shadow, DWORD thread = NO_THREAD, BOOL cursor = FALSE)
    {
        sim.displays.AddPrimary(width, height);
        captureIndex = sim.displays.AddMirrorDevice();
        vsim::DisplayMode mode;
        mode.width = width;
        mode.height = height;
        Capture().modes.insert(Capture().modes.begin(), mode);
        sim.driver.reply.directSurface = !shadow;
        sim.screen.Resize(RECT{0, 0, width, height});
        sim.pointer.position = POINT{width / 2, height / 2};
        handle = Open(thread);
        ASSERT_NE((VorlixHandle)NULL, handle);
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, width, height, cursor));
        ASSERT_EQ(S_OK, VorlixGetSurfaceInfo(handle, &surface));
    }

    HRESULT Poll() { return VorlixGetDirtyInfo(handle, &info, 0); }

    std::vector<BYTE> Map() const
    {
        const BYTE *map = sim.driver.BlockMap();
        return std::vector<BYTE>(map, map + surface.mapPitch * surface.blockRows);
    }

    std::vector<SizedRect> ScreenCopies() const
    {
        std::vector<SizedRect> copies;
        for (const vsim::ScreenCopy &copy : sim.screen.copies) {
            EXPECT_EQ(static_cast<DWORD>(SRCCOPY), copy.rop);
            EXPECT_TRUE(copy.sourceX == copy.x && copy.sourceY == copy.y)
                << "a copy to (" << copy.x << ", " << copy.y << ") read the screen at (" << copy.sourceX << ", "
                << copy.sourceY << ")";
            copies.push_back({copy.x, copy.y, copy.width, copy.height});
        }
        return copies;
    }

    VorlixHandle handle = NULL;
    SurfaceInfo surface = {};
    DirtyInfo info = {};
};

bool BlockSet(const std::vector<BYTE> &map, UINT32 pitch, UINT32 column, UINT32 row)
{
    return (map[row * pitch + column / 8] & (0x80 >> (column % 8))) != 0;
}

TEST_F(FastPathsTest, ShadowWalkMakesTheCopiesOfThePlainWalkAndExchangesExactlyTheirPixels)
{
    const struct {
        LONG width, height;
    } sizes[] = {{1366, 768}, {1920, 1080}, {1001, 77}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        Enable(size.width, size.height, true);
        const UINT32 pitch = surface.surfacePitch, width = surface.surfaceWidth, height = surface.surfaceHeight;
        const size_t imageBytes = static_cast<size_t>(pitch) * height;
        for (const Pattern &pattern : ChangePatterns(surface.blockColumns, surface.blockRows)) {
            SCOPED_TRACE(pattern.name);
            // Every byte of the shadow image, line padding included, starts
            // as a value no copied pixel has.
            memset(surface.pixels, 0xE7, imageBytes);
            for (const Block &block : pattern.blocks)
                sim.driver.MarkBlock(block.column, block.row);
            sim.screen.copies.clear();
            ASSERT_EQ(S_OK, Poll());
            ASSERT_EQ(1u, info.dirty);
            const std::vector<BYTE> map = Map();
            std::vector<SizedRect> expected = PlainWalk(map, surface.blockColumns, surface.blockRows, surface.mapPitch);
            ASSERT_EQ("", CoverTheWalk(expected, ScreenCopies(), width, height)) << "the library's copies, against the plain walk's";

            std::string wrong;
            for (UINT32 y = 0; y < height && wrong.empty(); ++y) {
                const BYTE *line = surface.pixels + y * pitch;
                for (UINT32 x = 0; x < width; ++x) {
                    const BYTE *pixel = line + 3 * x;
                    COLORREF screen = sim.screen.Pixel(x, y);
                    bool copied = BlockSet(map, surface.mapPitch, x / 8, y / 8);
                    BYTE want[3] = {GetRValue(screen), GetGValue(screen), GetBValue(screen)};
                    if (!copied)
                        want[0] = want[1] = want[2] = 0xE7;
                    if (memcmp(pixel, want, 3) != 0) {
                        wrong = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                                std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," +
                                std::to_string(pixel[2]) + ", should be " + std::to_string(want[0]) + "," +
                                std::to_string(want[1]) + "," + std::to_string(want[2]) +
                                (copied ? " (the screen's, red first)" : " (untouched)");
                        break;
                    }
                }
                for (UINT32 byte = 3 * width; byte < pitch && wrong.empty(); ++byte)
                    if (line[byte] != 0xE7)
                        wrong = "padding byte " + std::to_string(byte) + " of line " + std::to_string(y) + " changed";
            }
            EXPECT_EQ("", wrong);
        }
        ASSERT_EQ(S_OK, VorlixUninitialize(handle));
        handle = NULL;
        sim.Reset();
    }
}

// The screen in another pixel format: a DIB section of that format, with the
// simulated screen's pixels as that format holds them, selected into the
// screen's device context in place of its 32-bit bitmap while it lives.
class ScreenInFormat {
public:
    ScreenInFormat(vsim::Screen &screen, WORD bits, bool masks565) : dc_(screen.Dc())
    {
        struct {
            BITMAPINFOHEADER header;
            DWORD masks[3];
        } info = {};
        info.header.biSize = sizeof(BITMAPINFOHEADER);
        info.header.biWidth = screen.bounds.right - screen.bounds.left;
        info.header.biHeight = -(screen.bounds.bottom - screen.bounds.top);
        info.header.biPlanes = 1;
        info.header.biBitCount = bits;
        info.header.biCompression = masks565 ? BI_BITFIELDS : BI_RGB;
        info.masks[0] = 0xF800, info.masks[1] = 0x07E0, info.masks[2] = 0x001F;
        void *pixels = NULL;
        bitmap_ = CreateDIBSection(dc_, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &pixels, NULL, 0);
        HDC memory = CreateCompatibleDC(dc_);
        HGDIOBJ previous = SelectObject(memory, bitmap_);
        BitBlt(memory, 0, 0, info.header.biWidth, -info.header.biHeight, dc_, 0, 0, SRCCOPY);
        SelectObject(memory, previous);
        DeleteDC(memory);
        original_ = SelectObject(dc_, bitmap_);
    }
    ~ScreenInFormat()
    {
        SelectObject(dc_, original_);
        DeleteObject(bitmap_);
    }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ original_;
};

// What one copy of the whole screen into a 24-bit DIB section gives, with
// the first and third bytes of each pixel exchanged: the shadow image as a
// direct 24-bit copy of each changed rectangle makes it.
UINT32 Dib24Pitch(LONG width)
{
    return (3 * static_cast<UINT32>(width) + 3) & ~3u;
}

std::vector<BYTE> Direct24BitImage(HDC screen, LONG width, LONG height)
{
    const UINT32 pitch = Dib24Pitch(width);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void *pixels = NULL;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &pixels, NULL, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    std::vector<BYTE> image(static_cast<const BYTE *>(pixels), static_cast<const BYTE *>(pixels) + pitch * height);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    for (LONG y = 0; y < height; ++y)
        ReferenceSwap(image.data() + y * pitch, static_cast<unsigned>(width));
    return image;
}

TEST_F(FastPathsTest, ShadowImageIsByteForByteTheDirect24BitCopyOnEveryScreenFormat)
{
    const struct {
        const char *name;
        WORD bits;
        bool masks565;
    } formats[] = {{"32 bits", 32, false}, {"24 bits", 24, false}, {"16 bits, 5-5-5", 16, false},
                   {"16 bits, 5-6-5", 16, true}};
    const struct {
        LONG width, height;
    } sizes[] = {{1001, 77}, {1366, 768}};
    for (const auto &format : formats)
        for (const auto &size : sizes) {
            SCOPED_TRACE(std::string(format.name) + ", " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            Enable(size.width, size.height, true);
            const UINT32 pitch = surface.surfacePitch;
            const size_t imageBytes = static_cast<size_t>(pitch) * surface.surfaceHeight;
            {
                ScreenInFormat screen(sim.screen, format.bits, format.masks565);
                ASSERT_EQ(Dib24Pitch(size.width), pitch);
                const std::vector<BYTE> direct = Direct24BitImage(sim.screen.Dc(), size.width, size.height);
                for (const Pattern &pattern : ChangePatterns(surface.blockColumns, surface.blockRows)) {
                    SCOPED_TRACE(pattern.name);
                    memset(surface.pixels, 0xE7, imageBytes);
                    for (const Block &block : pattern.blocks)
                        sim.driver.MarkBlock(block.column, block.row);
                    sim.screen.copies.clear();
                    ASSERT_EQ(S_OK, Poll());
                    const std::vector<BYTE> map = Map();
                    ASSERT_EQ("", CoverTheWalk(PlainWalk(map, surface.blockColumns, surface.blockRows, surface.mapPitch),
                                               ScreenCopies(), size.width, size.height));
                    // Copied blocks hold the direct copy's bytes; every other
                    // byte, line padding included, is untouched.
                    std::string wrong;
                    for (size_t at = 0; at < imageBytes && wrong.empty(); ++at) {
                        const UINT32 y = static_cast<UINT32>(at / pitch), x = static_cast<UINT32>(at % pitch) / 3;
                        const bool copied = x < surface.surfaceWidth && BlockSet(map, surface.mapPitch, x / 8, y / 8);
                        const BYTE want = copied ? direct[at] : 0xE7;
                        if (surface.pixels[at] != want)
                            wrong = "byte " + std::to_string(at % pitch) + " of line " + std::to_string(y) + " is " +
                                    std::to_string(surface.pixels[at]) + ", should be " + std::to_string(want) +
                                    (copied ? " (the direct copy's)" : " (untouched)");
                    }
                    EXPECT_EQ("", wrong);
                }
            }
            ASSERT_EQ(S_OK, VorlixUninitialize(handle));
            handle = NULL;
            sim.Reset();
        }
}

// The capture of a window, as the overlay aligns and clips it.
RECT CaptureRect(RECT window, LONG width, LONG height)
{
    RECT r;
    r.left = window.left < 0 ? 0 : window.left & ~7;
    r.top = window.top < 0 ? 0 : window.top & ~7;
    r.right = std::min((window.right + 7) & ~7, width);
    r.bottom = std::min((window.bottom + 7) & ~7, height);
    return r;
}

TEST_F(FastPathsTest, CompareMergeWritesAndMarksWhatAPixelByPixelMergeDoes)
{
    const LONG width = 1366, height = 768;
    Enable(width, height, false, LAYERED_THREAD);
    const RECT windows[] = {{1000, 700, 1370, 790}, {96, 96, 403, 300}, {500, 8, 517, 9}};
    for (const RECT &window : windows)
        sim.windows.Add(LAYERED_THREAD, window);
    BYTE *image = sim.driver.Image();
    const UINT32 pitch = 3 * width;
    const size_t imageBytes = static_cast<size_t>(pitch) * height;

    // On every screen format the captures must give what a direct 24-bit
    // copy of the screen gives.
    const struct {
        const char *name;
        WORD bits;
        bool masks565;
    } formats[] = {{"32 bits", 32, false}, {"24 bits", 24, false}, {"16 bits, 5-5-5", 16, false},
                   {"16 bits, 5-6-5", 16, true}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.name);
        ScreenInFormat screenFormat(sim.screen, format.bits, format.masks565);
        const std::vector<BYTE> direct = Direct24BitImage(sim.screen.Dc(), width, height);
        auto screenPixel = [&](LONG x, LONG y, BYTE *rgb) { memcpy(rgb, &direct[y * Dib24Pitch(width) + 3 * x], 3); };

        // Passes with more and more of the image under the windows differing
        // from the screen: single bytes at block edges, whole lines, noise.
        std::mt19937 random(77);
        for (int pass = 0; pass < 4; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            for (LONG y = 0; y < height; ++y)
                for (LONG x = 0; x < width; ++x)
                    screenPixel(x, y, image + y * pitch + 3 * x);
            for (const RECT &window : windows) {
                RECT r = CaptureRect(window, width, height);
                for (LONG y = r.top; y < r.bottom; ++y)
                    for (LONG x = r.left; x < r.right; ++x) {
                        const unsigned chance = random() % 1000;
                        const bool edge = (x % 8 == 0 || x % 8 == 7 || x == width - 1) && (y % 8 == 0 || y % 8 == 7);
                        if (chance < static_cast<unsigned>(pass * 20) || (pass == 1 && edge && chance < 200))
                            image[y * pitch + 3 * x + random() % 3] ^= static_cast<BYTE>(1 << (random() % 8));
                    }
            }
            if (pass == 3)
                for (LONG x = 1000; x < width; ++x) // the last line of the capture at the corner
                    image[(height - 1) * pitch + 3 * x] ^= 1;

            const std::vector<BYTE> before(image, image + imageBytes);
            std::vector<BYTE> expected = before;
            std::vector<std::pair<UINT32, UINT32>> marks;
            for (const RECT &window : windows) {
                RECT r = CaptureRect(window, width, height);
                for (LONG y = r.top; y < r.bottom; y += 8)
                    for (LONG x = r.left; x < r.right; x += 8) {
                        const LONG lines = std::min(y + 8, height) - y, pixels = std::min(x + 8, width) - x;
                        LONG line = 0;
                        for (; line < lines; ++line) {
                            bool same = true;
                            for (LONG u = 0; u < pixels && same; ++u) {
                                BYTE rgb[3];
                                screenPixel(x + u, y + line, rgb);
                                same = memcmp(&expected[(y + line) * pitch + 3 * (x + u)], rgb, 3) == 0;
                            }
                            if (!same)
                                break;
                        }
                        if (line == lines)
                            continue;
                        for (; line < lines; ++line)
                            for (LONG u = 0; u < pixels; ++u)
                                screenPixel(x + u, y + line, &expected[(y + line) * pitch + 3 * (x + u)]);
                        marks.push_back({static_cast<UINT32>(x / 8), static_cast<UINT32>(y / 8)});
                    }
            }

            // Choosing the thread afresh makes the next pass with a change a
            // compare pass; the driver reports one block far from the windows.
            ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, NO_THREAD));
            ASSERT_EQ(S_OK, Poll()); // takes the whole-image mark that leaving the thread asks for
            ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, LAYERED_THREAD));
            ASSERT_TRUE(std::equal(before.begin(), before.end(), image)) << "a poll with the overlay off wrote the image";
            sim.driver.MarkBlock(0, 90);
            ASSERT_EQ(S_OK, Poll());
            ASSERT_EQ(1u, info.dirty);

            std::string wrong;
            for (size_t i = 0; i < imageBytes && wrong.empty(); ++i)
                if (image[i] != expected[i])
                    wrong = "pixel (" + std::to_string(i % pitch / 3) + ", " + std::to_string(i / pitch) + ") byte " +
                            std::to_string(i % 3) + " is " + std::to_string(image[i]) + ", should be " +
                            std::to_string(expected[i]);
            EXPECT_EQ("", wrong) << "the compare merge, against a pixel-by-pixel merge";
            std::vector<BYTE> map = Map();
            std::vector<BYTE> expectedMap(map.size(), 0);
            expectedMap[90 * surface.mapPitch] = 0x80;
            for (const auto &mark : marks)
                expectedMap[mark.second * surface.mapPitch + mark.first / 8] |= 0x80 >> (mark.first % 8);
            for (UINT32 row = 0; row < surface.blockRows; ++row)
                for (UINT32 column = 0; column < surface.blockColumns; ++column)
                    EXPECT_EQ(BlockSet(expectedMap, surface.mapPitch, column, row),
                              BlockSet(map, surface.mapPitch, column, row))
                        << "block (" << column << ", " << row << ") is marked only where a pixel differed";
        }

        // Later passes copy the captures whole, red first, and mark nothing.
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x)
                image[y * pitch + 3 * x + 1] ^= 0x40;
        std::vector<BYTE> expected(image, image + imageBytes);
        for (const RECT &window : windows) {
            RECT r = CaptureRect(window, width, height);
            for (LONG y = r.top; y < r.bottom; ++y)
                for (LONG x = r.left; x < r.right; ++x)
                    screenPixel(x, y, &expected[y * pitch + 3 * x]);
        }
        sim.driver.MarkBlock(0, 90);
        ASSERT_EQ(S_OK, Poll());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image)) << "the copy merge";
        std::vector<BYTE> map = Map();
        EXPECT_EQ(1, std::count_if(map.begin(), map.end(), [](BYTE b) { return b != 0; })) << "the copy merge marked blocks";
    }
}

// ------------------------------------------------------- no allocation

// Counts the DLL's own calls to the allocators it imports.
class AllocationCounter {
public:
    explicit AllocationCounter(HMODULE dll)
    {
        Hook(dll, "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void *>(CountedHeapAlloc), &realHeapAlloc);
        Hook(dll, "msvcrt.dll", "malloc", reinterpret_cast<void *>(CountedMalloc), &realMalloc);
        Hook(dll, "msvcrt.dll", "calloc", reinterpret_cast<void *>(CountedCalloc), &realCalloc);
        Hook(dll, "msvcrt.dll", "realloc", reinterpret_cast<void *>(CountedRealloc), &realRealloc);
    }
    ~AllocationCounter()
    {
        for (const Slot &slot : slots_)
            Write(slot.address, slot.previous);
    }
    static int count;

private:
    struct Slot {
        void **address;
        void *previous;
    };

    template <typename Function> void Hook(HMODULE dll, const char *library, const char *name, void *counted, Function *real)
    {
        void **address = Find(dll, library, name);
        if (address == NULL)
            return; // the DLL does not import it, so it cannot call it
        slots_.push_back({address, *address});
        *real = reinterpret_cast<Function>(*address);
        Write(address, counted);
    }

    static void Write(void **address, void *value)
    {
        DWORD old;
        VirtualProtect(address, sizeof(*address), PAGE_READWRITE, &old);
        *address = value;
        VirtualProtect(address, sizeof(*address), old, &old);
    }

    static void **Find(HMODULE module, const char *library, const char *function)
    {
        BYTE *base = reinterpret_cast<BYTE *>(module);
        auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto *entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
             imports.VirtualAddress != 0 && entry->Name != 0; ++entry) {
            if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), library) != 0)
                continue;
            auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->OriginalFirstThunk);
            auto *addresses = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++addresses)
                if (!IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal) &&
                    strcmp(reinterpret_cast<const char *>(
                               reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData)->Name),
                           function) == 0)
                    return reinterpret_cast<void **>(&addresses->u1.Function);
        }
        return NULL;
    }

    static LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
    {
        ++count;
        return realHeapAlloc(heap, flags, size);
    }
    static void *__cdecl CountedMalloc(size_t size)
    {
        ++count;
        return realMalloc(size);
    }
    static void *__cdecl CountedCalloc(size_t number, size_t size)
    {
        ++count;
        return realCalloc(number, size);
    }
    static void *__cdecl CountedRealloc(void *block, size_t size)
    {
        ++count;
        return realRealloc(block, size);
    }

    static LPVOID(WINAPI *realHeapAlloc)(HANDLE, DWORD, SIZE_T);
    static void *(__cdecl *realMalloc)(size_t);
    static void *(__cdecl *realCalloc)(size_t, size_t);
    static void *(__cdecl *realRealloc)(void *, size_t);
    std::vector<Slot> slots_;
};

int AllocationCounter::count = 0;
LPVOID(WINAPI *AllocationCounter::realHeapAlloc)(HANDLE, DWORD, SIZE_T);
void *(__cdecl *AllocationCounter::realMalloc)(size_t);
void *(__cdecl *AllocationCounter::realCalloc)(size_t, size_t);
void *(__cdecl *AllocationCounter::realRealloc)(void *, size_t);

TEST_F(FastPathsTest, PollsAllocateNothingOnTheHeap)
{
    HMODULE dll = GetModuleHandleA("Vorlix.dll");
    {
        Enable(1366, 768, true, NO_THREAD, TRUE);
        AllocationCounter counter(dll);
        AllocationCounter::count = 0;
        ASSERT_EQ(S_OK, Poll()); // nothing changed
        sim.driver.MarkChanged(RECT{300, 200, 700, 500});
        ASSERT_EQ(S_OK, Poll());
        sim.pointer.MoveTo(400, 300); // over the change: the pointer is drawn
        sim.driver.MarkChanged(RECT{380, 280, 420, 320});
        ASSERT_EQ(S_OK, Poll());
        sim.driver.MarkChanged(RECT{0, 0, 1366, 768});
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ(0, AllocationCounter::count) << "heap allocations in polls of a shadowed surface";
    }
    ASSERT_EQ(S_OK, VorlixUninitialize(handle));
    handle = NULL;
    sim.Reset();
    {
        Enable(1024, 768, false, LAYERED_THREAD, TRUE);
        sim.windows.Add(LAYERED_THREAD, RECT{100, 100, 900, 700});
        sim.windows.Add(LAYERED_THREAD, RECT{-20, 500, 60, 800});
        AllocationCounter counter(dll);
        AllocationCounter::count = 0;
        ASSERT_EQ(S_OK, Poll()); // nothing changed
        for (int pass = 0; pass < 3; ++pass) { // one compare pass, then copy passes
            sim.driver.MarkChanged(RECT{0, 0, 8, 8});
            ASSERT_EQ(S_OK, Poll());
        }
        EXPECT_EQ(0, AllocationCounter::count) << "heap allocations in polls with the overlay on";
    }
}

} // namespace
