// The layered windows of one thread left out of a mirrored image: the screen
// under them, copied without CAPTUREBLT, written over the driver's image;
// block-aligned capture rectangles, the first pass comparing and marking,
// later passes copying, and the choice of the thread.
#include <optional>
#include <thread>

#include "test_cursors.h"
#include "tracking_fixture.h"

using vtest::Block;
using vtest::Blocks;
using vtest::BlocksUnder;
using vtest::Describe;
using vtest::DrawnPointer;

namespace {

// A thread of another program, whose windows the simulator shows.
const DWORD OVERLAY_THREAD = 0x5150;
const COLORREF WINDOW_COLOUR = RGB(30, 200, 90);

std::string DescribeRects(const std::vector<RECT> &rects)
{
    std::string text;
    for (const RECT &rect : rects)
        text += vtest::Describe(rect) + " ";
    return text.empty() ? "none" : text.substr(0, text.size() - 1);
}

// Records which lines of an image the library writes to: the lines' pages
// are made read-only, and the first write to each page is noted and let
// through. Needs lines that are whole pages.
class LineWriteTrap {
public:
    LineWriteTrap(BYTE *image, UINT32 pitch, LONG firstLine, LONG endLine)
        : image_(image), pitch_(pitch), begin_(image + firstLine * pitch), end_(image + endLine * pitch)
    {
        active_ = this;
        handler_ = AddVectoredExceptionHandler(1, Handler);
        DWORD old;
        VirtualProtect(begin_, end_ - begin_, PAGE_READONLY, &old);
    }
    ~LineWriteTrap()
    {
        DWORD old;
        VirtualProtect(begin_, end_ - begin_, PAGE_READWRITE, &old);
        RemoveVectoredExceptionHandler(handler_);
        active_ = nullptr;
    }
    const std::set<LONG> &Written() const { return lines_; }

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS *exception)
    {
        const EXCEPTION_RECORD &record = *exception->ExceptionRecord;
        LineWriteTrap *trap = active_;
        if (trap == nullptr || record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2 ||
            record.ExceptionInformation[0] != 1)
            return EXCEPTION_CONTINUE_SEARCH;
        BYTE *address = reinterpret_cast<BYTE *>(record.ExceptionInformation[1]);
        if (address < trap->begin_ || address >= trap->end_)
            return EXCEPTION_CONTINUE_SEARCH;
        trap->lines_.insert(static_cast<LONG>((address - trap->image_) / trap->pitch_));
        DWORD old;
        VirtualProtect(reinterpret_cast<void *>(reinterpret_cast<UINT_PTR>(address) & ~static_cast<UINT_PTR>(4095)),
                       4096, PAGE_READWRITE, &old);
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    static LineWriteTrap *active_;
    BYTE *image_;
    UINT32 pitch_;
    BYTE *begin_, *end_;
    void *handler_;
    std::set<LONG> lines_;
};

LineWriteTrap *LineWriteTrap::active_ = nullptr;

std::string DescribeLines(const std::set<LONG> &lines)
{
    std::string text;
    for (LONG line : lines)
        text += std::to_string(line) + " ";
    return text.empty() ? "none" : text.substr(0, text.size() - 1);
}

class LayeredOverlayTest : public vtest::TrackingTest {
protected:
    // The pointer stays out of the captures unless a test shows it.
    void SetUp() override
    {
        TrackingTest::SetUp();
        sim.pointer.shown = false;
    }

    // A window appears: the driver sees the desktop drawn there, the window
    // composed over it, while copies from the screen leave it out.
    HWND AddWindow(RECT desktop, std::optional<COLORREF> content = WINDOW_COLOUR, LONG style = WS_VISIBLE | WS_POPUP,
                   LONG exStyle = WS_EX_LAYERED, DWORD thread = OVERLAY_THREAD)
    {
        HWND window = sim.windows.Add(thread, desktop, style, exStyle);
        sim.windows.Find(window)->content = content;
        sim.driver.ScreenDrawn(desktop);
        return window;
    }

    // What this pass copied from the screen, in image coordinates, one
    // rectangle a capture: every copy lands at the top left of its capture's
    // own bitmap, with SRCCOPY alone, and a tall capture may be read in bands
    // through that bitmap, each going on where the one before ended.
    std::vector<RECT> Captured()
    {
        std::vector<RECT> rects;
        const vsim::ScreenCopy *last = nullptr;
        for (const vsim::ScreenCopy &copy : sim.screen.copies) {
            if (!copy.result)
                continue;
            EXPECT_EQ(static_cast<DWORD>(SRCCOPY), copy.rop) << "capture's raster operation";
            const RECT source = {copy.sourceX - origin.x, copy.sourceY - origin.y,
                                 copy.sourceX - origin.x + copy.width, copy.sourceY - origin.y + copy.height};
            const bool goesOn = last != nullptr && copy.destination == last->destination && copy.x == 0 &&
                                copy.y == 0 && source.left == rects.back().left && source.right == rects.back().right &&
                                source.top == rects.back().bottom;
            if (goesOn)
                rects.back().bottom = source.bottom;
            else {
                EXPECT_TRUE(copy.x == 0 && copy.y == 0) << "capture copied to (" << copy.x << ", " << copy.y << ")";
                rects.push_back(source);
            }
            last = &copy;
        }
        return rects;
    }

