// Regions, the update tracker, pixel conversion and move detection, each
// checked against a plain model of what it should compute.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "move_detector.h"
#include "pixel_format.h"
#include "region.h"
#include "update_tracker.h"

using namespace vnc;

namespace {

const int GRID = 64;

struct Bitmap {
    std::vector<bool> bits = std::vector<bool>(GRID * GRID);
    void Set(const Rect &r, bool on)
    {
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, GRID); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, GRID); ++x)
                bits[y * GRID + x] = on;
    }
};

Rect RandomRect(std::mt19937 &random)
{
    int x = random() % GRID, y = random() % GRID;
    return Rect::Sized(x, y, 1 + random() % (GRID - x), 1 + random() % (GRID - y));
}

} // namespace

TEST(Region, AddAndSubtractMatchAPixelModelAndStayDisjoint)
{
    // Few enough operations that the bound on rectangles is not reached:
    // the region is then exact.
    std::mt19937 random(15);
    for (int run = 0; run < 200; ++run) {
        Region region;
        Bitmap model;
        for (int step = 0; step < 10; ++step) {
            Rect r = RandomRect(random);
            bool add = random() % 3 != 0;
            add ? region.Add(r) : region.Subtract(r);
            model.Set(r, add);
        }
        Bitmap drawn;
        int64_t covered = 0;
        for (const Rect &r : region.Rects())
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) {
                    ASSERT_FALSE(drawn.bits[y * GRID + x]) << "rectangles overlap at " << x << "," << y;
                    drawn.bits[y * GRID + x] = true;
                    ++covered;
                }
        EXPECT_EQ(covered, region.Area());
        for (int i = 0; i < GRID * GRID; ++i)
            ASSERT_EQ(model.bits[i], drawn.bits[i]) << "pixel " << i % GRID << "," << i / GRID;
    }
}

TEST(Region, PastItsBoundARegionGrowsButNeverLosesAPixel)
{
    Region region;
    Bitmap model;
    for (int i = 0; i < 300; ++i) {
        Rect r = Rect::Sized((i * 7) % 60, (i * 13) % 60, 1, 1);
        region.Add(r);
        model.Set(r, true);
    }
    EXPECT_LE(region.Rects().size(), Region::MAX_RECTS);
    for (int i = 0; i < GRID * GRID; ++i)
        if (model.bits[i])
            ASSERT_TRUE(region.Contains(i % GRID, i / GRID));
}

TEST(UpdateTracker, ACopyWhoseSourceTheViewerLacksStaysChanged)
{
    UpdateTracker tracker;
    tracker.AddChanged(Rect(0, 0, 10, 100)); // the viewer lacks this strip
    // Content moved right by 20: the part coming from the strip cannot be copied.
    Region copied = tracker.AddCopy(Rect(20, 0, 60, 50), 20, 0);
    EXPECT_EQ(Region(Rect(30, 0, 60, 50)).Area(), copied.Area());
    EXPECT_TRUE(copied.Contains(30, 0));
    EXPECT_FALSE(copied.Contains(29, 0));
    EXPECT_TRUE(tracker.Changed().Contains(5, 5));
    // A second move turns the first into plain change.
    tracker.AddCopy(Rect(100, 100, 120, 120), 0, 5);
    EXPECT_TRUE(tracker.Changed().Contains(30, 0));
    EXPECT_EQ(0, tracker.CopyDx());
    EXPECT_EQ(5, tracker.CopyDy());
}

