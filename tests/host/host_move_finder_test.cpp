// Move finding on images made here: a window with a title and text-like
// marks over a gradient, dragged a few pixels or jumping across the screen,
// with and without pixels redrawn on the way. Every move reported must copy
// exactly; most of the window must be found.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "frame_pool.h"
#include "moves.h"

namespace {

using vorlix::BlockMap;
using vorlix::Move;
using vorlix::Rect;
using vorlix::engine::MoveFinder;
using vorlix::engine::PixelView;

const LONG BLOCK = 8;

// 0x00RRGGBB words, as 32-bit frames hold them.
struct Picture {
    LONG width, height;
    std::vector<uint32_t> pixels;
    Picture(LONG w, LONG h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
    uint32_t &At(LONG x, LONG y) { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t At(LONG x, LONG y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    PixelView View() const
    {
        PixelView view;
        view.pixels = reinterpret_cast<const BYTE *>(pixels.data());
        view.pitch = width * 4;
        view.size.width = width;
        view.size.height = height;
        view.bytes = 4;
        return view;
    }
};

uint32_t Gradient(LONG x, LONG y)
{
    return uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x + y) & 255);
}

// Across a whole 1024 x 768 desktop without repeating, as a wallpaper is.
uint32_t WideGradient(LONG x, LONG y)
{
    return uint32_t(x / 4) << 16 | uint32_t(y / 3) << 8 | uint32_t((x + y) / 7);
}

const LONG WINDOW_W = 200, WINDOW_H = 120;

// A window with a title, text-like marks and a frame over a gradient.
void DrawScene(Picture &picture, LONG wx, LONG wy, uint32_t (*background)(LONG, LONG) = Gradient)
{
    for (LONG y = 0; y < picture.height; ++y)
        for (LONG x = 0; x < picture.width; ++x)
            picture.At(x, y) = background(x, y);
    for (LONG y = wy; y < wy + WINDOW_H; ++y)
        for (LONG x = wx; x < wx + WINDOW_W; ++x) {
            uint32_t c = 0xE8E8E8;
            if (y < wy + 18)
                c = (((x - wx) * 7 + (y - wy) * 3) % 11 < 4) ? 0xFFFFFF : 0x2050C0;
            else if ((y - wy) % 20 < 6 && (x - wx) % 30 < 22)
                c = 0x9098A8;
            if (x == wx || y == wy || x == wx + WINDOW_W - 1 || y == wy + WINDOW_H - 1)
                c = 0x303030;
            picture.At(x, y) = c;
        }
}

// The blocks where two pictures differ, as the driver marks them.
struct ChangedBlocks {
    std::vector<BYTE> bits;
    BlockMap map;
    ChangedBlocks(const Picture &a, const Picture &b)
    {
        map.columns = static_cast<UINT32>((a.width + BLOCK - 1) / BLOCK);
        map.rows = static_cast<UINT32>((a.height + BLOCK - 1) / BLOCK);
        map.pitch = (map.columns + 7) / 8;
        bits.assign(static_cast<size_t>(map.pitch) * map.rows, 0);
        for (LONG y = 0; y < a.height; ++y)
            for (LONG x = 0; x < a.width; ++x)
                if (a.At(x, y) != b.At(x, y))
                    bits[(y / BLOCK) * map.pitch + x / BLOCK / 8] |= static_cast<BYTE>(0x80 >> (x / BLOCK % 8));
        map.bits = bits.data();
    }
    // The blocks of rect marked too, as the driver marks what was drawn
    // whether or not its pixels changed.
    void Mark(const Rect &rect)
    {
        for (LONG y = rect.top / BLOCK; y <= (rect.bottom - 1) / BLOCK; ++y)
            for (LONG x = rect.left / BLOCK; x <= (rect.right - 1) / BLOCK; ++x)
                bits[y * map.pitch + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    }
};

struct Found {
    std::vector<Move> moves;
    // The largest move, or an empty one.
    Move Largest() const
    {
        Move best;
        for (const Move &m : moves)
            if (LONGLONG(m.destination.Width()) * m.destination.Height() >
                LONGLONG(best.destination.Width()) * best.destination.Height())
                best = m;
        return best;
    }
};

// The moves between the pictures, the blocks that differ marked, and those
// of each of markedWhole too.
Found Find(const Picture &before, const Picture &after, const std::vector<Rect> &markedWhole = {})
{
    ChangedBlocks changed(before, after);
    for (const Rect &rect : markedWhole)
        changed.Mark(rect);
    Found found;
    MoveFinder finder;
    finder.Find(before.View(), after.View(), changed.map, found.moves);
    return found;
}

// Every pixel a move copies is the previous picture's at its source.
void ExpectExact(const Picture &before, const Picture &after, const Found &found)
{
    for (const Move &m : found.moves) {
        const Rect &d = m.destination;
        for (LONG y = d.top; y < d.bottom; ++y)
            for (LONG x = d.left; x < d.right; ++x)
                ASSERT_EQ(after.At(x, y), before.At(m.source.x + x - d.left, m.source.y + y - d.top))
                    << "copied pixel " << x << "," << y << " is wrong";
    }
}

LONG Dx(const Move &m)
{
    return m.destination.left - m.source.x;
}

LONG Dy(const Move &m)
{
    return m.destination.top - m.source.y;
}

// The window drawn at from, then at from + shift, on a 1024 x 768 desktop.
struct Jump {
    Picture before{1024, 768}, after{1024, 768};
    Jump(LONG fromX, LONG fromY, LONG dx, LONG dy)
    {
        DrawScene(before, fromX, fromY, WideGradient);
        DrawScene(after, fromX + dx, fromY + dy, WideGradient);
    }
};

const LONGLONG MOST_OF_THE_WINDOW = 190 * 110;

LONGLONG Area(const Move &m)
{
    return LONGLONG(m.destination.Width()) * m.destination.Height();
}

// The largest move is the window's, by (dx, dy), over most of it, and
// every move copies exactly.
void ExpectWindowMoved(const Picture &before, const Picture &after, const Found &found, LONG dx, LONG dy)
{
    ASSERT_FALSE(found.moves.empty());
    Move move = found.Largest();
    EXPECT_EQ(dx, Dx(move));
    EXPECT_EQ(dy, Dy(move));
    EXPECT_GE(Area(move), MOST_OF_THE_WINDOW);
    ExpectExact(before, after, found);
}

} // namespace

TEST(MoveFinder, FindsADraggedWindowAndOnlyCopiesWhatMatches)
{
    struct Case {
        LONG dx, dy;
    } cases[] = {{6, 2}, {-6, 2}, {0, -40}, {33, 0}, {-90, -50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        Picture before(640, 480), after(640, 480);
        DrawScene(before, 200, 150);
        DrawScene(after, 200 + c.dx, 150 + c.dy);
        Found found = Find(before, after);
        ExpectWindowMoved(before, after, found, c.dx, c.dy);
    }
}

TEST(MoveFinder, NoMoveInNewContent)
{
    Picture before(320, 240);
    DrawScene(before, 50, 50);
    Picture after = before;
    for (LONG y = 60; y < 160; ++y)
        for (LONG x = 60; x < 240; ++x)
            after.At(x, y) = ((x * 2654435761u) ^ (y * 40503u)) & 0xFFFFFF;
    EXPECT_TRUE(Find(before, after).moves.empty());
}

TEST(MoveFinder, FindsMovesOfAnyDistanceWithinTheScreen)
{
    struct Case {
        const char *what;
        LONG fromX, fromY, dx, dy;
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
        Found found = Find(jump.before, jump.after);
        ASSERT_FALSE(found.moves.empty());
        Move move = found.Largest();
        EXPECT_EQ(c.dx, Dx(move));
        EXPECT_EQ(c.dy, Dy(move));
        EXPECT_GE(Area(move), MOST_OF_THE_WINDOW) << "most of the window";
        ExpectExact(jump.before, jump.after, found);
    }
}

TEST(MoveFinder, NoMoveReportedWherePixelsDiffer)
{
    // The window jumps 260 px and, on the way, every pixel of it or a patch
    // of it changes: a move may cover only pixels that match.
    struct Case {
        const char *what;
        Rect redrawn; // in the window, at its new place
        bool found;
    } cases[] = {
        {"every pixel one level darker", {0, 0, 200, 120}, false},
        {"a patch in the middle", {80, 50, 110, 80}, true},
        {"one pixel", {100, 60, 101, 61}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Jump jump(100, 200, 260, 0);
        Rect patch = {c.redrawn.left + 360, c.redrawn.top + 200, c.redrawn.right + 360, c.redrawn.bottom + 200};
        for (LONG y = patch.top; y < patch.bottom; ++y)
            for (LONG x = patch.left; x < patch.right; ++x)
                jump.after.At(x, y) ^= 1;
        Found found = Find(jump.before, jump.after);
        EXPECT_EQ(c.found, !found.moves.empty());
        for (const Move &m : found.moves) {
            EXPECT_EQ(260, Dx(m));
            EXPECT_EQ(0, Dy(m));
            const Rect &d = m.destination;
            EXPECT_TRUE(d.right <= patch.left || patch.right <= d.left || d.bottom <= patch.top || patch.bottom <= d.top)
                << "a move over the redrawn patch";
        }
        ExpectExact(jump.before, jump.after, found);
    }
}

// A 400 x 300 window of text: one mark repeated on a grid of 8 x 16 cells,
// each cell marked or not at random, so that most of its blocks match at
// many wrong offsets too. The right offset must still win, however many
// wrong ones the blocks vote for.
void DrawText(Picture &picture, LONG wx, LONG wy, unsigned seed)
{
    for (LONG y = 0; y < picture.height; ++y)
        for (LONG x = 0; x < picture.width; ++x)
            picture.At(x, y) = WideGradient(x, y);
    for (LONG y = wy; y < wy + 300; ++y)
        for (LONG x = wx; x < wx + 400; ++x)
            picture.At(x, y) = y < wy + 20 ? 0x2050C0 : 0xF0F0F0;
    for (LONG y = wy + 30; y + 10 <= wy + 300; y += 16)
        for (LONG x = wx + 4; x + 6 <= wx + 400; x += 8) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 3 == 0)
                for (LONG my = y; my < y + 10; ++my)
                    for (LONG mx = x; mx < x + 6; ++mx)
                        picture.At(mx, my) = 0x202020;
        }
}

// Pages of text redrawn above a window dragged far below them: the text
// meets the keys at many places, which must not use up the search before
// the window's lines are looked at.
TEST(MoveFinder, FindsAWindowDraggedBelowPagesOfRedrawnText)
{
    Jump jump(100, 470, 460, 90);
    for (Picture *picture : {&jump.before, &jump.after}) {
        const unsigned seed = picture == &jump.before ? 7 : 8;
        for (LONG left : {20, 520}) {
            Picture page(1024, 768);
            DrawText(page, left, 10, seed + static_cast<unsigned>(left));
            for (LONG y = 10; y < 310; ++y)
                for (LONG x = left; x < left + 400; ++x)
                    picture->At(x, y) = page.At(x, y);
        }
    }
    Found found = Find(jump.before, jump.after);
    ExpectWindowMoved(jump.before, jump.after, found, 460, 90);
}

TEST(MoveFinder, FindsAWindowOfRepeatedMarksDraggedOnOrOffItsGrid)
{
    struct Case {
        const char *what;
        LONG dx, dy;
    } cases[] = {
        {"one cell right", 8, 0},
        {"two lines down", 0, 32},
        {"off the grid", 37, 23},
        {"far up and left", -300, -200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Picture before(1024, 768), after(1024, 768);
        DrawText(before, 320, 300, 7);
        DrawText(after, 320 + c.dx, 300 + c.dy, 7);
        Found found = Find(before, after);
        ASSERT_FALSE(found.moves.empty());
        Move move = found.Largest();
        EXPECT_EQ(c.dx, Dx(move));
        EXPECT_EQ(c.dy, Dy(move));
        EXPECT_GE(Area(move), 380 * 280) << "most of the window";
        ExpectExact(before, after, found);
    }
}

// A page of text scrolled inside its window, which the application redraws
// whole (its title and frame unchanged): most of the marked area is as it
// was in place, yet the page moved and must be found, by whole lines of
// text or by a few pixels.
TEST(MoveFinder, FindsAPageScrolledInsideARedrawnWindow)
{
    struct Case {
        const char *what;
        LONG dy;    // the page scrolled by in the frame after: a scroll only the strip finds
    } cases[] = {
        {"one line up", -16},
        {"three lines down", 48},
        {"five pixels up", -5},
    };
    const Rect window = {320, 300, 720, 600};
    const Rect page = {window.left, window.top + 30, window.right, window.bottom}; // below the title
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Picture before(1024, 768);
        DrawText(before, window.left, window.top, 7);
        Picture after = before; // the lines scrolled in are blank
        for (LONG y = page.top; y < page.bottom; ++y)
            for (LONG x = page.left; x < page.right; ++x) {
                LONG from = y - c.dy;
                after.At(x, y) = from >= page.top && from < page.bottom ? before.At(x, from) : 0xF0F0F0;
            }
        Found found = Find(before, after, {window});
        ASSERT_FALSE(found.moves.empty());
        Move move = found.Largest();
        EXPECT_EQ(0, Dx(move));
        EXPECT_EQ(c.dy, Dy(move));
        EXPECT_GE(Area(move), LONGLONG(380) * (page.Height() - std::abs(c.dy) - 16)) << "most of the page";
        ExpectExact(before, after, found);
    }
}

// A window dragged a pixel or a few, its old and new places marked whole as
// the driver marks what was drawn: most of its face is as it was in place,
// as in a redraw, yet the window moved and must be found.
TEST(MoveFinder, FindsAWindowDraggedAFewPixelsWithItsPlacesMarkedWhole)
{
    struct Case {
        LONG dx, dy;
    } cases[] = {{1, 0}, {-1, 0}, {0, 1}, {3, -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        Picture before(640, 480), after(640, 480);
        DrawScene(before, 200, 150);
        DrawScene(after, 200 + c.dx, 150 + c.dy);
        const Rect from = {200, 150, 200 + WINDOW_W, 150 + WINDOW_H};
        const Rect to = {from.left + c.dx, from.top + c.dy, from.right + c.dx, from.bottom + c.dy};
        Found found = Find(before, after, {from, to});
        ExpectWindowMoved(before, after, found, c.dx, c.dy);
    }
}

namespace {

using vorlix::engine::FramePool;
using vorlix::engine::PixelFormat;
using vorlix::engine::PoolImage;
using vorlix::engine::SourceImage;

const Rect PAGE_WINDOW = {320, 300, 720, 600};

// The page of text in its window, scrolled by dy inside it below the
// title; the lines scrolled in are blank.
Picture ScrolledPage(unsigned seed, LONG dy)
{
    Picture page(1024, 768);
    DrawText(page, PAGE_WINDOW.left, PAGE_WINDOW.top, seed);
    Picture after = page;
    for (LONG y = PAGE_WINDOW.top + 30; y < PAGE_WINDOW.bottom; ++y)
        for (LONG x = PAGE_WINDOW.left; x < PAGE_WINDOW.right; ++x) {
            const LONG from = y - dy;
            after.At(x, y) = from >= PAGE_WINDOW.top + 30 && from < PAGE_WINDOW.bottom ? page.At(x, from) : 0xF0F0F0;
        }
    return after;
}

// Frames as the capturer makes them: a 24-bit source, a pool of three
// BGRX32 images, and the moves from the last frame's image to each new one
// found by one finder that lives from frame to frame, which must find what
// a finder that keeps nothing finds in the same two images.
class PoolFrames {
public:
    PoolFrames()
    {
        source_.size = vorlix::Size{1024, 768};
        source_.pitch = 1024 * 3;
        source_.columns = 128;
        source_.rows = 96;
        source_.mapPitch = 16;
        pixels_.assign(static_cast<size_t>(source_.pitch) * 768, 0);
        source_.pixels = pixels_.data();
        pool_.Reset(3, PixelFormat::Bgrx32);
    }
    ~PoolFrames()
    {
        for (PoolImage *image : held_)
            image->Release();
    }
    // The picture shown; only the window's blocks marked, or every block
    // (whole: as after a repair). Returns the moves found, or none when the
    // pool has no previous image; hold: the frame is kept until Release.
    std::vector<Move> Show(const Picture &picture, bool whole, bool hold)
    {
        for (LONG y = 0; y < 768; ++y)
            for (LONG x = 0; x < 1024; ++x)
                for (int b = 0; b < 3; ++b)
                    pixels_[y * source_.pitch + x * 3 + b] = static_cast<BYTE>(picture.At(x, y) >> (8 * b));
        std::vector<BYTE> map(static_cast<size_t>(source_.mapPitch) * source_.rows, 0);
        for (LONG row = PAGE_WINDOW.top / 8; row < PAGE_WINDOW.bottom / 8; ++row)
            for (LONG column = PAGE_WINDOW.left / 8; column < PAGE_WINDOW.right / 8; ++column)
                map[row * source_.mapPitch + column / 8] |= static_cast<BYTE>(0x80 >> (column % 8));
        PoolImage *image = pool_.Take(source_, whole ? nullptr : map.data());
        EXPECT_NE(image, nullptr) << "no free image";
        std::vector<Move> moves;
        const PoolImage *previous = pool_.Previous();
        if (image != nullptr && previous != nullptr) {
            BlockMap changed{map.data(), source_.columns, source_.rows, source_.mapPitch};
            finder_.Find(View(*previous, true), View(*image, true), changed, moves);
            std::vector<Move> fresh;
            MoveFinder().Find(View(*previous, false), View(*image, false), changed, fresh);
            EXPECT_EQ(Describe(fresh), Describe(moves)) << "the finder kept hashes that are not the image's";
        }
        if (image != nullptr)
            (hold ? held_.push_back(image) : image->Release());
        return moves;
    }
    // The oldest frame held goes.
    void Release()
    {
        held_.front()->Release();
        held_.erase(held_.begin());
    }

private:
    static PixelView View(const PoolImage &image, bool named)
    {
        return PixelView{image.Pixels(), image.Pitch(), image.ImageSize(), 4, named ? image.version : 0};
    }
    static std::string Describe(const std::vector<Move> &moves)
    {
        std::string text;
        for (const Move &m : moves)
            text += std::to_string(m.destination.left) + "," + std::to_string(m.destination.top) + " " +
                    std::to_string(m.destination.Width()) + "x" + std::to_string(m.destination.Height()) + " from " +
                    std::to_string(m.source.x) + "," + std::to_string(m.source.y) + "; ";
        return text;
    }
    SourceImage source_;
    std::vector<BYTE> pixels_;
    FramePool pool_;
    MoveFinder finder_;
    std::vector<PoolImage *> held_;
};

} // namespace

// The finder keeps the scroll strip's hashes of each new image for the
// frame in which it is the previous one. The image it hashed may be
// written again before then: the last frame's image, when the host holds
// every other, by a frame of changes or by a whole one (after a repair).
// A page then scrolled must be found in the pixels the image holds now,
// not in those it held when hashed.
TEST(MoveFinder, KeepsNoHashesOfPixelsAnImageNoLongerHolds)
{
    struct Case {
        const char *what;
        bool whole; // the image written again by a whole frame
        LONG dy;    // the page scrolled by in the frame after: a scroll only the strip finds
    } cases[] = {{"written again by a frame of changes", false, -5}, {"written again whole, as after a repair", true, -5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PoolFrames frames;
        const Picture first = ScrolledPage(7, 0), second = ScrolledPage(11, 0);
        frames.Show(first, true, true);   // image A, held
        frames.Show(first, false, true);  // image B, held
        frames.Show(first, false, false); // image C: its strip hashed
        // A and B held: C is written again with the second page, no moves looked for.
        EXPECT_TRUE(frames.Show(second, c.whole, false).empty());
        frames.Release(); // A free again
        std::vector<Move> moves = frames.Show(ScrolledPage(11, c.dy), false, false); // into A, from C
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(0, Dx(moves[0]));
        EXPECT_EQ(c.dy, Dy(moves[0]));
    }
}
