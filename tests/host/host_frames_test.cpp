// Frames a host keeps: frames held on another thread stay exact while
// capture goes on, frames captured into one Frame and held across many
// small changes keep their pixels and say only their own change, holding
// every image of the pool is a Temporary result that loses no change, a
// frame outlives its capturer, and each pixel format has the screen's
// pixels in its byte order.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"

namespace {

using vorlix::Frame;
using vorlix::FrameKind;
using vorlix::PixelFormat;

class HostFrames : public vtest::HostTest {
protected:
    unsigned ScreenPixel(LONG x, LONG y)
    {
        COLORREF screen = sim.screen.Pixel(x, y);
        return (unsigned(GetRValue(screen)) << 16) | (unsigned(GetGValue(screen)) << 8) | GetBValue(screen);
    }
};

// Where each format keeps red, green and blue, and whether a fourth byte
// (255) follows.
struct FormatCase {
    const char *name;
    PixelFormat format;
    int red, green, blue, bytes;
};

const FormatCase FORMATS[] = {
    {"RGB24", PixelFormat::Rgb24, 0, 1, 2, 3},
    {"BGRX32", PixelFormat::Bgrx32, 2, 1, 0, 4},
    {"RGBX32", PixelFormat::Rgbx32, 0, 1, 2, 4},
};

const FormatCase &CaseOf(PixelFormat format)
{
    for (const FormatCase &test : FORMATS)
        if (test.format == format)
            return test;
    return FORMATS[0];
}

// The scene at a step, as a frame of the format shows it: lines width *
// bytes apart.
std::vector<BYTE> SceneIn(PixelFormat format, unsigned step, int width, int height)
{
    std::vector<BYTE> rgb(static_cast<size_t>(width) * height * 3);
    vsim_render_scene(step, width, height, 0, rgb.data(), width * 3);
    const FormatCase &test = CaseOf(format);
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * test.bytes);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        BYTE *pixel = &pixels[i * test.bytes];
        pixel[test.red] = rgb[i * 3];
        pixel[test.green] = rgb[i * 3 + 1];
        pixel[test.blue] = rgb[i * 3 + 2];
        if (test.bytes == 4)
            pixel[3] = 255;
    }
    return pixels;
}

// "" when the frame's image is expected; else the first line that differs.
std::string Differs(const Frame &frame, const std::vector<BYTE> &expected, int width, int height)
{
    if (frame.image.pixels == nullptr || frame.image.size.width != width || frame.image.size.height != height)
        return "the image is missing or of another size";
    size_t line = static_cast<size_t>(width) * vorlix::BytesPerPixel(frame.image.format);
    for (int y = 0; y < height; ++y)
        if (memcmp(frame.image.Row(y), &expected[y * line], line) != 0)
            return "line " + std::to_string(y) + " differs";
    return "";
}

struct Held {
    Frame frame;
    std::vector<BYTE> expected;
    unsigned step;
};

// Takes frames from the capturing thread and holds the last two, checking
// each as it lets it go: by then two later Captures have run.
class Holder {
public:
    Holder(int width, int height) : width_(width), height_(height), thread_([this] { Run(); }) {}
    ~Holder() { Finish(); }
    void Give(Held held)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(held));
        wake_.notify_one();
    }
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<std::string> failures;
    std::set<const BYTE *> images;
    unsigned checked = 0;

private:
    void Check(const Held &held)
    {
        images.insert(held.frame.image.pixels);
        std::string difference = Differs(held.frame, held.expected, width_, height_);
        if (!difference.empty())
            failures.push_back("frame " + std::to_string(held.frame.counter) + " of step " +
                               std::to_string(held.step) + ": " + difference);
        ++checked;
    }
    void Run()
    {
        std::deque<Held> holding;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_ || !queue_.empty(); });
            bool finished = done_ && queue_.empty();
            while (!queue_.empty()) {
                holding.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            lock.unlock();
            while (holding.size() > 2 || (finished && !holding.empty())) {
                Check(holding.front());
                holding.pop_front();
            }
            if (finished)
                return;
        }
    }

    int width_, height_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Held> queue_;
    bool done_ = false;
    std::thread thread_;
};

