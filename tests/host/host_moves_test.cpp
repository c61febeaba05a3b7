// Move rectangles: the scene's dragged window, patches moved by 1 px, 260
// px and half the screen, each reported with its exact source and
// destination; nothing where the pixels differ or when turned off. Every
// frame is also applied to the image before it (moves, then the changed
// rectangles) and must give its own image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

namespace {

using vorlix::Frame;
using vorlix::FrameKind;
using vorlix::Move;
using vorlix::PixelFormat;
using vorlix::Rect;

class HostMoves : public vtest::HostTest {
protected:
    // Captures until a frame of changes comes; asserts it does.
    Frame Changes()
    {
        Frame frame;
        for (int i = 0; i < 20 && frame.kind != FrameKind::Changes; ++i) {
            vorlix::Result result = capturer.Capture(100, frame);
            EXPECT_TRUE(result.Ok()) << result.message;
        }
        EXPECT_EQ(frame.kind, FrameKind::Changes);
        return frame;
    }
};

// A copy of a frame's image.
struct Picture {
    std::vector<BYTE> pixels;
    LONG width = 0, height = 0, bytes = 3;
    BYTE *At(LONG x, LONG y) { return &pixels[(static_cast<size_t>(y) * width + x) * bytes]; }
};

Picture Copy(const Frame &frame)
{
    Picture picture;
    picture.width = frame.image.size.width;
    picture.height = frame.image.size.height;
    picture.bytes = vorlix::BytesPerPixel(frame.image.format);
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * picture.bytes);
    for (LONG y = 0; y < picture.height; ++y)
        memcpy(picture.At(0, y), frame.image.Row(y), static_cast<size_t>(picture.width) * picture.bytes);
    return picture;
}

// What a host does with the frame: its moves on the image before, each
// read before it is written, then the changed rectangles from the frame.
// "" when that gives the frame's image, and each move's destination in the
// frame is exactly its source before.
std::string Apply(Picture before, const Frame &frame)
{
    Picture after = before;
    for (const Move &move : frame.moves) {
        Rect d = move.destination;
        size_t line = static_cast<size_t>(d.Width()) * before.bytes;
        std::vector<BYTE> moved;
        for (LONG y = 0; y < d.Height(); ++y) {
            const BYTE *source = after.At(move.source.x, move.source.y + y);
            moved.insert(moved.end(), source, source + line);
            if (memcmp(before.At(move.source.x, move.source.y + y), frame.image.Row(d.top + y) + d.left * before.bytes,
                       line) != 0)
                return "the move to " + std::to_string(d.left) + "," + std::to_string(d.top) + " is not exact at line " +
                       std::to_string(y);
        }
        for (LONG y = 0; y < d.Height(); ++y)
            memcpy(after.At(d.left, d.top + y), &moved[y * line], line);
    }
    for (const Rect &r : frame.updated)
        for (LONG y = r.top; y < r.bottom; ++y)
            memcpy(after.At(r.left, y), frame.image.Row(y) + r.left * before.bytes,
                   static_cast<size_t>(r.Width()) * before.bytes);
    for (LONG y = 0; y < after.height; ++y)
        if (memcmp(after.At(0, y), frame.image.Row(y), static_cast<size_t>(after.width) * after.bytes) != 0)
            return "moves and changed rectangles do not make the frame's image at line " + std::to_string(y);
    return "";
}

std::string Describe(const std::vector<Move> &moves)
{
    std::string text;
    for (const Move &m : moves)
        text += " (" + std::to_string(m.destination.left) + "," + std::to_string(m.destination.top) + ")-(" +
                std::to_string(m.destination.right) + "," + std::to_string(m.destination.bottom) + ") from (" +
                std::to_string(m.source.x) + "," + std::to_string(m.source.y) + ")";
    return text.empty() ? " none" : text;
}

// A patch of 4x4 cells of many colours, so that it matches only itself.
void DrawPatch(POINT at, SIZE size, unsigned seed)
{
    for (LONG y = 0; y < size.cy; y += 4)
        for (LONG x = 0; x < size.cx; x += 4) {
            unsigned hash = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^ (seed * 83492791u);
            hash ^= hash >> 13;
            hash *= 0x5BD1E995u;
            vsim_draw(at.x + x, at.y + y, 4, 4, hash & 0xFFFFFF);
        }
}

const unsigned BACKGROUND = 0x336699;
const SIZE PATCH = {192, 128};

