// Regions, the update tracker, pixel conversion and move detection, each
// checked against a plain model of what it should compute.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "pixel_format.h"
#include "region.h"
#include "update_tracker.h"

using namespace rfb;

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

TEST(PixelConverter, NativeRunsOfEveryLengthAndPlaceStopAtTheirLastPixel)
{
    // The native copy goes four pixels at a time where it can: runs that
    // are no multiple of four, starting anywhere, end with the plain code
    // and write nothing past their last pixel.
    std::vector<uint32_t> rgb;
    for (uint32_t i = 0; i < 40; ++i)
        rgb.push_back((i * 0x9E3779B9u) | 0xFF000000u);
    PixelConverter converter{PixelFormat()};
    for (int first : {0, 1, 3})
        for (int count : {0, 1, 3, 4, 5, 7, 8, 13, 36}) {
            SCOPED_TRACE(testing::Message() << count << " pixels from " << first);
            std::vector<uint8_t> out(count * 4 + 8, 0xAB);
            converter.Convert(rgb.data() + first, count, out.data() + 1);
            for (int i = 0; i < count; ++i) {
                uint32_t v = 0;
                memcpy(&v, out.data() + 1 + i * 4, 4);
                EXPECT_EQ(rgb[first + i] & 0x00FFFFFF, v) << "pixel " << i;
            }
            EXPECT_EQ(0xAB, out[0]);
            EXPECT_EQ(std::vector<uint8_t>(7, 0xAB), std::vector<uint8_t>(out.begin() + 1 + count * 4, out.end()));
        }
}