TEST_F(HostFrames, FramesHeldOnAnotherThreadStayExactWhileCaptureGoesOn)
{
    // Without move detection the last frame's image is written again when
    // no frame holds it.
    struct {
        PixelFormat format;
        int shadow;
        bool moves;
    } const cases[] = {{PixelFormat::Rgb24, 0, true},
                       {PixelFormat::Bgrx32, 1, true},
                       {PixelFormat::Rgbx32, 0, true},
                       {PixelFormat::Rgb24, 1, false},
                       {PixelFormat::Bgrx32, 0, false}};
    const int width = 640, height = 480, frames = 16;
    for (const auto &test : cases) {
        SCOPED_TRACE(std::string(CaseOf(test.format).name) + (test.shadow ? ", shadow image" : ", direct image") +
                     (test.moves ? "" : ", no move detection"));
        VsimSetup setup = {};
        setup.source = VSIM_SOURCE_SCENE;
        setup.shadow = test.shadow;
        setup.width = width;
        setup.height = height;
        Start(setup);
        vorlix::CaptureOptions options;
        options.format = test.format;
        options.frames = 3;
        options.detectMoves = test.moves;
        OpenCapturer(options);
        Holder holder(width, height);
        unsigned held = 0;
        for (int k = 0; k < frames; ++k) {
            Frame frame;
            // Bounded: a full pool is retried until the holder lets a frame go.
            for (int attempt = 0; attempt < 2000 && frame.kind != FrameKind::Changes; ++attempt) {
                vorlix::Result result = capturer.Capture(100, frame);
                if (result.reason == vorlix::Reason::FramesHeld) {
                    EXPECT_TRUE(result.IsTemporary());
                    ++held;
                    Sleep(1);
                    continue;
                }
                ASSERT_TRUE(result.Ok()) << result.message;
                vsim_advance(40);
            }
            ASSERT_EQ(frame.kind, FrameKind::Changes) << "frame " << k;
            unsigned step = vsim_scene_step();
            holder.Give(Held{frame, SceneIn(test.format, step, width, height), step});
            frame.Release();
        }
        holder.Finish();
        EXPECT_EQ(holder.checked, static_cast<unsigned>(frames));
        EXPECT_TRUE(holder.failures.empty()) << holder.failures.front();
        EXPECT_LE(holder.images.size(), 3u) << "frames come from a pool of three images";
        capturer.Close();
        RecordProperty("captures refused while the pool was held", static_cast<int>(held));
    }
}

// The frame's pixel at x, y as 0xRRGGBB.
unsigned PixelOf(const Frame &frame, LONG x, LONG y)
{
    const FormatCase &test = CaseOf(frame.image.format);
    const BYTE *pixel = frame.image.Row(y) + x * test.bytes;
    return (unsigned(pixel[test.red]) << 16) | (unsigned(pixel[test.green]) << 8) | pixel[test.blue];
}

// The blocks a frame's map marks.
unsigned MarkedBlocks(const Frame &frame)
{
    unsigned marked = 0;
    for (UINT32 row = 0; row < frame.blocks.rows; ++row)
        for (UINT32 column = 0; column < frame.blocks.columns; ++column)
            marked += (frame.blocks.bits[row * frame.blocks.pitch + column / 8] >> (7 - column % 8)) & 1;
    return marked;
}

// A frame held a while, and a copy of its pixels when it was taken.
struct Kept {
    Frame frame;
    std::vector<BYTE> pixels;
};

