// The shadow image of a device the host cannot read directly: the changed
// blocks joined into rectangles and copied from the screen in red-green-blue
// order, the pointer drawn in and its blocks marked, and the block map the
// host is handed.
#include <stdio.h>

#include <atomic>
#include <thread>

#include "test_cursors.h"
#include "tracking_fixture.h"

using vtest::Block;
using vtest::Blocks;
using vtest::BlocksUnder;
using vtest::Describe;
using vtest::DrawnPointer;

namespace {

struct Copy {
    int x, y, width, height;
};

std::string DescribeCopies(const std::vector<vsim::ScreenCopy> &copies)
{
    std::string text;
    for (const vsim::ScreenCopy &copy : copies) {
        char line[120];
        snprintf(line, sizeof(line), "%dx%d at (%d, %d) from (%d, %d) rop 0x%lX%s; ", copy.width, copy.height, copy.x,
                 copy.y, copy.sourceX, copy.sourceY, copy.rop, copy.result ? "" : " failed");
        text += line;
    }
    return text.empty() ? "none" : text;
}

RECT RectOf(const Copy &copy)
{
    return RECT{copy.x, copy.y, copy.x + copy.width, copy.y + copy.height};
}

class ShadowRefreshTest : public vtest::TrackingTest {
protected:
    // The screen changes under each block, so the driver marks exactly them.
    void PaintBlocks(const std::vector<Block> &blocks, unsigned seed)
    {
        for (const Block &block : blocks)
            Paint(ToDesktop(BlockRect(block)), seed++);
    }

    // Every copy read the screen with SRCCOPY alone, from the origin plus its
    // own position, in the order given, at that same position of the image
    // it lands in.
    void ExpectCopies(const std::vector<Copy> &expected, const char *what)
    {
        const std::vector<vsim::ScreenCopy> &copies = sim.screen.copies;
        ASSERT_EQ(expected.size(), copies.size()) << what << ": copies made: " << DescribeCopies(copies);
        for (size_t i = 0; i < expected.size(); ++i) {
            const vsim::ScreenCopy &copy = copies[i];
            const Copy &want = expected[i];
            EXPECT_TRUE(copy.x == want.x && copy.y == want.y && copy.width == want.width && copy.height == want.height &&
                        copy.sourceX == origin.x + want.x && copy.sourceY == origin.y + want.y)
                << what << ": copy " << i << " should be " << want.width << "x" << want.height << " at (" << want.x
                << ", " << want.y << ") from the origin plus that; copies made: " << DescribeCopies(copies);
            EXPECT_EQ(static_cast<DWORD>(SRCCOPY), copy.rop) << what << ": copy " << i << " (CAPTUREBLT is 0x40000000)";
        }
    }

    // At most maxCopies copies, each read with SRCCOPY alone from the origin
    // plus its own position, that together cover every block of blocks.
    void ExpectCopiesCover(const Blocks &blocks, size_t maxCopies, const std::string &what)
    {
        const std::vector<vsim::ScreenCopy> &copies = sim.screen.copies;
        EXPECT_LE(copies.size(), maxCopies) << what << ": copies made: " << DescribeCopies(copies);
        for (const vsim::ScreenCopy &copy : copies)
            EXPECT_TRUE(copy.rop == SRCCOPY && copy.sourceX == origin.x + copy.x && copy.sourceY == origin.y + copy.y)
                << what << ": copies made: " << DescribeCopies(copies);
        for (const Block &block : blocks) {
            const RECT want = BlockRect(block);
            bool covered = false;
            for (const vsim::ScreenCopy &copy : copies) {
                const RECT read = {copy.x, copy.y, copy.x + copy.width, copy.y + copy.height};
                RECT both;
                covered = covered || (IntersectRect(&both, &read, &want) && EqualRect(&both, &want));
            }
            EXPECT_TRUE(covered) << what << ": block " << Describe(Blocks{block})
                                 << " was not read; copies made: " << DescribeCopies(copies);
        }
    }

    DrawnPointer ArrowAt(LONG x, LONG y) const { return DrawnPointer{{x, y}}; }

    // Each way the library draws the simulated pointer: composed from the
    // drawing it keeps of the shape, and, for the translucent shape whose
    // composition its check turns down, by DrawIconEx in each refresh. body
    // runs on a 1024 x 768 surface opened for it, closed after.
    template <typename Body> void ForEachWayOfDrawing(Body body)
    {
        for (bool translucent : {false, true}) {
            SCOPED_TRACE(translucent ? "drawn by DrawIconEx" : "composed");
            sim.pointer.shape.translucent = translucent;
            EnableShadow(1024, 768);
            sim.screen.copies.clear();
            sim.pointer.draws.clear();
            body(translucent);
            ASSERT_EQ(S_OK, VorlixUninitialize(handle));
            handle = NULL;
        }
    }
};

// Neighbouring changes are read in one copy where the pixels between them
// cost less than another call, and far ones apart; whatever a copy reads,
// only the changed blocks of the image change.
TEST_F(ShadowRefreshTest, ReadsChangedBlocksInFewCopiesAndChangesOnlyThem)
{
    EnableShadow(1024, 768);
    std::vector<Block> checkerboard, scattered;
    for (UINT32 row = 40; row < 44; ++row)
        for (UINT32 column = row % 2; column < 64; column += 2)
            checkerboard.push_back({column, row});
    for (UINT32 row = 0; row < 96; row += 5)
        for (UINT32 column = row % 7; column < 128; column += 9)
            scattered.push_back({column, row});
    const struct {
        const char *name;
        std::vector<Block> changed;
        size_t maxCopies;
    } cases[] = {
        {"one block (5, 3)", {{5, 3}}, 1},
        {"blocks (0,0) (1,0) (0,1)", {{0, 0}, {1, 0}, {0, 1}}, 1},
        {"columns 0-3 of row 0 and 0-5 of row 1",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}},
         1},
        {"columns 6-9 of row 0, across two map bytes", {{6, 0}, {7, 0}, {8, 0}, {9, 0}}, 1},
        {"the last block of the image", {{127, 95}}, 1},
        {"two blocks of a row 100 blocks apart", {{2, 10}, {102, 10}}, 1},
        {"two blocks 80 rows apart", {{2, 10}, {2, 90}}, 2},
        {"a checkerboard of 64 x 4 blocks", checkerboard, 2},
        {"pieces of unequal depth side by side",
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {3, 1}, {5, 2}, {6, 2}, {5, 3}, {6, 3}, {8, 0}},
         1},
        {"every ninth block of every fifth row", scattered, 20},
    };
    unsigned seed = 1;
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        PaintBlocks(test.changed, seed);
        seed += 100;
        std::vector<BYTE> before = Snapshot();
        sim.screen.copies.clear();
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ(1u, info.dirty);
        EXPECT_EQ(sim.driver.BlockMap(), info.map);
        Blocks changed(test.changed.begin(), test.changed.end());
        ExpectCopiesCover(changed, test.maxCopies, test.name);
        EXPECT_EQ("", ImageDiff(changed));
        std::vector<RECT> blockRects;
        for (const Block &block : changed)
            blockRects.push_back(BlockRect(block));
        EXPECT_EQ("", ChangedOutside(before, blockRects)) << "only the changed blocks' pixels may change";
        EXPECT_EQ(Describe(changed), Describe(Marked())) << "the shared map must keep every mark";
    }
}