    // One pass with a change somewhere away from the windows.
    std::vector<RECT> Pass()
    {
        ChangeElsewhere();
        sim.screen.copies.clear();
        EXPECT_EQ(S_OK, Poll());
        return Captured();
    }

    Block Elsewhere() const { return Block(surface.blockColumns - 1, surface.blockRows - 1); }
    void ChangeElsewhere() { sim.driver.MarkBlock(Elsewhere().first, Elsewhere().second); }

    // The driver's image shows something at (x, y) that the screen copy leaves
    // out, as a window seen through reports; no block is marked for it.
    void Differ(LONG x, LONG y) { ImagePixel(x, y)[0] ^= 0x80; }

    // Where DrawIconEx drew the pointer into the captures, in order.
    std::string DrawnAt() const
    {
        std::string text;
        for (const auto &draw : PlacedDraws()) {
            EXPECT_EQ(static_cast<UINT>(DI_NORMAL), draw.flags) << "the pointer's drawing flags";
            text += "(" + std::to_string(draw.x) + ", " + std::to_string(draw.y) + ") ";
        }
        return text.empty() ? "none" : text.substr(0, text.size() - 1);
    }

    bool ShowsWindow(const RECT &imageRect) const
    {
        const BYTE *pixel = ImagePixel(imageRect.left, imageRect.top);
        return pixel[0] == GetRValue(WINDOW_COLOUR) && pixel[1] == GetGValue(WINDOW_COLOUR) &&
               pixel[2] == GetBValue(WINDOW_COLOUR);
    }
};

TEST_F(LayeredOverlayTest, CapturesWindowsAlignedToBlocksAndClippedToTheImage)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    const struct {
        RECT window;
        std::vector<RECT> captured;
    } cases[] = {
        {{-5, 3, 20, 20}, {{0, 0, 24, 24}}},
        {{1000, 700, 1030, 790}, {{1000, 696, 1024, 768}}},
        {{8, 8, 16, 16}, {{8, 8, 16, 16}}},
        {{9, 9, 15, 15}, {{8, 8, 16, 16}}},
        {{1030, 100, 1100, 200}, {}},
        {{-40, -40, -1, -1}, {}},
        {{200, 770, 300, 800}, {}},
    };
    for (const auto &test : cases) {
        sim.windows.Clear();
        AddWindow(test.window);
        std::vector<RECT> captured = Pass();
        EXPECT_EQ(DescribeRects(test.captured), DescribeRects(captured)) << "window at " << Describe(test.window);
        for (const RECT &rect : test.captured)
            EXPECT_EQ("", ImageDiff(rect)) << "the window must be left out of the image at " << Describe(rect);
    }
}

TEST_F(LayeredOverlayTest, CapturesAMovedWindowOverItsOldAndNewPlace)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    HWND window = AddWindow(RECT{100, 100, 200, 200});
    EXPECT_EQ("(96, 96, 200, 200)", DescribeRects(Pass()));

    sim.windows.Find(window)->rect = RECT{300, 100, 400, 200};
    sim.driver.ScreenDrawn(RECT{100, 100, 200, 200});
    sim.driver.ScreenDrawn(RECT{300, 100, 400, 200});
    EXPECT_EQ("(96, 96, 400, 200)", DescribeRects(Pass())) << "old and new place together";
    EXPECT_EQ("", ImageDiff(RECT{96, 96, 400, 200}));

    EXPECT_EQ("(296, 96, 400, 200)", DescribeRects(Pass())) << "once it stays, only where it is";
}

// Bands of less than 128 KB, which Wine's display driver copies without
// growing the heap in each copy; the capture's bitmap holds one band.
TEST_F(LayeredOverlayTest, ReadsATallCaptureInBandsAWholeCaptureLeftOutExactly)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    AddWindow(RECT{0, 0, 1024, 700});
    EXPECT_EQ("(0, 0, 1024, 704)", DescribeRects(Pass()));
    EXPECT_GT(sim.screen.copies.size(), 2u) << "a 1024 x 704 capture is more than a band";
    for (const vsim::ScreenCopy &copy : sim.screen.copies)
        EXPECT_LT(4 * copy.width * copy.height, 128 * 1024) << "a band of " << copy.height << " lines";
    EXPECT_EQ("", ImageDiff(RECT{0, 0, 1024, 704}));
    for (const void *handle : sim.objects.Handles(vsim::ObjectKind::Bitmap)) {
        BITMAP bitmap;
        ASSERT_NE(0, GetObjectA(static_cast<HBITMAP>(const_cast<void *>(handle)), sizeof(bitmap), &bitmap));
        EXPECT_LT(bitmap.bmWidthBytes * bitmap.bmHeight, 128 * 1024)
            << "a bitmap of " << bitmap.bmWidth << " x " << bitmap.bmHeight << " kept";
    }
}

