// The pointer apart from the image: position, visibility and the shape as
// the system holds it (colour with alpha, monochrome masks, larger than the
// system's pointer size), compared with the simulated pointer's pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

namespace {

using vorlix::Frame;

class HostPointer : public vtest::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        VsimSetup setup = {};
        Start(setup);
        OpenCapturer();
    }
    // The next Capture's pointer, frame or not.
    vorlix::Pointer Read()
    {
        Frame frame;
        vorlix::Result result = capturer.Capture(0, frame);
        EXPECT_TRUE(result.Ok()) << result.message;
        return frame.pointer;
    }
};

// RGBA bytes expected of a pixel.
struct Rgba {
    BYTE r, g, b, a;
};

std::string Compare(const vorlix::PointerShape &shape, int width, int height, const std::vector<Rgba> &expected)
{
    if (shape.size.width != width || shape.size.height != height)
        return "size " + std::to_string(shape.size.width) + "x" + std::to_string(shape.size.height) + ", expected " +
               std::to_string(width) + "x" + std::to_string(height);
    if (shape.pixels.size() != expected.size() * 4)
        return "pixel bytes " + std::to_string(shape.pixels.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const BYTE *got = &shape.pixels[i * 4];
        const Rgba &want = expected[i];
        if (got[0] != want.r || got[1] != want.g || got[2] != want.b || got[3] != want.a)
            return "pixel " + std::to_string(i % width) + "," + std::to_string(i / width) + " is RGBA " +
                   std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2]) + "," +
                   std::to_string(got[3]) + ", expected " + std::to_string(want.r) + "," + std::to_string(want.g) +
                   "," + std::to_string(want.b) + "," + std::to_string(want.a);
    }
    return "";
}

struct ColourCase {
    const char *name;
    int width, height, hotX, hotY;
};

// The system's pointer is 32 x 32 here; the last case is larger.
const ColourCase COLOUR_CASES[] = {
    {"small", 20, 24, 3, 4},
    {"system size", 32, 32, 0, 0},
    {"larger than the system size", 64, 48, 40, 30},
};

TEST_F(HostPointer, ColourShapeIsTheSimulatedPixelsWithAlphaAndHotSpot)
{
    for (const ColourCase &test : COLOUR_CASES) {
        SCOPED_TRACE(test.name);
        std::vector<unsigned> argb(static_cast<size_t>(test.width) * test.height);
        std::vector<Rgba> expected;
        for (int y = 0; y < test.height; ++y)
            for (int x = 0; x < test.width; ++x) {
                // Straight alpha, each channel differing, some pixels clear.
                BYTE a = static_cast<BYTE>((x + y) % 3 == 0 ? 0 : 60 + 3 * x);
                BYTE r = static_cast<BYTE>(10 + x), g = static_cast<BYTE>(200 - y), b = static_cast<BYTE>(x * y);
                argb[y * test.width + x] = (unsigned(a) << 24) | (unsigned(r) << 16) | (unsigned(g) << 8) | b;
                expected.push_back({r, g, b, a});
            }
        ASSERT_EQ(0, vsim_set_pointer_shape(test.width, test.height, test.hotX, test.hotY, argb.data(), NULL, NULL));
        vorlix::Pointer pointer = Read();
        ASSERT_TRUE(pointer.visible);
        ASSERT_TRUE(pointer.shapeKnown);
        EXPECT_TRUE(pointer.shapeChanged);
        EXPECT_FALSE(pointer.shape.monochrome);
        EXPECT_EQ(pointer.shape.hotSpot.x, test.hotX);
        EXPECT_EQ(pointer.shape.hotSpot.y, test.hotY);
        EXPECT_EQ(Compare(pointer.shape, test.width, test.height, expected), "");
        EXPECT_FALSE(Read().shapeChanged) << "the same shape read again is no change";
    }
}