// As vorlix-record takes them: one Frame captured into again and again, the
// last two frames held, one small change a frame. Each frame shows the
// screen where it and the two frames before changed (the pool's images
// catch up with the changes they missed), says only its own change (its
// record may be one a host released), and keeps its pixels while held.
TEST_F(HostFrames, FramesHeldAcrossManySmallChangesKeepTheirPixels)
{
    for (bool moves : {true, false}) {
        SCOPED_TRACE(moves ? "moves found" : "no move detection");
        VsimSetup setup = {};
        setup.source = VSIM_SOURCE_CHANGES;
        setup.width = 640;
        setup.height = 480;
        Start(setup);
        vorlix::CaptureOptions options;
        options.format = PixelFormat::Bgrx32;
        options.frames = 3;
        options.detectMoves = moves;
        options.readPointer = false;
        OpenCapturer(options);
        Frame frame = NextFrame(); // the whole first frame
        ASSERT_TRUE(frame.full);
        std::deque<Kept> kept;
        std::deque<std::vector<vorlix::Rect>> recent; // the last frames' rectangles
        uint64_t counter = frame.counter;
        const size_t bytes = static_cast<size_t>(frame.image.pitch) * frame.image.size.height;
        // 60 squares a grid row of 640 pixels (20 squares), so that changes
        // cross from one block row to the next many times.
        for (int k = 0; k < 60 && !HasFatalFailure(); ++k) {
            vorlix::Result result = capturer.Capture(100, frame);
            ASSERT_TRUE(result.Ok()) << result.message;
            ASSERT_EQ(frame.kind, FrameKind::Changes) << "frame " << k;
            EXPECT_EQ(frame.counter, ++counter);
            EXPECT_FALSE(frame.full);
            ASSERT_FALSE(frame.updated.empty());
            unsigned area = 0;
            for (const vorlix::Rect &r : frame.updated)
                area += static_cast<unsigned>(r.Width() * r.Height());
            EXPECT_EQ(area, MarkedBlocks(frame) * 64) << "frame " << k << ": rectangles of this frame's blocks only";
            recent.push_back(frame.updated);
            if (recent.size() > 3)
                recent.pop_front();
            for (const std::vector<vorlix::Rect> &rects : recent)
                for (const vorlix::Rect &r : rects)
                    for (LONG y = r.top; y < r.bottom; ++y)
                        for (LONG x = r.left; x < r.right; ++x)
                            ASSERT_EQ(PixelOf(frame, x, y), ScreenPixel(x, y)) << "frame " << k << " at " << x << "," << y;
            kept.push_back(Kept{frame, std::vector<BYTE>(frame.image.pixels, frame.image.pixels + bytes)});
            if (kept.size() > 2) {
                const Kept &old = kept.front();
                EXPECT_EQ(memcmp(old.frame.image.pixels, old.pixels.data(), bytes), 0)
                    << "frame " << old.frame.counter << " changed while held";
                kept.pop_front();
            }
        }
        kept.clear();
        frame.Release();
        capturer.Close();
    }
}

TEST_F(HostFrames, HoldingEveryImageIsTemporaryAndLosesNoChange)
{
    Start(VsimSetup{});
    vorlix::CaptureOptions options;
    options.frames = 2;
    OpenCapturer(options);
    Frame first = NextFrame();
    unsigned before = PixelOf(first, 20, 20), underSquare = PixelOf(first, 110, 110);
    vsim_draw(10, 10, 50, 50, 0xFF0000);
    Frame second = NextFrame();
    ASSERT_EQ(second.kind, FrameKind::Changes);
    vsim_draw(100, 100, 30, 30, 0x00FF00);

    Frame third;
    DWORD start = GetTickCount();
    vorlix::Result result = capturer.Capture(5000, third);
    EXPECT_EQ(result.reason, vorlix::Reason::FramesHeld) << result.message;
    EXPECT_TRUE(result.IsTemporary());
    EXPECT_LT(GetTickCount() - start, 1000u) << "a full pool is said at once, not waited out";
    EXPECT_EQ(third.Handle(), nullptr);
    EXPECT_EQ(PixelOf(first, 20, 20), before) << "the first frame was written over";
    EXPECT_EQ(PixelOf(second, 20, 20), 0xFF0000u);
    EXPECT_EQ(PixelOf(second, 110, 110), underSquare) << "the second frame shows the square drawn after it";

    first.Release();
    third = NextFrame();
    ASSERT_EQ(third.kind, FrameKind::Changes) << "the change made while the pool was full is in the next frame";
    EXPECT_EQ(PixelOf(third, 110, 110), 0x00FF00u);
    EXPECT_EQ(PixelOf(third, 20, 20), 0xFF0000u);
    EXPECT_TRUE(vtest::Covered(third.updated, 110, 110));
    EXPECT_EQ(PixelOf(second, 110, 110), underSquare) << "the second frame changed while held";
}