// Each band is compared as it arrives: blocks on either side of a band's
// edge, and the part block at the bottom of an image whose height is no
// multiple of 8, under a window that reaches past the image.
TEST_F(LayeredOverlayTest, ComparePassMarksTheBlocksThatDifferOnEitherSideOfABandsEdge)
{
    EnableMirror(1024, 766);
    AddWindow(RECT{0, 604, 1024, 800}, std::nullopt); // captured from 600 to 766 in bands of 24 lines
    ASSERT_EQ(S_OK, Poll());
    const struct {
        POINT pixel;
        Block block;
    } differences[] = {
        {{5, 623}, {0, 77}},    // a band's last line
        {{13, 624}, {1, 78}},   // the next band's first line
        {{700, 647}, {87, 80}}, // the next band's last line
        {{900, 765}, {112, 95}}, // the image's last line, in the last band's part block
    };
    Blocks expected = {Elsewhere()};
    for (const auto &difference : differences) {
        Differ(difference.pixel.x, difference.pixel.y);
        expected.insert(difference.block);
    }
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
    EXPECT_EQ("(0, 600, 1024, 766)", DescribeRects(Pass()));
    EXPECT_GT(sim.screen.copies.size(), 2u) << "the capture must span bands";
    EXPECT_EQ(Describe(expected), Describe(Marked()));
    EXPECT_EQ("", ImageDiff(RECT{0, 600, 1024, 766}));
}

// A band that cannot be read ends its capture; the bands before it show the
// screen and stay, marked where they differed, and the next pass reads the
// whole capture again.
TEST_F(LayeredOverlayTest, KeepsTheBandsMergedBeforeABandThatCannotBeRead)
{
    EnableMirror(1024, 768);
    AddWindow(RECT{0, 0, 1024, 100}, std::nullopt); // bands of 24 lines
    ASSERT_EQ(S_OK, Poll());
    Differ(10, 10); // in the first band
    Differ(10, 60); // in the third
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
    sim.screen.failCopy = [&](const vsim::ScreenCopy &copy) { return copy.sourceY == origin.y + 24; };
    std::vector<BYTE> before = Snapshot();
    EXPECT_EQ("(0, 0, 1024, 24)", DescribeRects(Pass()));
    EXPECT_EQ("", ImageDiff(RECT{0, 0, 1024, 24})) << "the band read before the failure";
    EXPECT_EQ("", ChangedOutside(before, {RECT{0, 0, 1024, 24}})) << "nothing below the band that failed";
    EXPECT_EQ(Describe(Blocks{{1, 1}, Elsewhere()}), Describe(Marked()));

    sim.screen.failCopy = nullptr;
    EXPECT_EQ("(0, 0, 1024, 104)", DescribeRects(Pass()));
    EXPECT_EQ("", ImageDiff(RECT{0, 0, 1024, 104}));
}

TEST_F(LayeredOverlayTest, SkipsHiddenAndOpaqueWindowsAndAllAfterTheFifth)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    AddWindow(RECT{0, 600, 40, 640}, WINDOW_COLOUR, WS_POPUP);           // hidden
    AddWindow(RECT{100, 600, 140, 640}, std::nullopt, WS_VISIBLE, 0);    // not layered
    std::vector<RECT> layered;
    for (LONG i = 0; i < 6; ++i)
        layered.push_back(RECT{16 + 96 * i, 16, 80 + 96 * i, 80});
    for (const RECT &rect : layered)
        AddWindow(rect);
    std::vector<RECT> firstFive(layered.begin(), layered.begin() + 5);
    EXPECT_EQ(DescribeRects(firstFive), DescribeRects(Pass()));
    EXPECT_TRUE(ShowsWindow(layered[5])) << "the sixth layered window must stay in the image";
}

TEST_F(LayeredOverlayTest, UsesWhatItSawOfAWindowThatClosesDuringThePass)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    HWND closing = AddWindow(RECT{64, 64, 128, 128});
    AddWindow(RECT{256, 64, 320, 128});
    sim.windows.afterEnumeration = [&] {
        sim.windows.Remove(closing);
        sim.driver.ScreenDrawn(RECT{64, 64, 128, 128});
    };
    EXPECT_EQ("(64, 64, 128, 128) (256, 64, 320, 128)", DescribeRects(Pass()));
    EXPECT_EQ("", ImageDiff(RECT{64, 64, 128, 128}));
    EXPECT_EQ("", ImageDiff(RECT{256, 64, 320, 128}));

    sim.windows.afterEnumeration = nullptr;
    EXPECT_EQ("(256, 64, 320, 128)", DescribeRects(Pass())) << "the closed window is gone from the next pass";
}