// Pieces are joined into copies in the order of their left edges, not of
// the rows they start on: two short columns of blocks 230 blocks apart in
// one band are two copies, where taking the rows in turn would join no two
// neighbours and make four.
TEST_F(ShadowRefreshTest, JoinsPiecesInTheOrderOfTheirLeftEdges)
{
    EnableShadow(1920, 1080, POINT{1024, 0}, FALSE);
    const std::vector<Block> blocks = {{0, 0}, {230, 0}, {1, 1}, {231, 1}};
    PaintBlocks(blocks, 5);
    sim.screen.copies.clear();
    ASSERT_EQ(S_OK, Poll());
    const Blocks changed(blocks.begin(), blocks.end());
    ExpectCopiesCover(changed, 2, "two columns of two blocks");
    EXPECT_EQ("", ImageDiff(changed));
}

TEST_F(ShadowRefreshTest, TouchesNoBytePastTheImageWhenItsSidesAreNoMultipleOf8)
{
    for (LONG height : {768, 766}) {
        SCOPED_TRACE(testing::Message() << "1366x" << height);
        EnableShadow(1366, height);
        ASSERT_EQ(4100u, surface.surfacePitch);
        ASSERT_EQ(171u, surface.blockColumns);
        ASSERT_EQ(96u, surface.blockRows);
        // Each line's two padding bytes hold values a stray byte exchange
        // would move. Past the last line, Wine ends the bitmap's allocation,
        // so a stray byte there faults; elsewhere the rest of the bitmap's
        // last page is filled and checked like the padding.
        for (LONG y = 0; y < height; ++y) {
            ImagePixel(0, y)[4098] = 0xA5;
            ImagePixel(0, y)[4099] = 0x5A;
        }
        BYTE *end = surface.pixels + surface.surfacePitch * height;
        MEMORY_BASIC_INFORMATION bitmap, after;
        ASSERT_NE(0u, VirtualQuery(surface.pixels, &bitmap, sizeof(bitmap)));
        ASSERT_NE(0u, VirtualQuery(end, &after, sizeof(after)));
        BYTE *tailEnd = end;
        if (after.State == MEM_COMMIT && after.AllocationBase == bitmap.AllocationBase)
            tailEnd = reinterpret_cast<BYTE *>((reinterpret_cast<UINT_PTR>(end) + 4095) & ~static_cast<UINT_PTR>(4095));
        for (BYTE *byte = end; byte < tailEnd; ++byte)
            *byte = static_cast<BYTE>((byte - end) % 251 + 1);
        std::vector<BYTE> tail(end, tailEnd);

        const RECT lastColumn = {1360, 0, 1366, height}, lastRow = {0, 760, 1366, height};
        Paint(ToDesktop(lastColumn), 3);
        Paint(ToDesktop(lastRow), 4);
        std::vector<BYTE> before = Snapshot();
        sim.screen.copies.clear();
        ASSERT_EQ(S_OK, Poll());
        Blocks changed;
        for (UINT32 row = 0; row < 96; ++row)
            changed.insert({170, row});
        for (UINT32 column = 0; column < 171; ++column)
            changed.insert({column, 95});
        ExpectCopiesCover(changed, 48, "last column and row, a copy for each 16 lines at most");
        EXPECT_EQ("", ImageDiff(lastColumn));
        EXPECT_EQ("", ImageDiff(lastRow));
        EXPECT_EQ("", ChangedOutside(before, {lastColumn, lastRow})) << "line padding or pixels outside the copies";
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), end)) << "bytes after the last line changed";
    }
}