TEST_F(HostFrames, AFrameHeldOutlivesItsCapturer)
{
    Start(VsimSetup{});
    vsim_draw(200, 100, 40, 30, 0x3366CC);
    vorlix::Result result;
    Frame frame;
    {
        vorlix::Capturer own;
        vorlix::CaptureOptions options;
        options.format = PixelFormat::Bgrx32;
        ASSERT_TRUE(own.Open(options).Ok());
        for (int i = 0; i < 20 && frame.kind != FrameKind::Changes; ++i)
            ASSERT_TRUE(own.Capture(100, frame).Ok());
        ASSERT_EQ(frame.kind, FrameKind::Changes);
        own.Close();
        vsim_draw(200, 100, 40, 30, 0x000000);
        EXPECT_EQ(PixelOf(frame, 210, 110), 0x3366CCu) << "after Close";
    } // the capturer is destroyed here
    EXPECT_EQ(PixelOf(frame, 210, 110), 0x3366CCu) << "after the capturer is gone";
    for (LONG y : {0L, 99L, 767L})
        for (LONG x : {0L, 199L, 1023L})
            EXPECT_EQ(PixelOf(frame, x, y), ScreenPixel(x, y)) << x << "," << y;
    // Through the C interface too: the record stays readable until released.
    VorlixHostFrameInfo info;
    memset(&info, 0, sizeof(info));
    info.size = sizeof(info);
    ASSERT_EQ(VorlixHostGetFrameInfo(frame.Handle(), &info), VORLIX_HOST_SUCCESS);
    EXPECT_EQ(info.pixels, frame.image.pixels);
    EXPECT_EQ(info.format, VORLIX_HOST_BGRX32);
    frame.Release();
}

TEST_F(HostFrames, EachFormatHasTheScreensPixelsInItsByteOrder)
{
    // An odd width, so that lines end in the middle of the SIMD chunks.
    const int width = 1001, height = 701;
    for (const FormatCase &test : FORMATS)
        for (int shadow : {0, 1}) {
            SCOPED_TRACE(std::string(test.name) + (shadow ? ", shadow image" : ", direct image"));
            VsimSetup setup = {};
            setup.width = width;
            setup.height = height;
            setup.shadow = shadow;
            Start(setup);
            vorlix::CaptureOptions options;
            options.format = test.format;
            OpenCapturer(options);
            Frame frame = NextFrame();
            ASSERT_TRUE(frame.full);
            ASSERT_EQ(frame.image.format, test.format);
            ASSERT_GE(frame.image.pitch, width * test.bytes);
            for (LONG y : {0L, 350L, 700L})
                for (LONG x : {0L, 15L, 16L, 517L, 1000L})
                    EXPECT_EQ(PixelOf(frame, x, y), ScreenPixel(x, y)) << x << "," << y;
            // A change of an odd size at an odd place: every pixel of it and
            // of a ring around it, and the fourth byte.
            vsim_draw(3, 5, 37, 9, 0x123456);
            vsim_draw(990, 690, 11, 11, 0xFEDCBA);
            frame = NextFrame();
            ASSERT_EQ(frame.kind, FrameKind::Changes);
            int wrong = 0;
            for (const RECT &area : {RECT{0, 0, 48, 24}, RECT{980, 680, 1001, 701}})
                for (LONG y = area.top; y < area.bottom; ++y)
                    for (LONG x = area.left; x < area.right; ++x) {
                        wrong += PixelOf(frame, x, y) != ScreenPixel(x, y);
                        if (test.bytes == 4)
                            wrong += frame.image.Row(y)[x * 4 + 3] != 255;
                    }
            EXPECT_EQ(wrong, 0) << "bytes that differ from the screen";
            capturer.Close();
        }
}

} // namespace