// Stack words of 100 below the caller: a window slot the library fills from
// whatever the stack held would read (100, 100, 100, 100), which the capture
// aligns to the block at (96, 96).
__attribute__((noinline)) void FillStackBelow()
{
    volatile LONG words[4096];
    for (LONG i = 0; i < 4096; ++i)
        words[i] = 100;
}

// A window that dies between the enumeration and GetWindowRect has no
// rectangle to capture; the windows after it still do.
TEST_F(LayeredOverlayTest, LeavesOutAWindowWhoseRectangleCannotBeRead)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    HWND dead = sim.windows.Add(OVERLAY_THREAD, RECT{64, 64, 128, 128});
    sim.windows.Find(dead)->rectReadable = false;
    const RECT alive = {256, 64, 320, 128};
    AddWindow(alive);
    for (const char *pass : {"compare pass", "copy pass"}) {
        SCOPED_TRACE(pass);
        Differ(100, 100); // a block the image shows differently from the screen
        std::vector<BYTE> before = Snapshot();
        ChangeElsewhere();
        sim.screen.copies.clear();
        FillStackBelow();
        ASSERT_EQ(S_OK, Poll());
        EXPECT_EQ(DescribeRects(std::vector<RECT>{alive}), DescribeRects(Captured()));
        EXPECT_EQ("", ChangedOutside(before, {alive})) << "nothing may be merged for the dead window";
        Blocks allowed = BlocksUnder({alive});
        allowed.insert(Elsewhere());
        for (const Block &block : Marked())
            EXPECT_TRUE(allowed.count(block)) << "block " << Describe(Blocks{block}) << " marked";
        EXPECT_EQ("", ImageDiff(alive));
    }
}

// A direct image whose lines are longer than its pixels: every line of a
// capture lands on the image's own line, in both merge modes.
TEST_F(LayeredOverlayTest, WritesAnImageWithPaddedLinesAtItsPitch)
{
    const UINT32 pitch = 3 * 1024 + 64;
    sim.driver.reply.pitch = pitch;
    EnableMirror(1024, 768, OVERLAY_THREAD);
    ASSERT_EQ(pitch, surface.surfacePitch);
    const RECT window = {100, 100, 200, 164}, captured = {96, 96, 200, 168};
    for (COLORREF colour : {WINDOW_COLOUR, RGB(1, 2, 3)}) { // compare pass, then copy pass
        HWND added = AddWindow(window, colour);
        std::vector<BYTE> before = Snapshot();
        EXPECT_EQ(DescribeRects(std::vector<RECT>{captured}), DescribeRects(Pass()));
        EXPECT_EQ("", ImageDiff(captured)) << "the window must be left out of the image";
        EXPECT_EQ("", ChangedOutside(before, {captured})) << "writes must stay in the window's lines";
        sim.windows.Remove(added);
    }
}

TEST_F(LayeredOverlayTest, CapturesANarrowStripAtTheRightEdgeOfA1366WideImage)
{
    EnableMirror(1366, 768, OVERLAY_THREAD);
    ASSERT_EQ(4098u, surface.surfacePitch);
    const RECT strip = {1360, 8, 1366, 40};
    for (COLORREF colour : {WINDOW_COLOUR, RGB(1, 2, 3)}) { // compare pass, then copy pass
        HWND window = AddWindow(RECT{1360, 8, 1380, 40}, colour);
        std::vector<BYTE> before = Snapshot();
        ChangeElsewhere();
        sim.screen.copies.clear();
        ASSERT_EQ(S_OK, Poll());
        ASSERT_EQ(1u, sim.screen.copies.size());
        EXPECT_EQ(6, sim.screen.copies[0].width) << "the capture ends at the image's edge";
        EXPECT_EQ(32, sim.screen.copies[0].height);
        // Lines of 18 pixel bytes in a bitmap of 20-byte lines: read at the
        // wrong length, every line below the first would shift.
        EXPECT_EQ("", ImageDiff(strip));
        EXPECT_EQ("", ChangedOutside(before, {strip})) << "writes must stop at the line's last pixel";
        sim.windows.Remove(window);
    }
}

TEST_F(LayeredOverlayTest, FirstPassWritesAndMarksOnlyTheBlocksThatDiffer)
{
    EnableMirror(1024, 768);
    AddWindow(RECT{64, 64, 96, 96}, std::nullopt); // blocks 8-11 of rows 8-11
    ASSERT_EQ(S_OK, Poll());
    Differ(64, 64);  // block (8, 8), its first line
    Differ(85, 77);  // block (10, 9), line 5
    Differ(90, 95);  // block (11, 11), its last line
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
    EXPECT_EQ("(64, 64, 96, 96)", DescribeRects(Pass()));
    Blocks expected = {{8, 8}, {10, 9}, {11, 11}, Elsewhere()};
    EXPECT_EQ(Describe(expected), Describe(Marked()));
    EXPECT_EQ("", ImageDiff(RECT{64, 64, 96, 96}));
}