// AND 0 XOR 0 black, AND 0 XOR 1 white, AND 1 XOR 0 clear, AND 1 XOR 1
// (inverting the screen) opaque black.
TEST_F(HostPointer, MonochromeShapeComesFromItsMasks)
{
    for (int size : {16, 48}) {
        SCOPED_TRACE(size);
        int stride = (size + 15) / 16 * 2;
        std::vector<unsigned char> andMask(static_cast<size_t>(stride) * size), xorMask(andMask.size());
        std::vector<Rgba> expected;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                bool andBit = (x / 2) % 2 == 1, xorBit = y % 2 == 1;
                if (andBit)
                    andMask[y * stride + x / 8] |= 0x80 >> (x % 8);
                if (xorBit)
                    xorMask[y * stride + x / 8] |= 0x80 >> (x % 8);
                BYTE level = !andBit && xorBit ? 255 : 0;
                expected.push_back({level, level, level, BYTE(andBit && !xorBit ? 0 : 255)});
            }
        ASSERT_EQ(0, vsim_set_pointer_shape(size, size, 5, 6, NULL, andMask.data(), xorMask.data()));
        vorlix::Pointer pointer = Read();
        ASSERT_TRUE(pointer.shapeKnown);
        EXPECT_TRUE(pointer.shape.monochrome);
        EXPECT_EQ(pointer.shape.hotSpot.x, 5);
        EXPECT_EQ(pointer.shape.hotSpot.y, 6);
        EXPECT_EQ(Compare(pointer.shape, size, size, expected), "");
    }
}

TEST_F(HostPointer, DefaultPointerIsTheArrowTheLibraryDraws)
{
    vorlix::Pointer pointer = Read();
    ASSERT_TRUE(pointer.shapeKnown);
    const vsim::Pointer &simulated = sim.pointer;
    ASSERT_EQ(pointer.shape.size.width, simulated.systemWidth);
    EXPECT_EQ(pointer.shape.hotSpot.x, static_cast<LONG>(simulated.shape.xHotspot));
    const BYTE *tip = &pointer.shape.pixels[(5 * pointer.shape.size.width + 2) * 4];
    EXPECT_EQ(tip[0], GetRValue(simulated.shape.colour));
    EXPECT_EQ(tip[3], 255);
    const BYTE *outside = &pointer.shape.pixels[(2 * pointer.shape.size.width + 5) * 4];
    EXPECT_EQ(outside[3], 0) << "beside the arrow the pointer is clear";
}

TEST_F(HostPointer, PositionMovesAndVisibilityFollowTheSystem)
{
    vsim_move_pointer(300, 200);
    vorlix::Pointer pointer = Read();
    EXPECT_TRUE(pointer.known);
    EXPECT_EQ(pointer.position.x, 300);
    EXPECT_EQ(pointer.position.y, 200);
    EXPECT_TRUE(pointer.moved);
    pointer = Read();
    EXPECT_FALSE(pointer.moved);
    EXPECT_FALSE(pointer.shapeChanged);

    vsim_show_pointer(0);
    pointer = Read();
    EXPECT_FALSE(pointer.visible);
    EXPECT_TRUE(pointer.shapeKnown) << "the last shape is kept while the pointer is hidden";
    vsim_show_pointer(1);
    EXPECT_TRUE(Read().visible);

    // Unreadable with no driver report: seen once the recheck time passed.
    sim.pointer.infoReadable = false;
    vsim_advance(VORLIX_HOST_POINTER_RECHECK_MS);
    pointer = Read();
    EXPECT_FALSE(pointer.known);
    EXPECT_FALSE(pointer.visible);
    EXPECT_EQ(pointer.position.x, 300) << "an unreadable pointer keeps its last place";
}

// A Capture reads the system's pointer only after a driver report, which
// may hold a pointer change, or once the recheck time passed: a pointer
// moved or hidden with nothing reported (a driver that does not report the
// pointer) keeps its last state until then, and one that came with a
// report is seen at that report's frame, whatever else changed.
TEST_F(HostPointer, APointerChangeShowsAtItsReportOrWithinTheRecheckTime)
{
    struct Case {
        const char *name;
        bool reported, blocks, hides;
        DWORD lateMs; // simulated time before the frame that shows it
    } const cases[] = {
        {"moved, nothing reported", false, false, false, VORLIX_HOST_POINTER_RECHECK_MS},
        {"hidden, nothing reported", false, false, true, VORLIX_HOST_POINTER_RECHECK_MS},
        {"moved over changed blocks, the move not reported", false, true, false, 0},
        {"moved with a report of its own", true, false, false, 0},
        {"moved with a report and changed blocks", true, true, false, 0},
    };
    LONG x = 200;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        vsim_show_pointer(1);
        vsim_move_pointer(x, 150);
        ASSERT_EQ(Read().position.x, x);
        x += 40;
        if (test.reported)
            vsim_move_pointer(x, 150);
        else if (test.hides)
            sim.pointer.shown = false;
        else
            sim.pointer.position = POINT{x, 150};
        if (test.blocks)
            vsim_draw(x + 200, 300, 16, 16, static_cast<unsigned>(x));
        vorlix::Pointer pointer = Read();
        if (test.lateMs != 0) {
            EXPECT_EQ(pointer.position.x, x - 40) << "no report: the last state stands";
            EXPECT_TRUE(pointer.visible);
            EXPECT_FALSE(pointer.moved);
            vsim_advance(test.lateMs - 1);
            EXPECT_EQ(Read().position.x, x - 40) << "still within the recheck time";
            vsim_advance(1);
            pointer = Read();
        }
        if (test.hides) {
            EXPECT_FALSE(pointer.visible);
            continue;
        }
        EXPECT_EQ(pointer.position.x, x);
        EXPECT_TRUE(pointer.moved);
        EXPECT_TRUE(pointer.visible);
    }
}