// A change narrower than the screen is read in copies of about a band's
// bytes rather than a band's lines: the band's memory is also read as
// narrower, taller images. The pointer's old and new place are read in the
// same walk, and it is drawn with no copy of its own.
TEST_F(ShadowRefreshTest, ReadsANarrowChangeInAsFewCopiesAsItsBytesNeed)
{
    EnableShadow(1920, 1080);
    const RECT window = {757, 389, 1157, 689}, caret = {1203, 611, 1205, 627};
    const POINT resting = {0, 0};
    std::vector<RECT> columnAndRows = {{900, 40, 1100, 1040}};
    for (LONG y = 480; y < 512; y += 8)
        for (LONG x = y % 16; x < 1920; x += 16)
            columnAndRows.push_back(RECT{x, y, x + 8, y + 8});
    const struct {
        const char *name;
        std::vector<RECT> rects;
        size_t maxCopies;
        POINT pointerTo; // where the pointer moves, image coordinates, unless resting
    } cases[] = {
        {"a 400x300 window and a caret", {window, caret}, 3, resting},
        {"a 64x64 square", {{700, 300, 764, 364}}, 1, resting},
        {"a column 200 pixels wide and 1000 tall", {{900, 40, 1100, 1040}}, 5, resting},
        {"a strip as wide as the image, 300 tall", {{0, 400, 1920, 700}}, 10, resting},
        {"the column, and every other block of four rows across it", columnAndRows, 8, resting},
        {"the window and the caret, the pointer moving beside them", {window, caret}, 4, {301, 803}},
        {"the strip, the pointer moving onto it", {{0, 400, 1920, 700}}, 12, {601, 453}},
    };
    sim.pointer.MoveTo(origin.x + 309, origin.y + 806);
    ASSERT_EQ(S_OK, Poll());
    RECT pointer = {308, 804, 340, 836}; // the arrow's hot spot is (1, 2)
    unsigned seed = 1;
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const RECT before = pointer;
        const bool pointerMoves = test.pointerTo.x != 0;
        if (pointerMoves) {
            sim.pointer.MoveTo(origin.x + test.pointerTo.x, origin.y + test.pointerTo.y);
            pointer = RECT{test.pointerTo.x - 1, test.pointerTo.y - 2, test.pointerTo.x + 31, test.pointerTo.y + 30};
        }
        for (const RECT &rect : test.rects)
            Paint(ToDesktop(rect), seed++);
        Blocks changed;
        for (const RECT &rect : test.rects)
            for (const Block &block : BlocksUnder({rect}))
                changed.insert(block);
        const std::vector<BYTE> held = Snapshot();
        sim.screen.copies.clear();
        ASSERT_EQ(S_OK, Poll());
        ExpectCopiesCover(changed, test.maxCopies, test.name);
        // The blocks under each rectangle, as one rectangle.
        std::vector<RECT> blockRects;
        auto addBlocks = [&](const RECT &r) {
            blockRects.push_back(RECT{r.left & ~7L, r.top & ~7L, (r.right + 7) & ~7L, (r.bottom + 7) & ~7L});
        };
        for (const RECT &rect : test.rects)
            addBlocks(rect);
        Blocks marked = changed;
        if (pointerMoves) {
            DrawnPointer arrow = ArrowAt(pointer.left, pointer.top);
            Blocks both = BlocksUnder({before, pointer});
            EXPECT_EQ("", ImageDiff(both, &arrow)) << "the pointer, and nothing of the old one";
            marked.insert(both.begin(), both.end());
            for (const Block &block : both)
                changed.erase(block);
            addBlocks(before);
            addBlocks(pointer);
        }
        EXPECT_EQ("", ImageDiff(changed));
        EXPECT_EQ("", ChangedOutside(held, blockRects)) << "only the changed blocks' pixels may change";
        EXPECT_EQ(Describe(marked), Describe(Marked()));
    }
}

// One copy may read blocks between the changed ones. A block never reported
// to the host keeps what the image held, even where the screen changed under
// it unseen; once a whole frame was reported, such a block holds either what
// the host has or the screen's pixels, which the host may take as well.
TEST_F(ShadowRefreshTest, NoBlockNeverReportedTakesPixelsFromTheScreen)
{
    EnableShadow(1024, 768);
    const RECT area = {0, 320, 512, 352}; // block rows 40-43, columns 0-63
    std::vector<Block> checkerboard, gaps;
    for (UINT32 row = 40; row < 44; ++row)
        for (UINT32 column = 0; column < 64; ++column)
            ((column + row) % 2 ? gaps : checkerboard).push_back({column, row});
    std::vector<RECT> changedRects;
    for (const Block &block : checkerboard)
        changedRects.push_back(BlockRect(block));
    const Blocks changed(checkerboard.begin(), checkerboard.end());

    sim.screen.Pattern(ToDesktop(area), 9); // unseen by the driver
    PaintBlocks(checkerboard, 1);
    std::vector<BYTE> before = Snapshot();
    sim.screen.copies.clear();
    ASSERT_EQ(S_OK, Poll());
    ExpectCopiesCover(changed, 2, "a checkerboard of 64 x 4 blocks");
    EXPECT_EQ("", ImageDiff(changed));
    EXPECT_EQ("", ChangedOutside(before, changedRects)) << "a block never reported took the screen's pixels";

    const RECT whole = {0, 0, 1024, 768};
    ASSERT_EQ(S_OK, VorlixSetDirtyRect(handle, &whole));
    ASSERT_EQ(S_OK, Poll());
    ASSERT_EQ("", ImageDiff(whole));
    const std::vector<BYTE> held = Snapshot();

    sim.screen.Pattern(ToDesktop(area), 10);
    PaintBlocks(checkerboard, 50);
    ASSERT_EQ(S_OK, Poll());
    EXPECT_EQ("", ImageDiff(changed));
    for (const Block &gap : gaps) {
        const RECT r = BlockRect(gap);
        bool kept = true;
        for (LONG y = r.top; y < r.bottom; ++y) {
            const size_t at = y * surface.surfacePitch + 3 * r.left;
            kept = kept && std::equal(held.begin() + at, held.begin() + at + 3 * (r.right - r.left), surface.pixels + at);
        }
        EXPECT_TRUE(kept || ImageDiff(r).empty()) << "block " << Describe(Blocks{gap}) << " holds neither";
    }
}