// Lines of 4096 pixels are three pages each, so the pages written tell the
// lines written.
TEST_F(LayeredOverlayTest, ComparePassWritesABlockFromItsFirstDifferingLineOn)
{
    EnableMirror(4096, 64);
    ASSERT_EQ(0u, reinterpret_cast<UINT_PTR>(surface.pixels) % 4096) << "the image must start on a page";
    AddWindow(RECT{0, 8, 32, 40}, std::nullopt); // blocks 0-3 of rows 1-4
    ASSERT_EQ(S_OK, Poll());
    for (LONG line : {7, 3, 0}) {
        ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, 0xFFFFFFFF));
        ASSERT_EQ(S_OK, Poll());
        Differ(11, 8 + line); // block (1, 1)
        ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
        ChangeElsewhere();
        std::set<LONG> written;
        {
            LineWriteTrap trap(surface.pixels, surface.surfacePitch, 8, 40);
            ASSERT_EQ(S_OK, Poll());
            written = trap.Written();
        }
        std::set<LONG> expected;
        for (LONG y = 8 + line; y < 16; ++y)
            expected.insert(y);
        EXPECT_EQ(DescribeLines(expected), DescribeLines(written)) << "lines written for a difference in line " << line;
        EXPECT_EQ(Describe(Blocks{{1, 1}, Elsewhere()}), Describe(Marked()));
        EXPECT_EQ("", ImageDiff(RECT{0, 8, 32, 40}));
    }
}

TEST_F(LayeredOverlayTest, LaterPassesWriteTheWholeCaptureAndMarkNothing)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    AddWindow(RECT{64, 64, 96, 96});
    Pass(); // the compare pass
    for (LONG y = 64; y < 96; y += 5)
        for (LONG x = 64; x < 96; x += 3)
            Differ(x, y);
    EXPECT_EQ("(64, 64, 96, 96)", DescribeRects(Pass()));
    EXPECT_EQ("", ImageDiff(RECT{64, 64, 96, 96}));
    EXPECT_EQ(Describe(Blocks{Elsewhere()}), Describe(Marked())) << "only the driver's own marks";
}

// Pointer and windows are in desktop coordinates; the image may start
// elsewhere on the desktop.
TEST_F(LayeredOverlayTest, DrawsThePointerIntoTheCapturesAtImageCoordinates)
{
    const struct {
        POINT origin;
        BOOL cursor;
        bool translucent; // drawn by DrawIconEx, not composed
    } cases[] = {{{0, 0}, TRUE, false},    {{200, 100}, TRUE, false}, {{-1024, 0}, TRUE, false},
                 {{0, 0}, FALSE, false},   {{0, 0}, TRUE, true},      {{200, 100}, TRUE, true},
                 {{-1024, 0}, TRUE, true}, {{0, 0}, FALSE, true}};
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::Message() << "image at (" << test.origin.x << ", " << test.origin.y << "), pointer "
                                        << (test.cursor ? "on" : "off")
                                        << (test.translucent ? ", drawn by DrawIconEx" : ", composed"));
        sim.pointer.shape.translucent = test.translucent;
        sim.windows.Clear();
        sim.pointer.draws.clear();
        EnableMirror(1024, 768, OVERLAY_THREAD, test.origin, test.cursor);
        AddWindow(ToDesktop(RECT{64, 64, 96, 96}));
        sim.pointer.shown = true;
        sim.pointer.position = ToDesktop(POINT{70, 70}); // hot spot (1, 2)
        EXPECT_EQ("(64, 64, 96, 96)", DescribeRects(Pass()));
        ASSERT_EQ(1u, sim.screen.copies.size());
        EXPECT_TRUE(sim.screen.copies[0].sourceX == test.origin.x + 64 && sim.screen.copies[0].sourceY == test.origin.y + 64)
            << "read the screen at (" << sim.screen.copies[0].sourceX << ", " << sim.screen.copies[0].sourceY << ")";
        if (!test.cursor) {
            EXPECT_TRUE(sim.pointer.draws.empty());
            EXPECT_EQ("", ImageDiff(RECT{64, 64, 96, 96}));
            continue;
        }
        EXPECT_EQ(test.translucent ? "(5, 4)" : "none", DrawnAt()) << "where in the capture";
        DrawnPointer arrow = {{69, 68}};
        EXPECT_EQ("", ImageDiff(RECT{64, 64, 96, 96}, &arrow));
    }
}

// The pointer is drawn into each band it covers, at the band's place: a
// 32-line pointer across a band's edge, in a window of bands of 24 lines.
TEST_F(LayeredOverlayTest, DrawsAPointerAcrossABandsEdgeIntoBothBands)
{
    for (bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "drawn by DrawIconEx" : "composed");
        sim.pointer.shape.translucent = translucent;
        sim.windows.Clear();
        sim.pointer.draws.clear();
        EnableMirror(1024, 768, OVERLAY_THREAD);
        AddWindow(RECT{0, 0, 1024, 200});
        SquarePointer(32);
        sim.pointer.shown = true;
        sim.pointer.position = POINT{100, 40}; // lines 40 to 71: the bands from 24 and from 48
        EXPECT_EQ("(0, 0, 1024, 200)", DescribeRects(Pass()));
        EXPECT_EQ(translucent ? "(100, 16) (100, -8)" : "none", DrawnAt())
            << "one draw a band the pointer covers, where in the band";
        DrawnPointer arrow = {{100, 40}};
        EXPECT_EQ("", ImageDiff(RECT{0, 0, 1024, 200}, &arrow));
    }
}