// A new picture under the same cursor (the same hot spot, so the simulated
// system keeps the handle): seen at the next frame
// when the report is the pointer's alone (also with a move), and within
// the recheck time when the report also holds changed blocks.
TEST_F(HostPointer, ANewPictureUnderTheSameCursorIsSeen)
{
    struct Case {
        const char *name;
        bool blocksToo, moves;
        DWORD waitMs; // simulated time before the frame that must show it
    } const cases[] = {
        {"the pointer's report alone", false, false, 0},
        {"with changed blocks in the same report", true, false, VORLIX_HOST_POINTER_RECHECK_MS},
        {"while the pointer moves", false, true, 0},
    };
    unsigned picture = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        auto setPicture = [&](unsigned colour) {
            std::vector<unsigned> argb(8 * 8, 0xFF000000u | colour);
            ASSERT_EQ(0, vsim_set_pointer_shape(8, 8, 2, 2, argb.data(), NULL, NULL));
        };
        setPicture(++picture);
        vsim_move_pointer(100, 100);
        HCURSOR before = sim.pointer.Handle();
        ASSERT_EQ(Read().shape.pixels[2], picture & 0xFF);
        EXPECT_FALSE(Read().shapeChanged);

        setPicture(++picture);
        ASSERT_EQ(sim.pointer.Handle(), before) << "the case needs the same cursor handle";
        if (test.blocksToo)
            vsim_draw(300, 300, 16, 16, picture);
        if (test.moves)
            vsim_move_pointer(101, 100);
        vorlix::Pointer pointer = Read();
        if (test.waitMs != 0) {
            vsim_advance(test.waitMs);
            vsim_draw(400, 300, 16, 16, picture);
            vorlix::Pointer later = Read();
            pointer.shapeChanged = pointer.shapeChanged || later.shapeChanged;
            pointer.shape = later.shape;
        }
        EXPECT_TRUE(pointer.shapeChanged);
        ASSERT_EQ(pointer.shape.pixels.size(), 8u * 8 * 4);
        EXPECT_EQ(pointer.shape.pixels[2], picture & 0xFF) << "blue of the new picture";
    }
}

TEST_F(HostPointer, ReadingIsLeftOutWhenNotAsked)
{
    capturer.Close();
    vorlix::CaptureOptions options;
    options.readPointer = false;
    OpenCapturer(options);
    EXPECT_FALSE(Read().known);
}

