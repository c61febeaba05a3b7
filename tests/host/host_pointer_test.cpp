// The pointer apart from the image: position, visibility and the shape as
// the system holds it (colour with alpha, monochrome masks, larger than the
// system's pointer size), compared with the simulated pointer's pixels.
#include <gtest/gtest.h>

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
    // The next Capture's pointer; frames or not, each Capture reads it.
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

    sim.pointer.infoReadable = false;
    pointer = Read();
    EXPECT_FALSE(pointer.known);
    EXPECT_FALSE(pointer.visible);
    EXPECT_EQ(pointer.position.x, 300) << "an unreadable pointer keeps its last place";
}

TEST_F(HostPointer, ReadingIsLeftOutWhenNotAsked)
{
    capturer.Close();
    vorlix::CaptureOptions options;
    options.readPointer = false;
    OpenCapturer(options);
    EXPECT_FALSE(Read().known);
}

} // namespace