// Real cursors of each kind, composed into the captures' 32-bit bands, as
// DrawIconEx draws them over the screen's pixels: across a band's edge, at
// the image's right edge, larger than the system's size; the composition
// calls no DrawIconEx.
TEST_F(LayeredOverlayTest, DrawsEachKindOfRealPointerAsDrawIconExDrawsIt)
{
    using Kind = vtest::CursorKind;
    const struct {
        const char *name;
        Kind kind;
        int size;
        POINT at; // the hot spot is the top-left corner
    } cases[] = {
        {"colour with alpha, across a band's edge", Kind::Alpha, 32, {100, 40}},
        {"colour without alpha, masked", Kind::MaskedColour32, 32, {300, 60}},
        {"monochrome with inverting pixels", Kind::Monochrome, 32, {500, 20}},
        {"colour with alpha, larger than the system's size", Kind::Alpha, 64, {700, 100}},
        {"16-bit colour at the image's right edge", Kind::MaskedColour16, 32, {1010, 150}},
    };
    EnableMirror(1024, 768, OVERLAY_THREAD);
    sim.screen.Pattern(sim.screen.bounds, 31);
    AddWindow(RECT{0, 0, 1024, 200});
    sim.pointer.shown = true;
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        HCURSOR cursor = vtest::MakeTestCursor(test.kind, test.size, POINT{0, 0});
        ASSERT_NE((HCURSOR)NULL, cursor);
        sim.pointer.cursor = cursor;
        sim.pointer.MoveTo(test.at.x, test.at.y);
        Pass();
        const RECT bounds = {test.at.x, test.at.y, test.at.x + test.size, test.at.y + test.size};
        EXPECT_EQ("", DiffFromDrawIconEx(cursor, bounds));
        const int systemDraws = sim.pointer.systemDraws;
        Pass();
        EXPECT_EQ("", DiffFromDrawIconEx(cursor, bounds)) << "in a pass that merges by comparing";
        EXPECT_EQ(systemDraws, sim.pointer.systemDraws) << "DrawIconEx called where the shape is composed";
        sim.pointer.cursor = NULL;
        DestroyCursor(cursor);
    }
}

// A pass reads the pointer's shape again only when it may have changed: the
// same cursor moved keeps it, a pointer report without a move (a new
// picture under the same cursor) and another cursor read it.
TEST_F(LayeredOverlayTest, ReadsThePointersShapeOnlyWhenItMayHaveChanged)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    AddWindow(RECT{0, 0, 512, 384});
    sim.pointer.shown = true;
    const POINT places[] = {{100, 50}, {140, 60}, {300, 200}};
    for (const POINT &at : places) {
        sim.pointer.MoveTo(at.x, at.y);
        Pass();
    }
    EXPECT_EQ(1, sim.pointer.iconReads) << "the shape read again for moves";

    sim.driver.PointerChanged();
    Pass();
    EXPECT_EQ(2, sim.pointer.iconReads) << "a report without a move must read the shape";

    SquarePointer(20);
    sim.pointer.shape.xHotspot = 4;
    sim.pointer.MoveTo(204, 100);
    Pass();
    EXPECT_EQ(3, sim.pointer.iconReads) << "another cursor must be read";
    DrawnPointer arrow = {{200, 100}}; // at its own size and hot spot
    EXPECT_EQ("", ImageDiff(RECT{0, 0, 512, 384}, &arrow));
}

// The screen is read through one desktop context per open surface, which
// any thread may use: passes from threads that come and go take no context
// of their own and leave none taken.
TEST_F(LayeredOverlayTest, PassesFromThreadsThatComeAndGoShareOneDesktopContext)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    AddWindow(RECT{64, 64, 128, 128});
    for (int pass = 0; pass < 3; ++pass) {
        std::thread([&] {
            sim.driver.ScreenDrawn(RECT{64, 64, 128, 128});
            EXPECT_EQ("(64, 64, 128, 128)", DescribeRects(Pass()));
        }).join();
        EXPECT_EQ("", ImageDiff(RECT{64, 64, 128, 128})) << "pass " << pass;
        EXPECT_TRUE(sim.screen.Takers().empty()) << "a context taken with GetDC";
        EXPECT_EQ(1, sim.screen.DisplayDcs()) << "a desktop context made per pass";
    }
    std::thread([&] { EXPECT_EQ(S_OK, VorlixDisableSurface(handle)); }).join();
    EXPECT_EQ(0, sim.screen.DisplayDcs()) << "the desktop context outlived the surface";
    EXPECT_EQ(0, sim.screen.refusedReleases) << "ReleaseDC on a thread that did not take the context";
}