// The library counts the blocks it has reported, and once every block of
// the image has been, converts each copy's bound whole. Marks past the
// image's last column or row belong to no block and count for none, so a
// block never reported keeps its pixels though every other one was, whether
// the pieces of the copy that reads it are dense or sparse.
TEST_F(ShadowRefreshTest, ABlockNeverReportedKeepsItsPixelsWhenEveryOtherWas)
{
    const struct {
        const char *name;
        std::vector<Block> changed; // read in one copy with the block kept
    } cases[] = {
        {"its neighbours on the left and right", {{59, 40}, {61, 40}}},
        {"blocks 50 columns to each side", {{10, 40}, {110, 40}}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        sim.driver.reply.blockColumns = 160; // 1000 pixels need 125
        sim.driver.reply.blockRows = 120;    // 760 need 95
        sim.driver.reply.mapPitch = 20;
        EnableShadow(1000, 760, POINT{1024, 0}, FALSE);
        const Block kept = {60, 40};
        for (UINT32 row = 0; row < 95; ++row)
            for (UINT32 column = 0; column < 125; ++column)
                if (Block(column, row) != kept)
                    sim.driver.MarkBlock(column, row);
        // In the last map byte of a row the image uses, past the map bytes
        // it uses, and past its last row.
        for (const Block &beyond : {Block(125, 0), Block(150, 3), Block(10, 100)})
            sim.driver.MarkBlock(beyond.first, beyond.second);
        ASSERT_EQ(S_OK, Poll());

        const RECT keptRect = BlockRect(kept);
        sim.screen.Pattern(ToDesktop(keptRect), 9); // unseen by the driver
        PaintBlocks(test.changed, 3);
        const std::vector<BYTE> before = Snapshot();
        sim.screen.copies.clear();
        ASSERT_EQ(S_OK, Poll());
        const Blocks changed(test.changed.begin(), test.changed.end());
        ExpectCopiesCover(changed, 1, test.name);
        EXPECT_EQ("", ImageDiff(changed));
        std::vector<RECT> changedRects;
        for (const Block &block : changed)
            changedRects.push_back(BlockRect(block));
        EXPECT_EQ("", ChangedOutside(before, changedRects)) << "the block never reported took the screen's pixels";
        VorlixDisableSurface(handle);
    }
}

// Images less tall than a block, or than the band the screen is read in,
// refresh whole like any other.
TEST_F(ShadowRefreshTest, RefreshesImagesLessTallThanABlockOrABand)
{
    const SIZE sizes[] = {{1366, 5}, {2, 3}, {1001, 20}, {640, 1}};
    for (const SIZE &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
        EnableShadow(size.cx, size.cy, origin, FALSE);
        const RECT whole = {0, 0, size.cx, size.cy};
        Paint(ToDesktop(whole), static_cast<unsigned>(size.cx));
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ("", ImageDiff(whole));
    }
}

// A shape is composed from its drawing kept when it was read, with no
// DrawIconEx in a refresh; a shape whose composition the library cannot
// prove equal to DrawIconEx's (the translucent one) is drawn by DrawIconEx
// over the screen's pixels in each refresh.
TEST_F(ShadowRefreshTest, DrawsThePointerWithItsHotSpotOnItsPosition)
{
    ForEachWayOfDrawing([&](bool translucent) {
        const int bitmaps = sim.objects.Live()[vsim::ObjectKind::Bitmap];
        sim.pointer.MoveTo(origin.x + 100, origin.y + 50); // hot spot (1, 2), drawn 32x32
        const RECT pointer = {99, 48, 131, 80};
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ(1u, info.dirty) << "a pointer report alone is a change";
        ExpectCopies({{96, 48, 40, 32}}, "the pointer's blocks, copied afresh");
        const std::vector<vsim::IconDraw> draws = PlacedDraws();
        if (translucent) {
            ASSERT_EQ(1u, draws.size());
            const vsim::IconDraw &draw = draws[0];
            EXPECT_TRUE(draw.x == 99 && draw.y == 48 && draw.icon == sim.pointer.Handle() && draw.flags == DI_NORMAL)
                << "drawn at (" << draw.x << ", " << draw.y << ") with flags " << draw.flags
                << "; should be at the position less the hot spot, (99, 48), with DI_NORMAL";
            EXPECT_NE(sim.screen.copies[0].destination, draw.dc) << "drawn in the band, which later copies overwrite";
            BITMAP drawnInto = {};
            GetObjectA(GetCurrentObject(draw.dc, OBJ_BITMAP), sizeof(drawnInto), &drawnInto);
            EXPECT_EQ(32, drawnInto.bmBitsPixel) << "drawn over 32-bit pixels, as a copy of the screen holds them";
        } else {
            EXPECT_EQ(0u, draws.size()) << "composed, not drawn by DrawIconEx";
        }
        for (const vsim::IconDraw &draw : sim.pointer.draws)
            EXPECT_EQ(static_cast<UINT>(DI_NORMAL), draw.flags);
        DrawnPointer arrow = ArrowAt(99, 48);
        EXPECT_EQ("", ImageDiff(pointer, &arrow));
        EXPECT_EQ(Describe(BlocksUnder({pointer})), Describe(Marked()));
        EXPECT_EQ(bitmaps + 1, sim.objects.Live()[vsim::ObjectKind::Bitmap])
            << "the icon's bitmaps must be deleted, the image the pointer is drawn in kept";

        // Drawn again over a change under it, the shape is not read or drawn
        // whole again.
        const size_t drawn = sim.pointer.draws.size();
        Paint(ToDesktop(BlockRect({13, 7})), 4);
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ("", ImageDiff(pointer, &arrow)) << "after a change under it";
        EXPECT_EQ(drawn + (translucent ? 1 : 0), sim.pointer.draws.size());
    });
}

TEST_F(ShadowRefreshTest, DrawsOnlyThePartInsideAPointerHalfOutsideTheTopLeft)
{
    ForEachWayOfDrawing([&](bool translucent) {
        SquarePointer(32);
        sim.pointer.shape.xHotspot = 16;
        sim.pointer.shape.yHotspot = 16;
        sim.pointer.MoveTo(origin.x + 4, origin.y + 6); // drawn at (-12, -10, 20, 22)
        const RECT inside = {0, 0, 20, 22};
        ASSERT_EQ(S_OK, Poll());
        ExpectCopies({{0, 0, 24, 24}}, "the blocks of the part inside");
        const std::vector<vsim::IconDraw> draws = PlacedDraws();
        ASSERT_EQ(translucent ? 1u : 0u, draws.size());
        if (translucent)
            EXPECT_TRUE(draws[0].x == -12 && draws[0].y == -10)
                << "drawn at (" << draws[0].x << ", " << draws[0].y << "), should be at (-12, -10)";
        DrawnPointer arrow = ArrowAt(-12, -10);
        EXPECT_EQ("", ImageDiff(inside, &arrow));
        EXPECT_EQ(Describe(BlocksUnder({inside})), Describe(Marked()));

        // Moving on restores exactly the part that was drawn: its blocks are
        // marked and copied afresh, and the pointer appears at its new place,
        // whose blocks are read in the same walk.
        sim.screen.copies.clear();
        sim.pointer.MoveTo(origin.x + 516, origin.y + 316); // drawn at (500, 300, 532, 332)
        const RECT moved = {500, 300, 532, 332};
        ASSERT_EQ(S_OK, Poll());
        ExpectCopies({{0, 0, 24, 24}, {496, 296, 40, 40}}, "old blocks, then the new place's");
        EXPECT_EQ("", ImageDiff(RECT{0, 0, 24, 24})) << "the old pointer must be gone";
        arrow = ArrowAt(500, 300);
        EXPECT_EQ("", ImageDiff(moved, &arrow));
        Blocks both = BlocksUnder({inside, moved});
        EXPECT_EQ(Describe(both), Describe(Marked())) << "old and new place are marked for the host";
    });
}

// Enlarged pointers (an accessibility setting) and pointers scaled for a high
// DPI are drawn at their own size, larger than the system's pointer size:
// the whole of the pointer is copied afresh, exchanged, marked and, once it
// moves on, restored.
TEST_F(ShadowRefreshTest, APointerLargerThanTheSystemSizeIsDrawnAndRestoredWhole)
{
    const struct {
        int size;
        bool monochrome;
    } cases[] = {{48, false}, {64, false}, {64, true}};
    EnableShadow(1024, 768);
    Blocks left; // where the case before left its pointer
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::Message() << test.size << "x" << test.size
                                        << (test.monochrome ? " monochrome" : " colour") << " pointer");
        SquarePointer(test.size);
        sim.pointer.systemWidth = sim.pointer.systemHeight = 32;
        sim.pointer.iconWidth = sim.pointer.iconHeight = test.size;
        sim.pointer.monochromeIcon = test.monochrome;
        sim.pointer.MoveTo(origin.x + 200, origin.y + 100);
        ASSERT_EQ(S_OK, Poll());
        const RECT drawn = {200, 100, 200 + test.size, 100 + test.size};
        DrawnPointer arrow = ArrowAt(200, 100);
        EXPECT_EQ("", ImageDiff(drawn, &arrow));
        Blocks expected = BlocksUnder({drawn});
        expected.insert(left.begin(), left.end());
        EXPECT_EQ(Describe(expected), Describe(Marked()));

        sim.pointer.MoveTo(origin.x + 240, origin.y + 120); // overlapping its old place
        ASSERT_EQ(S_OK, Poll());
        const RECT moved = {240, 120, 240 + test.size, 120 + test.size};
        arrow = ArrowAt(240, 120);
        EXPECT_EQ("", ImageDiff(BlocksUnder({drawn, moved}), &arrow)) << "no piece of the old pointer may stay";
        EXPECT_EQ(Describe(BlocksUnder({drawn, moved})), Describe(Marked()));

        sim.pointer.MoveTo(origin.x + 600, origin.y + 400); // away, for the next case
        ASSERT_EQ(S_OK, Poll());
        left = BlocksUnder({RECT{600, 400, 600 + test.size, 400 + test.size}});
    }
}