// The compositor into a host's own 16 x 16 image of each format, whose
// top-left pixel is at (5, 15) of the desktop: the colour shape blended by
// its alpha, the monochrome one with its inverting pixels, both clipped at
// the image's edges, and nothing while the pointer is hidden.
TEST_F(HostPointer, TheCompositorDrawsThePointerIntoTheHostsImage)
{
    struct Format {
        vorlix::PixelFormat format;
        int red, green, blue, bytes;
    } const formats[] = {{vorlix::PixelFormat::Rgb24, 0, 1, 2, 3},
                         {vorlix::PixelFormat::Bgrx32, 2, 1, 0, 4},
                         {vorlix::PixelFormat::Rgbx32, 0, 1, 2, 4}};
    const BYTE under[3] = {100, 150, 200}; // red, green, blue of the host's image
    // Colour, 4 x 2: alphas 0, 128, 255, 64 on the first line, 255 on the second.
    const unsigned argb[8] = {0x00FF0000, 0x80FF0000, 0xFF00FF00, 0x400000FF,
                              0xFF102030, 0xFF102030, 0xFF102030, 0xFF102030};
    // Monochrome, 16 x 2: black, white, clear and inverting pixels in turn.
    unsigned char andMask[4] = {0x33, 0x33, 0x33, 0x33}, xorMask[4] = {0x55, 0x55, 0x55, 0x55};
    auto blend = [](int over, int below, int alpha) { return (over * alpha + below * (255 - alpha) + 127) / 255; };
    struct Shape {
        const char *name;
        bool colour;
        int width, height;
    } const shapes[] = {{"colour with alpha", true, 4, 2}, {"monochrome with inverting pixels", false, 16, 1}};
    for (const Shape &shape : shapes)
        for (const Format &format : formats)
            for (POINT at : {POINT{10, 20}, POINT{5, 15}, POINT{20, 30}}) {
                SCOPED_TRACE(std::string(shape.name) + ", format " + std::to_string(format.bytes) + " bytes, red at " +
                             std::to_string(format.red) + ", pointer at " + std::to_string(at.x) + "," +
                             std::to_string(at.y));
                if (shape.colour)
                    ASSERT_EQ(0, vsim_set_pointer_shape(4, 2, 1, 1, argb, NULL, NULL));
                else
                    ASSERT_EQ(0, vsim_set_pointer_shape(16, 1, 1, 1, NULL, andMask, xorMask));
                vsim_move_pointer(at.x, at.y);
                Frame frame;
                ASSERT_TRUE(capturer.Capture(0, frame).Ok());
                const int size = 16, pitch = size * format.bytes + 4;
                // A line of guard bytes before and after the image.
                std::vector<BYTE> buffer(static_cast<size_t>(pitch) * (size + 2), 0xEE);
                BYTE *image = &buffer[pitch];
                for (int i = 0; i < size * size; ++i) {
                    BYTE *pixel = image + (i / size) * pitch + (i % size) * format.bytes;
                    pixel[format.red] = under[0];
                    pixel[format.green] = under[1];
                    pixel[format.blue] = under[2];
                }
                vorlix::Result result = vorlix::DrawPointer(frame, image, pitch, vorlix::Size{size, size},
                                                            format.format, vorlix::Point{5, 15});
                ASSERT_TRUE(result.Ok()) << result.message;
                int wrong = 0;
                for (int y = -1; y <= size; ++y)
                    for (int x = 0; x < pitch; ++x) {
                        BYTE got = buffer[(y + 1) * pitch + x];
                        int px = x / format.bytes, channel = x % format.bytes;
                        if (y < 0 || y >= size || px >= size || channel == 3) {
                            wrong += got != 0xEE; // guard, padding and the fourth byte stay
                            continue;
                        }
                        int colour = channel == format.red ? 0 : channel == format.green ? 1 : 2;
                        int expected = under[colour];
                        // The shape's pixel over this one: hot spot (1, 1).
                        int sx = px + 5 - (at.x - 1), sy = y + 15 - (at.y - 1);
                        if (sx >= 0 && sx < shape.width && sy >= 0 && sy < shape.height) {
                            if (shape.colour) {
                                unsigned p = argb[sy * 4 + sx];
                                int channelValue = static_cast<int>((p >> (16 - 8 * colour)) & 0xFF);
                                expected = blend(channelValue, expected, static_cast<int>(p >> 24));
                            } else {
                                bool andBit = (andMask[sx / 8] & (0x80 >> (sx % 8))) != 0;
                                bool xorBit = (xorMask[sx / 8] & (0x80 >> (sx % 8))) != 0;
                                expected = andBit ? (xorBit ? 255 - expected : expected) : (xorBit ? 255 : 0);
                            }
                        }
                        wrong += got != expected;
                    }
                EXPECT_EQ(wrong, 0) << "bytes of the host's image that differ from the pointer drawn over it";
            }
    vsim_show_pointer(0);
    Frame hidden;
    ASSERT_TRUE(capturer.Capture(0, hidden).Ok());
    std::vector<BYTE> image(16 * 16 * 3, 7);
    ASSERT_TRUE(vorlix::DrawPointer(hidden, image.data(), 48, vorlix::Size{16, 16}, vorlix::PixelFormat::Rgb24,
                                    vorlix::Point{0, 0})
                    .Ok());
    EXPECT_EQ(std::vector<BYTE>(16 * 16 * 3, 7), image) << "a hidden pointer was drawn";
}

} // namespace