// A capture that cannot be made or filled is dropped with its bitmap; the
// other windows go on.
TEST_F(LayeredOverlayTest, DropsACaptureThatCannotBeMadeOrCopied)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    const RECT first = {64, 64, 96, 96}, second = {256, 64, 288, 96};
    for (bool bitmapFails : {true, false}) {
        SCOPED_TRACE(bitmapFails ? "the bitmap cannot be made" : "the copy fails");
        sim.windows.Clear();
        AddWindow(first);
        AddWindow(second);
        if (bitmapFails)
            sim.objects.FailCalls("CreateDIBSection");
        else
            sim.screen.failCopy = [](const vsim::ScreenCopy &copy) { return copy.sourceX == 64; };
        const int bitmaps = sim.objects.Live()[vsim::ObjectKind::Bitmap];
        EXPECT_EQ(DescribeRects(std::vector<RECT>{second}), DescribeRects(Pass()));
        EXPECT_TRUE(ShowsWindow(first)) << "a dropped capture writes nothing";
        EXPECT_EQ("", ImageDiff(second));
        // Captures are kept for the next pass: the first pass made the second
        // window's; a capture that could not be made leaves no bitmap.
        EXPECT_EQ(bitmaps + (bitmapFails ? 1 : 0), sim.objects.Live()[vsim::ObjectKind::Bitmap])
            << "a dropped capture must leave no bitmap of its own";
        sim.screen.failCopy = nullptr;
        EXPECT_EQ(DescribeRects(std::vector<RECT>{first, second}), DescribeRects(Pass()));
        EXPECT_EQ("", ImageDiff(first));
    }
}

// Making a capture's bitmap and context is the costly part of a pass: each
// slot keeps its own from pass to pass while its size holds, makes them
// afresh when it changes, and gives them back when its window is gone and
// when the surface closes. The screen is read through one desktop context,
// kept as long.
TEST_F(LayeredOverlayTest, KeepsEachCaptureFromPassToPassUntilItsSizeChangesOrItsWindowGoes)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    const vsim::LiveCounts open = sim.objects.Live();
    HWND first = AddWindow(RECT{64, 64, 128, 96});
    AddWindow(RECT{256, 64, 288, 96});
    auto held = [&](vsim::ObjectKind kind) { return sim.objects.Live()[kind] - open[kind]; };
    Pass();
    const std::vector<const void *> made = sim.objects.Handles(vsim::ObjectKind::Bitmap);
    EXPECT_EQ(2, held(vsim::ObjectKind::Bitmap)) << "one capture a window";
    EXPECT_EQ(2 + 1, held(vsim::ObjectKind::DeviceContext)) << "one a capture and the desktop's";
    EXPECT_EQ(1, sim.screen.DisplayDcs()) << "one desktop context for the open surface";
    for (int pass = 0; pass < 3; ++pass) {
        sim.driver.ScreenDrawn(RECT{64, 64, 128, 96});
        EXPECT_EQ("(64, 64, 128, 96) (256, 64, 288, 96)", DescribeRects(Pass()));
        EXPECT_EQ("", ImageDiff(RECT{64, 64, 128, 96})) << "pass " << pass;
        EXPECT_EQ(made, sim.objects.Handles(vsim::ObjectKind::Bitmap)) << "the same captures, pass " << pass;
    }
    // Moved: this pass captures old and new place together, the next the
    // window alone, each in a capture of its own size.
    sim.windows.Find(first)->rect = RECT{96, 64, 160, 96};
    sim.driver.ScreenDrawn(RECT{64, 64, 160, 96});
    EXPECT_EQ("(64, 64, 160, 96) (256, 64, 288, 96)", DescribeRects(Pass()));
    EXPECT_EQ("", ImageDiff(RECT{64, 64, 160, 96}));
    EXPECT_EQ("(96, 64, 160, 96) (256, 64, 288, 96)", DescribeRects(Pass()));
    EXPECT_EQ("", ImageDiff(RECT{96, 64, 160, 96}));
    EXPECT_EQ(2, held(vsim::ObjectKind::Bitmap)) << "a capture of another size replaces the old one";
    EXPECT_EQ(2 + 1, held(vsim::ObjectKind::DeviceContext));
    sim.windows.Remove(first);
    Pass();
    EXPECT_EQ(1, held(vsim::ObjectKind::Bitmap)) << "a slot no window fills gives its capture back";
    EXPECT_EQ(1 + 1, held(vsim::ObjectKind::DeviceContext));
    EXPECT_EQ(1, sim.screen.DisplayDcs()) << "a desktop context made per pass";
    EXPECT_TRUE(sim.screen.Takers().empty()) << "the screen's context taken from GetDC";
    ASSERT_EQ(S_OK, VorlixDisableSurface(handle));
    EXPECT_EQ(0, sim.objects.Live()[vsim::ObjectKind::Bitmap]) << "closing gives every capture back";
    EXPECT_EQ(0, sim.screen.DisplayDcs()) << "the desktop context outlived the surface";
    EXPECT_EQ(0, sim.objects.selectedDeletes) << "a bitmap deleted while still selected";
}