// The pointer's shape is read once for each cursor the system shows, and
// again only on a pointer report without a move, which a new shape under the
// same handle makes; moves and changes elsewhere reuse it.
TEST_F(ShadowRefreshTest, ReadsThePointersShapeOnlyWhenItMayHaveChanged)
{
    EnableShadow(1024, 768);
    const POINT places[] = {{100, 50}, {140, 60}, {400, 300}, {20, 700}, {900, 10}};
    for (const POINT &at : places) {
        sim.pointer.MoveTo(origin.x + at.x, origin.y + at.y);
        ASSERT_EQ(S_OK, Poll());
    }
    EXPECT_EQ(1, sim.pointer.iconReads) << "the shape read again for moves";
    Paint(ToDesktop(BlockRect({112, 1})), 3); // under the pointer drawn at (899, 8)
    ASSERT_EQ(S_OK, Poll());
    EXPECT_EQ(1, sim.pointer.iconReads) << "the shape read again for a change under the pointer";
    DrawnPointer arrow = ArrowAt(899, 8);
    EXPECT_EQ("", ImageDiff(RECT{899, 8, 931, 40}, &arrow));

    sim.driver.PointerChanged(); // no move: a new shape under the same cursor
    ASSERT_EQ(S_OK, Poll());
    EXPECT_EQ(2, sim.pointer.iconReads) << "a report without a move must read the shape";

    SquarePointer(20); // another cursor: drawn at its own size and hot spot
    sim.pointer.shape.xHotspot = 4;
    sim.pointer.MoveTo(origin.x + 504, origin.y + 300);
    ASSERT_EQ(S_OK, Poll());
    EXPECT_EQ(3, sim.pointer.iconReads);
    arrow = ArrowAt(500, 300);
    EXPECT_EQ("", ImageDiff(RECT{500, 300, 520, 320}, &arrow));
    EXPECT_EQ(Describe(BlocksUnder({RECT{899, 8, 931, 40}, RECT{500, 300, 520, 320}})), Describe(Marked()));
}

// Real cursors of each kind, drawn by the library, against what DrawIconEx
// itself draws over the same screen pixels; each is restored once it moves on.
class RealPointerTest : public ShadowRefreshTest {
protected:
    using Kind = vtest::CursorKind;

    void TearDown() override
    {
        if (cursor_ != NULL)
            DestroyCursor(cursor_);
        ShadowRefreshTest::TearDown();
    }

    HCURSOR cursor_ = NULL;
};