TEST(PixelConverter, FormatsByShiftsMaximaAndByteOrder)
{
    struct Case {
        const char *what;
        PixelFormat format;
        uint32_t rgb;
        std::vector<uint8_t> bytes;
    };
    auto format = [](int bpp, bool big, int rmax, int gmax, int bmax, int rs, int gs, int bs) {
        PixelFormat f;
        f.bitsPerPixel = static_cast<uint8_t>(bpp);
        f.depth = static_cast<uint8_t>(bpp == 32 ? 24 : bpp);
        f.bigEndian = big;
        f.redMax = static_cast<uint16_t>(rmax);
        f.greenMax = static_cast<uint16_t>(gmax);
        f.blueMax = static_cast<uint16_t>(bmax);
        f.redShift = static_cast<uint8_t>(rs);
        f.greenShift = static_cast<uint8_t>(gs);
        f.blueShift = static_cast<uint8_t>(bs);
        return f;
    };
    Case cases[] = {
        {"32 little", format(32, false, 255, 255, 255, 16, 8, 0), 0x123456, {0x56, 0x34, 0x12, 0x00}},
        {"32 big", format(32, true, 255, 255, 255, 16, 8, 0), 0x123456, {0x00, 0x12, 0x34, 0x56}},
        {"32 blue high", format(32, false, 255, 255, 255, 0, 8, 16), 0x123456, {0x12, 0x34, 0x56, 0x00}},
        {"565 little, red", format(16, false, 31, 63, 31, 11, 5, 0), 0xFF0000, {0x00, 0xF8}},
        {"565 big, red", format(16, true, 31, 63, 31, 11, 5, 0), 0xFF0000, {0xF8, 0x00}},
        {"565, mid grey rounds", format(16, false, 31, 63, 31, 11, 5, 0), 0x808080, {0x10, 0x84}},
        {"555 big, green", format(16, true, 31, 31, 31, 10, 5, 0), 0x00FF00, {0x03, 0xE0}},
        {"bgr233, blue", format(8, false, 7, 7, 3, 0, 3, 6), 0x0000FF, {0xC0}},
        {"bgr233, white", format(8, false, 7, 7, 3, 0, 3, 6), 0xFFFFFF, {0xFF}},
        {"rgb332, grey", format(8, false, 7, 7, 3, 5, 2, 0), 0x808080, {0x92}},
        // Maxima that are not a power of two less one: 128 * 1000 / 255 = 502.
        {"max 1000", format(32, false, 1000, 1000, 1000, 20, 10, 0), 0x808080,
         {0xF6, 0xD9, 0x67, 0x1F}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        ASSERT_TRUE(c.format.Servable(why)) << why;
        PixelConverter converter(c.format);
        std::vector<uint8_t> out(c.format.BytesPerPixel());
        converter.Convert(&c.rgb, 1, out.data());
        EXPECT_EQ(c.bytes, out);
    }
}

TEST(PixelConverter, RunsConvertAsSinglePixelsDo)
{
    // Runs take faster paths for some formats; each must give what the
    // pixel-by-pixel conversion gives, an unused top byte in the input too.
    std::vector<uint32_t> rgb;
    for (uint32_t i = 0; i < 300; ++i)
        rgb.push_back((i * 0x9E3779B9u) ^ (i << 24));
    PixelFormat formats[4];
    formats[1].bigEndian = true;
    formats[2].redShift = 0;
    formats[2].blueShift = 16;
    formats[3].bitsPerPixel = 16;
    formats[3].depth = 16;
    formats[3].redMax = 31;
    formats[3].greenMax = 63;
    formats[3].blueMax = 31;
    formats[3].redShift = 11;
    formats[3].greenShift = 5;
    for (const PixelFormat &format : formats) {
        SCOPED_TRACE(format.Describe());
        PixelConverter converter(format);
        size_t bpp = format.BytesPerPixel();
        std::vector<uint8_t> run(rgb.size() * bpp), single(rgb.size() * bpp);
        converter.Convert(rgb.data(), static_cast<int>(rgb.size()), run.data());
        for (size_t i = 0; i < rgb.size(); ++i)
            converter.Store(converter.Value(rgb[i]), single.data() + i * bpp);
        EXPECT_EQ(single, run);
    }
    EXPECT_TRUE(PixelConverter(formats[0]).Native());
    EXPECT_FALSE(PixelConverter(formats[2]).Native());
}

namespace {

uint32_t Gradient(int x, int y)
{
    return uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x + y) & 255);
}

// Across a whole 1024 x 768 desktop without repeating, as a wallpaper is.
uint32_t WideGradient(int x, int y)
{
    return uint32_t(x / 4) << 16 | uint32_t(y / 3) << 8 | uint32_t((x + y) / 7);
}

// A window with a title, text-like marks and a frame over a gradient.
void DrawScene(Image &image, int wx, int wy, uint32_t (*background)(int, int) = Gradient)
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.Row(y)[x] = background(x, y);
    for (int y = wy; y < wy + 120; ++y)
        for (int x = wx; x < wx + 200; ++x) {
            uint32_t c = 0xE8E8E8;
            if (y < wy + 18)
                c = (((x - wx) * 7 + (y - wy) * 3) % 11 < 4) ? 0xFFFFFF : 0x2050C0;
            else if ((y - wy) % 20 < 6 && (x - wx) % 30 < 22)
                c = 0x9098A8;
            if (x == wx || y == wy || x == wx + 199 || y == wy + 119)
                c = 0x303030;
            image.Row(y)[x] = c;
        }
}

} // namespace