TEST_F(LayeredOverlayTest, ThreadZeroIsTheCallingThread)
{
    EnableMirror(1024, 768);
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, 0));
    // The system's own enumeration: this thread has no windows.
    const int dcs = sim.objects.Live()[vsim::ObjectKind::DeviceContext];
    EXPECT_EQ("none", DescribeRects(Pass()));
    EXPECT_EQ(dcs, sim.objects.Live()[vsim::ObjectKind::DeviceContext]);
    AddWindow(RECT{64, 64, 96, 96}, WINDOW_COLOUR, WS_VISIBLE | WS_POPUP, WS_EX_LAYERED, GetCurrentThreadId());
    EXPECT_EQ("(64, 64, 96, 96)", DescribeRects(Pass()));
}

TEST_F(LayeredOverlayTest, ChoosingNoThreadStopsTheOverlayAndHasTheWholeImageReported)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    AddWindow(RECT{64, 64, 96, 96});
    EXPECT_EQ("(64, 64, 96, 96)", DescribeRects(Pass()));
    size_t rects = sim.driver.dirtyRects.size();
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, 0xFFFFFFFF));
    ASSERT_EQ(rects + 1, sim.driver.dirtyRects.size());
    EXPECT_EQ("(0, 0, 1024, 768)", Describe(sim.driver.dirtyRects.back()));
    EXPECT_EQ("none", DescribeRects(Pass()));
    EXPECT_EQ(128u * 96u, Marked().size()) << "the host must read the whole image again";
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, 0xFFFFFFFF));
    EXPECT_EQ(rects + 1, sim.driver.dirtyRects.size()) << "none again changes nothing";
}

TEST_F(LayeredOverlayTest, ChoosingTheSameThreadAgainKeepsTheMergeMode)
{
    EnableMirror(1024, 768, OVERLAY_THREAD);
    AddWindow(RECT{64, 64, 96, 96}, std::nullopt);
    const size_t rects = sim.driver.dirtyRects.size();
    // Before the first pass: still a compare pass, which marks what differs.
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
    Differ(70, 70);
    Pass();
    EXPECT_TRUE(Marked().count({8, 8})) << "the first pass must compare";
    // After it: still copy passes, which mark nothing.
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
    Differ(70, 70);
    Pass();
    EXPECT_FALSE(Marked().count({8, 8})) << "choosing the same thread must not start comparing again";
    EXPECT_EQ("", ImageDiff(RECT{64, 64, 96, 96}));
    EXPECT_EQ(rects, sim.driver.dirtyRects.size());
    // From none to the thread again: the next pass compares.
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, 0xFFFFFFFF));
    ASSERT_EQ(S_OK, Poll());
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
    Differ(70, 70);
    Pass();
    EXPECT_TRUE(Marked().count({8, 8})) << "none, then a thread, must compare again";
}

TEST_F(LayeredOverlayTest, StaysOffOnAnExtendingDevice)
{
    EnableShadow(1024, 768);
    AddWindow(ToDesktop(RECT{64, 64, 96, 96}));
    ASSERT_EQ(S_OK, Poll());
    EXPECT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
    sim.driver.MarkBlock(50, 50);
    sim.screen.copies.clear();
    ASSERT_EQ(S_OK, Poll());
    ASSERT_EQ(1u, sim.screen.copies.size()) << "only the shadow refresh copies";
    EXPECT_EQ(400, sim.screen.copies[0].x);
}

// With a shadow image the overlay cannot write into the driver's image; the
// thread chosen before stays for a later open with a direct image.
TEST_F(LayeredOverlayTest, StaysOffWithAShadowImageAndKeepsTheThread)
{
    const DWORD otherThread = 0x6160;
    sim.displays.AddPrimary();
    captureIndex = sim.displays.AddMirrorDevice();
    AddWindow(RECT{64, 64, 96, 96});
    AddWindow(RECT{256, 64, 288, 96}, WINDOW_COLOUR, WS_VISIBLE | WS_POPUP, WS_EX_LAYERED, otherThread);
    handle = Open(OVERLAY_THREAD);
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    ASSERT_EQ(S_OK, VorlixGetSurfaceInfo(handle, &surface));
    EXPECT_EQ(S_OK, VorlixSetTransparentThread(handle, otherThread));
    sim.driver.MarkBlock(50, 50);
    sim.screen.copies.clear();
    ASSERT_EQ(S_OK, Poll());
    ASSERT_EQ(1u, sim.screen.copies.size()) << "only the shadow refresh copies";

    EnableMirror(1024, 768);
    EXPECT_EQ("(64, 64, 96, 96)", DescribeRects(Pass())) << "the thread chosen at the start";
}

} // namespace