TEST_F(RealPointerTest, EachKindOfPointerIsDrawnAsDrawIconExDrawsIt)
{
    const struct {
        const char *name;
        Kind kind;
        int size;
        POINT hotspot, at; // at: the position, image coordinates
    } cases[] = {
        {"colour with alpha", Kind::Alpha, 32, {5, 7}, {300, 200}},
        {"colour without alpha, masked", Kind::MaskedColour32, 32, {0, 0}, {301, 203}},
        {"monochrome with inverting pixels", Kind::Monochrome, 32, {16, 16}, {10, 12}},
        {"larger than the system size, at the image's edge", Kind::Alpha, 64, {2, 3}, {990, 730}},
        {"monochrome larger than the system size", Kind::Monochrome, 48, {1, 1}, {600, 100}},
        {"colour with alpha, half outside the top-left", Kind::Alpha, 32, {16, 16}, {4, 6}},
        {"16-bit colour, masked", Kind::MaskedColour16, 32, {3, 3}, {700, 400}},
    };
    EnableShadow(1024, 768);
    sim.screen.Pattern(sim.screen.bounds, 77);
    sim.pointer.systemWidth = sim.pointer.systemHeight = 32;
    RECT before = {0, 0, 0, 0};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        HCURSOR previous = cursor_;
        cursor_ = vtest::MakeTestCursor(test.kind, test.size, test.hotspot);
        ASSERT_NE((HCURSOR)NULL, cursor_);
        sim.pointer.cursor = cursor_;
        sim.pointer.MoveTo(origin.x + test.at.x, origin.y + test.at.y);
        ASSERT_EQ(S_OK, Poll());
        const RECT bounds = {test.at.x - test.hotspot.x, test.at.y - test.hotspot.y,
                             test.at.x - test.hotspot.x + test.size, test.at.y - test.hotspot.y + test.size};
        EXPECT_EQ("", DiffFromDrawIconEx(cursor_, bounds));
        if (!IsRectEmpty(&before)) {
            RECT overlap;
            if (!IntersectRect(&overlap, &before, &bounds))
                EXPECT_EQ("", ImageDiff(before)) << "the pointer before must be gone";
        }
        // A change under the pointer without a move draws it again, over
        // the new pixels: composed, with no DrawIconEx.
        const int systemDraws = sim.pointer.systemDraws;
        Paint(ToDesktop(RECT{test.at.x, test.at.y, test.at.x + 8, test.at.y + 8}), 5);
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ("", DiffFromDrawIconEx(cursor_, bounds)) << "after a change under it";
        EXPECT_EQ(systemDraws, sim.pointer.systemDraws) << "DrawIconEx called where the shape is composed";
        if (previous != NULL)
            DestroyCursor(previous);
        before = bounds;
        const RECT image = {0, 0, 1024, 768};
        IntersectRect(&before, &before, &image);
    }
    sim.pointer.cursor = NULL;
}

// A host may call from several threads, one at a time. A context from
// GetDC can be released only on the thread that took it and goes when that
// thread ends; the library takes none, but one context of the whole desktop
// from CreateDC per open surface, which any thread may use and delete:
// enabling on a thread that then ends, polling on others and disabling on
// yet another must leak none and copy the same pixels.
TEST_F(ShadowRefreshTest, CallsFromThreadsThatComeAndGoShareOneDesktopContext)
{
    const int contexts = sim.objects.Live()[vsim::ObjectKind::DeviceContext];
    std::thread([&] { EnableShadow(1024, 768); }).join();
    ASSERT_EQ(1, VorlixIsEnable(handle));
    EXPECT_EQ(1, sim.screen.DisplayDcs()) << "one desktop context for the open surface";
    const RECT changes[] = {{0, 0, 64, 64}, {500, 300, 700, 420}, {1000, 740, 1024, 768}};
    unsigned seed = 1;
    for (const RECT &change : changes) {
        std::thread([&] {
            Paint(ToDesktop(change), seed++);
            EXPECT_EQ(S_OK, Poll());
            EXPECT_TRUE(sim.screen.Takers().empty()) << "a context taken with GetDC";
        }).join();
        EXPECT_EQ("", ImageDiff(change, nullptr)) << "change at " << Describe(change);
        EXPECT_EQ(1, sim.screen.DisplayDcs()) << "a desktop context made per call";
    }
    std::thread([&] { EXPECT_EQ(S_OK, VorlixDisableSurface(handle)); }).join();
    EXPECT_EQ(0, sim.screen.DisplayDcs()) << "the desktop context outlived the surface";
    EXPECT_EQ(0, sim.screen.refusedReleases) << "ReleaseDC on a thread that did not take the context";
    EXPECT_EQ(contexts, sim.objects.Live()[vsim::ObjectKind::DeviceContext])
        << "device contexts left: " << sim.objects.Live().Describe();
}

TEST_F(ShadowRefreshTest, TurningThePointerOffRestoresItsAreaOnce)
{
    ForEachWayOfDrawing([&](bool translucent) {
        const size_t once = translucent ? 1 : 0; // DrawIconEx calls a drawing
        sim.pointer.MoveTo(origin.x + 100, origin.y + 50);
        const RECT pointer = {99, 48, 131, 80};
        ASSERT_EQ(S_OK, Poll());
        ASSERT_EQ(once, PlacedDraws().size());
        const size_t drawn = sim.pointer.draws.size();

        ASSERT_EQ(S_OK, VorlixCursor(handle, FALSE));
        Paint(ToDesktop(BlockRect({100, 90})), 9);
        ASSERT_EQ(S_OK, Poll());
        Blocks expected = BlocksUnder({pointer});
        expected.insert({100, 90});
        EXPECT_EQ(Describe(expected), Describe(Marked())) << "the old pointer's blocks are marked for the host";
        EXPECT_EQ("", ImageDiff(BlocksUnder({pointer}))) << "the old pointer must be copied over";
        EXPECT_EQ(drawn, sim.pointer.draws.size()) << "nothing may be drawn with the pointer off";

        // Restored once: a later pointer report finds nothing to restore.
        sim.screen.copies.clear();
        sim.pointer.MoveTo(origin.x + 300, origin.y + 300);
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ("none", Describe(Marked()));
        EXPECT_EQ("none", DescribeCopies(sim.screen.copies));
        EXPECT_EQ(drawn, sim.pointer.draws.size());
    });
}