TEST_F(HostMoves, APatchMovedAnyDistanceIsOneExactMove)
{
    // A region of more than 256x256 changed pixels is read at sparser lines.
    const SIZE LARGE = {448, 240};
    struct {
        const char *name;
        POINT from, to;
        SIZE size;
    } const cases[] = {
        {"1 px right", {300, 300}, {301, 300}, PATCH},
        {"1 px up", {300, 300}, {300, 299}, PATCH},
        {"260 px right", {100, 200}, {360, 200}, PATCH},
        {"260 px left and 120 down", {500, 100}, {240, 220}, PATCH},
        {"half the screen across", {40, 300}, {552, 300}, PATCH},
        {"half the screen down and left", {600, 20}, {100, 404}, PATCH},
        {"a large patch dragged by (37, 23)", {200, 200}, {237, 223}, LARGE},
        {"a large patch 1 px down", {200, 200}, {200, 201}, LARGE},
        {"a large patch across half the screen", {20, 40}, {532, 500}, LARGE},
    };
    for (PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Bgrx32})
        for (const auto &test : cases) {
            SCOPED_TRACE(std::string(test.name) + (format == PixelFormat::Rgb24 ? ", RGB24" : ", BGRX32"));
            Start(VsimSetup{});
            vsim_draw(0, 0, 1024, 768, BACKGROUND);
            vorlix::CaptureOptions options;
            options.format = format;
            OpenCapturer(options);
            NextFrame();
            DrawPatch(test.from, test.size, 1);
            Picture before = Copy(Changes());

            vsim_draw(test.from.x, test.from.y, test.size.cx, test.size.cy, BACKGROUND);
            DrawPatch(test.to, test.size, 1);
            Frame frame = Changes();
            ASSERT_EQ(frame.moves.size(), 1u) << "moves:" << Describe(frame.moves);
            const Move &move = frame.moves[0];
            EXPECT_EQ(move.destination.left, test.to.x);
            EXPECT_EQ(move.destination.top, test.to.y);
            EXPECT_EQ(move.destination.Width(), test.size.cx);
            EXPECT_EQ(move.destination.Height(), test.size.cy);
            EXPECT_EQ(move.source.x, test.from.x);
            EXPECT_EQ(move.source.y, test.from.y);
            EXPECT_EQ(Apply(before, frame), "");
            // The blocks wholly inside the destination are the move's, not
            // changed rectangles'.
            LONG inside = (test.to.x + 8) / 8 * 8 + 4, middle = (test.to.y + 8) / 8 * 8 + 4;
            EXPECT_FALSE(vtest::Covered(frame.updated, inside, middle)) << "a moved block is also a changed rectangle";
            EXPECT_EQ(capturer.Stats().moves, 1u);
            capturer.Close();
        }
}

TEST_F(HostMoves, NoMoveWherePixelsDifferOrWhenTurnedOff)
{
    struct {
        const char *name;
        unsigned seed; // of the patch drawn at the new place
        bool detect;
    } const cases[] = {
        {"another patch at the new place", 2, true},
        {"the same patch, detection off", 1, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        Start(VsimSetup{});
        vsim_draw(0, 0, 1024, 768, BACKGROUND);
        vorlix::CaptureOptions options;
        options.detectMoves = test.detect;
        OpenCapturer(options);
        NextFrame();
        DrawPatch(POINT{100, 100}, PATCH, 1);
        Picture before = Copy(Changes());
        vsim_draw(100, 100, PATCH.cx, PATCH.cy, BACKGROUND);
        DrawPatch(POINT{420, 300}, PATCH, test.seed);
        Frame frame = Changes();
        EXPECT_TRUE(frame.moves.empty()) << "moves:" << Describe(frame.moves);
        EXPECT_TRUE(vtest::Covered(frame.updated, 500, 350));
        EXPECT_EQ(Apply(before, frame), "");
        capturer.Close();
    }
}

// The scene's window, found by its border: the top-left pixel of the
// border colour and the run of it along the top and down the left side.
Rect WindowOf(unsigned step, int width, int height)
{
    const unsigned border = 0x303030;
    std::vector<BYTE> rgb(static_cast<size_t>(width) * height * 3);
    vsim_render_scene(step, width, height, 0, rgb.data(), width * 3);
    auto at = [&](LONG x, LONG y) {
        const BYTE *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
    };
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x + 1 < width; ++x)
            if (at(x, y) == border && at(x + 1, y) == border && at(x, y + 1) == border) {
                Rect window{x, y, x, y};
                while (window.right < width && at(window.right, y) == border)
                    ++window.right;
                while (window.bottom < height && at(x, window.bottom) == border)
                    ++window.bottom;
                return window;
            }
    return Rect();
}

TEST_F(HostMoves, TheScenesWindowDragsAreMovesOfTheWindow)
{
    const int width = 1024, height = 768;
    for (int shadow : {0, 1}) {
        SCOPED_TRACE(shadow ? "shadow image" : "direct image");
        VsimSetup setup = {};
        setup.source = VSIM_SOURCE_SCENE;
        setup.shadow = shadow;
        setup.width = width;
        setup.height = height;
        Start(setup);
        vorlix::CaptureOptions options;
        options.format = PixelFormat::Bgrx32;
        OpenCapturer(options);
        Frame frame = NextFrame();
        Picture before = Copy(frame);
        Rect window = WindowOf(vsim_scene_step(), width, height);
        ASSERT_GT(window.Width(), 100);
        int drags = 0;
        for (int i = 0; i < 20; ++i) {
            vsim_advance(40);
            frame = Changes();
            Rect now = WindowOf(vsim_scene_step(), width, height);
            EXPECT_EQ(Apply(before, frame), "") << "frame " << i;
            if (now.left != window.left || now.top != window.top) {
                ++drags;
                ASSERT_EQ(frame.moves.size(), 1u)
                    << "frame " << i << ": the window moved from " << window.left << "," << window.top << " to "
                    << now.left << "," << now.top << "; moves:" << Describe(frame.moves);
                const Move &move = frame.moves[0];
                EXPECT_EQ(move.destination.left, now.left) << "frame " << i;
                EXPECT_EQ(move.destination.top, now.top);
                EXPECT_EQ(move.destination.right, now.right);
                EXPECT_EQ(move.destination.bottom, now.bottom);
                EXPECT_EQ(move.source.x, window.left);
                EXPECT_EQ(move.source.y, window.top);
            }
            window = now;
            before = Copy(frame);
        }
        EXPECT_GE(drags, 15);
        capturer.Close();
    }
}

} // namespace