TEST(MoveDetector, FindsADraggedWindowAndOnlyCopiesWhatMatches)
{
    struct Case {
        int dx, dy;
    } cases[] = {{6, 2}, {-6, 2}, {0, -40}, {33, 0}, {-90, -50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        Image before, after;
        before.Resize(640, 480);
        after.Resize(640, 480);
        DrawScene(before, 200, 150);
        DrawScene(after, 200 + c.dx, 150 + c.dy);
        Region changed(Rect(200, 150, 400, 270));
        changed.Add(Rect(200 + c.dx, 150 + c.dy, 400 + c.dx, 270 + c.dy));
        MoveDetector detector;
        Move move;
        ASSERT_TRUE(detector.Find(before, after, changed, move));
        EXPECT_EQ(c.dx, move.dx);
        EXPECT_EQ(c.dy, move.dy);
        // Most of the window is found, and every copied pixel is right.
        EXPECT_GE(move.dest.Area(), 190 * 110);
        for (int y = move.dest.top; y < move.dest.bottom; ++y)
            for (int x = move.dest.left; x < move.dest.right; ++x)
                ASSERT_EQ(after.At(x, y), before.At(x - c.dx, y - c.dy));
    }
}

TEST(MoveDetector, NoMoveInNewContent)
{
    Image before, after;
    before.Resize(320, 240);
    after.Resize(320, 240);
    DrawScene(before, 50, 50);
    after = before;
    for (int y = 60; y < 160; ++y)
        for (int x = 60; x < 240; ++x)
            after.Row(y)[x] = (x * 2654435761u) ^ (y * 40503u);
    Move move;
    MoveDetector detector;
    EXPECT_FALSE(detector.Find(before, after, Region(Rect(60, 60, 240, 160)), move));
}

namespace {

// The window drawn at from, then at from + shift, on a 1024 x 768 desktop;
// changed is where it was and where it is.
struct Jump {
    Image before, after;
    Region changed;

    Jump(int fromX, int fromY, int dx, int dy)
    {
        before.Resize(1024, 768);
        after.Resize(1024, 768);
        DrawScene(before, fromX, fromY, WideGradient);
        DrawScene(after, fromX + dx, fromY + dy, WideGradient);
        changed = Region(Rect::Sized(fromX, fromY, 200, 120));
        changed.Add(Rect::Sized(fromX + dx, fromY + dy, 200, 120));
    }
};

// Every pixel the move copies is the previous frame's at the shift.
void ExpectExact(const Jump &jump, const Move &move)
{
    for (int y = move.dest.top; y < move.dest.bottom; ++y)
        for (int x = move.dest.left; x < move.dest.right; ++x)
            ASSERT_EQ(jump.after.At(x, y), jump.before.At(x - move.dx, y - move.dy))
                << "copied pixel " << x << "," << y << " is wrong";
}

} // namespace

TEST(MoveDetector, FindsMovesOfAnyDistanceWithinTheScreen)
{
    struct Case {
        const char *what;
        int fromX, fromY, dx, dy;
    } cases[] = {
        {"1 px right", 300, 200, 1, 0},
        {"1 px up", 300, 200, 0, -1},
        {"12 px diagonal", 300, 200, 12, 12},
        {"260 px right", 100, 200, 260, 0},
        {"260 px left and 100 down", 500, 100, -260, 100},
        {"half the screen across", 100, 300, 512, 0},
        {"half the screen down", 400, 50, 0, 384},
        {"corner to corner", 0, 0, 824, 648},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Jump jump(c.fromX, c.fromY, c.dx, c.dy);
        MoveDetector detector;
        Move move;
        ASSERT_TRUE(detector.Find(jump.before, jump.after, jump.changed, move));
        EXPECT_EQ(c.dx, move.dx);
        EXPECT_EQ(c.dy, move.dy);
        EXPECT_GE(move.dest.Area(), 190 * 110) << "most of the window";
        ExpectExact(jump, move);
    }
}

TEST(MoveDetector, NoMoveReportedWherePixelsDiffer)
{
    // The window jumps 260 px and, on the way, every pixel of it or a patch
    // of it changes: a move may cover only pixels that match.
    struct Case {
        const char *what;
        Rect redrawn; // in the window, at its new place
        bool found;
    } cases[] = {
        {"every pixel one level darker", Rect(0, 0, 200, 120), false},
        {"a patch in the middle", Rect(80, 50, 110, 80), true},
        {"one pixel", Rect(100, 60, 101, 61), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Jump jump(100, 200, 260, 0);
        Rect patch = c.redrawn.Translated(360, 200);
        for (int y = patch.top; y < patch.bottom; ++y)
            for (int x = patch.left; x < patch.right; ++x)
                jump.after.Row(y)[x] ^= 1;
        MoveDetector detector;
        Move move;
        bool found = detector.Find(jump.before, jump.after, jump.changed, move);
        EXPECT_EQ(c.found, found);
        if (found) {
            EXPECT_EQ(260, move.dx);
            EXPECT_EQ(0, move.dy);
            EXPECT_TRUE(move.dest.Intersect(patch).Empty());
            ExpectExact(jump, move);
        }
    }
}