TEST_F(ShadowRefreshTest, LeavesADrawnPointerUntilItIsReportedOrDrawnAgain)
{
    ForEachWayOfDrawing([&](bool translucent) {
        const size_t once = translucent ? 1 : 0; // DrawIconEx calls a drawing
        sim.pointer.MoveTo(origin.x + 100, origin.y + 50);
        const RECT first = {99, 48, 131, 80};
        ASSERT_EQ(S_OK, Poll());
        DrawnPointer firstArrow = ArrowAt(99, 48);

        // The pointer moves without a report, and the change lies elsewhere:
        // nothing is drawn and the first pointer stays in the image.
        sim.pointer.position = POINT{origin.x + 401, origin.y + 202};
        const RECT second = {400, 200, 432, 232};
        Paint(ToDesktop(BlockRect({100, 90})), 5);
        sim.screen.copies.clear();
        ASSERT_EQ(S_OK, Poll());
        ExpectCopies({{800, 720, 8, 8}}, "only the changed block");
        EXPECT_EQ(once, PlacedDraws().size());
        EXPECT_EQ("", ImageDiff(first, &firstArrow)) << "the pointer drawn earlier must stay";
        EXPECT_EQ("(100,90)", Describe(Marked()));

        // A change under the pointer draws it without a pointer report; the one
        // drawn before goes with it, or it would stay until its blocks change.
        Paint(ToDesktop(BlockRect({51, 26})), 6);
        ASSERT_EQ(S_OK, Poll());
        ASSERT_EQ(2 * once, PlacedDraws().size());
        if (translucent)
            EXPECT_TRUE(PlacedDraws()[1].x == 400 && PlacedDraws()[1].y == 200);
        DrawnPointer secondArrow = ArrowAt(400, 200);
        EXPECT_EQ("", ImageDiff(second, &secondArrow));
        EXPECT_EQ("", ImageDiff(BlocksUnder({first}))) << "the pointer drawn before must be copied over";
        EXPECT_EQ(Describe(BlocksUnder({first, second})), Describe(Marked()));

        // Drawn again in the same place, nothing else is restored.
        Paint(ToDesktop(BlockRect({52, 27})), 7);
        ASSERT_EQ(S_OK, Poll());
        ASSERT_EQ(3 * once, PlacedDraws().size());
        EXPECT_EQ("", ImageDiff(second, &secondArrow));
        EXPECT_EQ(Describe(BlocksUnder({second})), Describe(Marked()));

        // The next report restores where the pointer was last drawn.
        sim.screen.copies.clear();
        sim.pointer.MoveTo(origin.x + 701, origin.y + 502);
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ("", ImageDiff(BlocksUnder({second})));
        EXPECT_EQ(Describe(BlocksUnder({second, RECT{700, 500, 732, 532}})), Describe(Marked()));
    });
}

TEST_F(ShadowRefreshTest, DrawsNoPointerItCannotRead)
{
    const struct {
        const char *name;
        bool shown, infoReadable, iconReadable;
        POINT image;
    } cases[] = {
        {"pointer hidden", false, true, true, {100, 100}},
        {"GetCursorInfo failing", true, false, true, {100, 100}},
        {"GetIconInfo failing", true, true, false, {100, 100}},
        {"pointer wholly left of the image", true, true, true, {-40, 100}},
        {"pointer wholly below the image", true, true, true, {100, 800}},
    };
    for (const auto &test : cases) {
        sim.pointer.shown = test.shown;
        sim.pointer.infoReadable = test.infoReadable;
        sim.pointer.iconReadable = test.iconReadable;
        EnableShadow(1024, 768);
        sim.screen.copies.clear();
        sim.pointer.MoveTo(origin.x + test.image.x, origin.y + test.image.y);
        ASSERT_EQ(S_OK, Poll()) << test.name;
        EXPECT_EQ(1u, info.dirty) << test.name;
        EXPECT_TRUE(sim.pointer.draws.empty()) << test.name;
        EXPECT_EQ("none", DescribeCopies(sim.screen.copies)) << test.name;
        EXPECT_EQ("none", Describe(Marked())) << test.name;
    }
}

// The blocks the library marks under a rectangle, seen through the pointer
// it draws: left and top shifted down, right and bottom less one shifted
// down, in a map whose rows are wider than the image needs.
TEST_F(ShadowRefreshTest, MarksTheBlocksUnderThePointersRectangle)
{
    sim.driver.reply.mapPitch = 20;
    const struct {
        POINT at;
        int size;
        Blocks blocks;
    } cases[] = {
        {{0, 0}, 8, {{0, 0}}},
        {{0, 0}, 9, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {{8, 8}, 8, {{1, 1}}},
        {{3, 3}, 1, {{0, 0}}},
        {{15, 15}, 1, {{1, 1}}},
        {{16, 16}, 1, {{2, 2}}},
        {{72, 16}, 8, {{9, 2}}},
    };
    for (const auto &test : cases) {
        SquarePointer(test.size);
        EnableShadow(1024, 768);
        ASSERT_EQ(20u, surface.mapPitch);
        sim.pointer.MoveTo(origin.x + test.at.x, origin.y + test.at.y);
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ(Describe(test.blocks), Describe(Marked()))
            << "pointer of " << test.size << "x" << test.size << " at (" << test.at.x << ", " << test.at.y << ")";
    }
    // The last case in bytes: block column 9 of row 2 is the second most
    // significant bit of byte 2 * mapPitch + 1.
    const BYTE *map = sim.driver.BlockMap();
    for (UINT32 offset = 0; offset < 20 * surface.blockRows; ++offset)
        EXPECT_EQ(offset == 2 * 20 + 1 ? 0x40 : 0, map[offset]) << "map byte " << offset;
}

TEST_F(ShadowRefreshTest, FailingCopyInTheWalkReportsAccessDeniedAndKeepsTheMap)
{
    EnableShadow(1024, 768);
    sim.pointer.MoveTo(origin.x + 500, origin.y + 400);
    PaintBlocks({{0, 0}, {5, 40}, {10, 80}}, 1); // 320 lines apart: bands of their own
    std::vector<BYTE> before = Snapshot();
    sim.screen.failCopy = [](const vsim::ScreenCopy &copy) { return copy.x == 40; };
    info.dirty = 7;
    info.map = NULL;
    EXPECT_EQ(E_ACCESSDENIED, Poll());
    EXPECT_EQ(1u, info.dirty);
    EXPECT_EQ(sim.driver.BlockMap(), info.map);
    EXPECT_EQ("(0,0) (5,40) (10,80)", Describe(Marked())) << "the shared map must keep every changed block";
    ASSERT_EQ(2u, sim.screen.copies.size()) << "the walk stops at the failed copy: " << DescribeCopies(sim.screen.copies);
    EXPECT_EQ("", ImageDiff(BlockRect({0, 0}))) << "what was copied before stays";
    EXPECT_EQ("", ChangedOutside(before, {BlockRect({0, 0})}));
    EXPECT_TRUE(PlacedDraws().empty()) << "the pointer step is dropped";
}

TEST_F(ShadowRefreshTest, FailingPointerCopyReportsAccessDeniedWithoutDrawing)
{
    EnableShadow(1024, 768);
    sim.pointer.MoveTo(origin.x + 100, origin.y + 50);
    // The copy of the pointer's blocks, (96, 48) to (136, 80).
    sim.screen.failCopy = [](const vsim::ScreenCopy &copy) { return copy.x == 96 && copy.y == 48; };
    const std::vector<BYTE> before = Snapshot();
    EXPECT_EQ(E_ACCESSDENIED, Poll());
    EXPECT_EQ(1u, info.dirty);
    EXPECT_EQ(sim.driver.BlockMap(), info.map);
    EXPECT_TRUE(PlacedDraws().empty());
    EXPECT_EQ("", ChangedOutside(before, {})) << "nothing of the pointer drawn";
    EXPECT_EQ("none", Describe(Marked())) << "a pointer not drawn is not marked";

    // Nothing was drawn, so the next report has nothing to restore.
    sim.screen.failCopy = nullptr;
    sim.pointer.MoveTo(origin.x + 300, origin.y + 200);
    ASSERT_EQ(S_OK, Poll());
    EXPECT_EQ(Describe(BlocksUnder({RECT{299, 198, 331, 230}})), Describe(Marked()));
}

// The walk copy is held outside the stack, once per open: an 8K image, and
// a map far larger than the image needs, refresh like any other.
TEST_F(ShadowRefreshTest, RefreshesScatteredChangesOnAnEightKImage)
{
    EnableShadow(7680, 4320);
    ASSERT_EQ(960u * 540u / 8, surface.mapPitch * surface.blockRows);
    for (unsigned round = 0; round < 2; ++round) {
        std::vector<Block> blocks = {{959, 539}, {0, 0}};
        unsigned state = 12345 + round;
        for (int i = 0; i < 150; ++i) {
            state = state * 1103515245u + 12345u;
            blocks.push_back({(state >> 8) % 960, (state >> 20) % 540});
        }
        PaintBlocks(blocks, 50 * round);
        ASSERT_EQ(S_OK, Poll());
        Blocks changed(blocks.begin(), blocks.end());
        EXPECT_EQ(Describe(changed), Describe(Marked()));
        EXPECT_EQ("", ImageDiff(changed)) << "round " << round;
    }
}

TEST_F(ShadowRefreshTest, RefreshesThroughAMapFarLargerThanTheImageNeeds)
{
    sim.driver.reply.mapPitch = 4096;
    sim.driver.reply.blockRows = 4096;
    EnableShadow(1024, 768);
    PaintBlocks({{3, 2}, {127, 95}}, 7);
    ASSERT_EQ(S_OK, Poll());
    ExpectCopies({{24, 16, 8, 8}, {1016, 760, 8, 8}}, "two blocks of a 16 MB map");
    EXPECT_EQ("", ImageDiff(Blocks{{3, 2}, {127, 95}}));
}

// The library ORs its marks into bytes the driver sets bits in at the same
// moment. Three driver threads keep clearing and setting bits of their own
// in the byte the pointer's marks go to; once a bit is set, only a
// read-modify-write of the library that is not atomic could clear it. A race
// this short may be missed in a run, but it is never reported falsely.
TEST_F(ShadowRefreshTest, KeepsABitTheDriverSetsInTheSameByteMeanwhile)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "needs two processors to race";
    // A pointer over block columns 0-4 of row 0: five ORs into map byte 0
    // for each restore and each draw; the driver's threads own columns 5-7.
    sim.pointer.systemWidth = 40;
    sim.pointer.systemHeight = 8;
    sim.pointer.shape = vsim::PointerPattern();
    sim.pointer.shape.width = sim.pointer.shape.height = 1; // keep each draw short
    sim.pointer.shape.xHotspot = sim.pointer.shape.yHotspot = 0;
    EnableShadow(1024, 768);
    sim.pointer.MoveTo(origin.x, origin.y);
    BYTE *byte = sim.driver.BlockMap();
    std::atomic<bool> stop(false);
    std::atomic<long> lost(0), rounds(0);
    std::vector<std::thread> driver;
    for (BYTE bit : {0x04, 0x02, 0x01})
        driver.emplace_back([&, bit] {
            while (!stop.load(std::memory_order_relaxed)) {
                __atomic_fetch_and(byte, static_cast<BYTE>(~bit), __ATOMIC_SEQ_CST);
                __atomic_fetch_or(byte, bit, __ATOMIC_SEQ_CST);
                if (!(__atomic_load_n(byte, __ATOMIC_SEQ_CST) & bit))
                    ++lost;
                ++rounds;
            }
        });
    const DWORD start = GetTickCount();
    int calls = 0;
    while (GetTickCount() - start < 2000) {
        // Blocks 5-7 of row 0 stay marked in what each poll hands over, so
        // the poll itself never clears a driver thread's bit.
        for (UINT32 column = 5; column < 8; ++column)
            sim.driver.MarkBlock(column, 0);
        sim.driver.PointerChanged();
        if (Poll() != S_OK)
            break;
        ++calls;
        if (calls % 256 == 0) {
            sim.screen.copies.clear();
            sim.pointer.draws.clear();
            sim.driver.log.clear();
        }
    }
    stop = true;
    for (std::thread &thread : driver)
        thread.join();
    ASSERT_GT(calls, 0) << "the polls failed";
    EXPECT_EQ(0, lost.load()) << "bits the driver set were lost over " << calls << " polls and " << rounds.load()
                              << " driver rounds";
}

} // namespace
