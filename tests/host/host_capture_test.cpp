// The capturer against the simulated system: the first full frame, the
// updated region of a drawing, region joining and its bound, counters and
// timestamps, devices, and the results of a device that cannot be opened.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <set>
#include <utility>

#include "host_test.h"

namespace {

using vorlix::Frame;
using vorlix::FrameKind;
using vorlix::Rect;

class HostCapture : public vtest::HostTest {};

VsimSetup StaticDesktop(int width = 0, int height = 0)
{
    VsimSetup setup = {};
    setup.width = width;
    setup.height = height;
    return setup;
}

TEST_F(HostCapture, FirstFrameIsTheWholeDesktopOfTheFirstCaptureDevice)
{
    Start(StaticDesktop());
    OpenCapturer();
    EXPECT_EQ(capturer.OpenDevice().description, vsim_device_name());
    Frame frame = NextFrame();
    ASSERT_EQ(frame.kind, FrameKind::Changes);
    EXPECT_TRUE(frame.full);
    EXPECT_EQ(frame.counter, 1u);
    EXPECT_GE(frame.coalesced, 1u);
    EXPECT_FALSE(frame.sizeChanged);
    EXPECT_EQ(frame.image.size.width, 1024);
    EXPECT_EQ(frame.image.size.height, 768);
    EXPECT_EQ(frame.image.format, vorlix::PixelFormat::Rgb24);
    ASSERT_EQ(frame.updated.size(), 1u);
    EXPECT_EQ(frame.updated[0].Width(), 1024);
    EXPECT_EQ(frame.updated[0].Height(), 768);
    // The image shows the screen, bytes red, green, blue.
    for (POINT at : {POINT{0, 0}, POINT{517, 301}, POINT{1023, 767}}) {
        COLORREF screen = sim.screen.Pixel(at.x, at.y);
        const BYTE *pixel = frame.image.Row(at.y) + 3 * at.x;
        EXPECT_EQ(pixel[0], GetRValue(screen)) << at.x << "," << at.y;
        EXPECT_EQ(pixel[1], GetGValue(screen));
        EXPECT_EQ(pixel[2], GetBValue(screen));
    }
}

TEST_F(HostCapture, ADrawingIsTheUpdatedRegionWithItsPixels)
{
    for (int shadow : {0, 1}) {
        SCOPED_TRACE(shadow ? "shadow image" : "direct image");
        VsimSetup setup = StaticDesktop();
        setup.shadow = shadow;
        Start(setup);
        OpenCapturer();
        NextFrame();
        vsim_draw(100, 50, 30, 20, 0x336699);
        Frame frame = NextFrame();
        ASSERT_EQ(frame.kind, FrameKind::Changes);
        EXPECT_FALSE(frame.full);
        EXPECT_FALSE(frame.merged);
        ASSERT_EQ(frame.updated.size(), 1u);
        const Rect &rect = frame.updated[0];
        EXPECT_EQ(rect.left, 96);
        EXPECT_EQ(rect.top, 48);
        EXPECT_EQ(rect.right, 136);
        EXPECT_EQ(rect.bottom, 72);
        const BYTE *pixel = frame.image.Row(60) + 3 * 110;
        EXPECT_EQ(pixel[0], 0x33);
        EXPECT_EQ(pixel[1], 0x66);
        EXPECT_EQ(pixel[2], 0x99);
        EXPECT_EQ(frame.counter, 2u);
        capturer.Close();
    }
}

// ---------------------------------------------------------- region joining

struct RegionCase {
    const char *name;
    std::vector<std::pair<UINT32, UINT32>> blocks; // (column, row)
    unsigned maxRectangles;
    size_t rectangles;   // expected count, 0: only at most maxRectangles
    bool merged;
};

std::vector<std::pair<UINT32, UINT32>> Checkerboard(UINT32 columns, UINT32 rows)
{
    std::vector<std::pair<UINT32, UINT32>> blocks;
    for (UINT32 row = 0; row < rows; ++row)
        for (UINT32 column = row % 2; column < columns; column += 2)
            blocks.push_back({column, row});
    return blocks;
}

// A desktop of 1020 x 766 pixels: its last block column and row are cut short.
const UINT32 COLUMNS = 128, ROWS = 96;

const RegionCase REGION_CASES[] = {
    {"one block", {{5, 5}}, 64, 1, false},
    {"a run of a row", {{3, 2}, {4, 2}, {5, 2}}, 64, 1, false},
    {"equal runs below join", {{3, 2}, {4, 2}, {3, 3}, {4, 3}, {3, 4}, {4, 4}}, 64, 1, false},
    {"an L is two rectangles", {{3, 2}, {3, 3}, {4, 3}}, 64, 2, false},
    {"a wider run below starts anew", {{3, 2}, {4, 2}, {2, 3}, {3, 3}, {4, 3}}, 64, 2, false},
    {"two runs in a row", {{1, 1}, {2, 1}, {9, 1}}, 64, 2, false},
    {"a run across two bytes of the map", {{6, 3}, {7, 3}, {8, 3}, {9, 3}}, 64, 1, false},
    {"a run over a whole byte and on", {{7, 4}, {8, 4}, {9, 4}, {10, 4}, {11, 4}, {12, 4}, {13, 4}, {14, 4}, {15, 4}, {16, 4}},
     64, 1, false},
    {"runs at both ends of a row", {{0, 0}, {COLUMNS - 1, 0}}, 64, 2, false},
    {"last column and row cut short", {{COLUMNS - 1, ROWS - 1}, {COLUMNS - 2, ROWS - 1}}, 64, 1, false},
    {"bits past the image are no pixels", {{COLUMNS, 0}}, 64, 0, false},
    {"no bound", Checkerboard(20, 10), 0, 100, false},
    {"checkerboard under the bound", Checkerboard(20, 10), 16, 0, true},
    {"bound of one", Checkerboard(8, 8), 1, 1, true},
};

TEST_F(HostCapture, RegionCoversExactlyTheChangedBlocksUnlessTheBoundMerged)
{
    for (const RegionCase &test : REGION_CASES) {
        SCOPED_TRACE(test.name);
        Start(StaticDesktop(1020, 766));
        vorlix::CaptureOptions options;
        options.maxRectangles = test.maxRectangles;
        OpenCapturer(options);
        NextFrame(); // the first, full frame
        std::set<std::pair<UINT32, UINT32>> changed(test.blocks.begin(), test.blocks.end());
        for (const auto &block : test.blocks)
            sim.driver.MarkBlock(block.first, block.second);
        Frame frame;
        vorlix::Result result = capturer.Capture(100, frame);
        ASSERT_TRUE(result.Ok()) << result.message;
        if (test.rectangles == 0 && !test.merged) {
            EXPECT_TRUE(frame.updated.empty());
            capturer.Close();
            continue;
        }
        ASSERT_EQ(frame.kind, FrameKind::Changes);
        EXPECT_EQ(frame.merged, test.merged);
        if (test.rectangles)
            EXPECT_EQ(frame.updated.size(), test.rectangles);
        if (test.maxRectangles)
            EXPECT_LE(frame.updated.size(), test.maxRectangles);
        for (const Rect &rect : frame.updated) {
            EXPECT_GE(rect.left, 0);
            EXPECT_GE(rect.top, 0);
            EXPECT_LE(rect.right, 1020);
            EXPECT_LE(rect.bottom, 766);
        }
        // Every pixel of a changed block is inside; an unchanged block is
        // inside only when the bound merged.
        for (UINT32 row = 0; row < ROWS; ++row)
            for (UINT32 column = 0; column < COLUMNS; ++column) {
                bool isChanged = changed.count({column, row}) != 0;
                LONG left = column * 8, top = row * 8;
                LONG right = std::min<LONG>(left + 8, 1020), bottom = std::min<LONG>(top + 8, 766);
                if (isChanged) {
                    for (LONG y = top; y < bottom; ++y)
                        for (LONG x = left; x < right; ++x)
                            ASSERT_TRUE(vtest::Covered(frame.updated, x, y))
                                << "pixel " << x << "," << y << " of changed block " << column << "," << row
                                << " is outside the region";
                } else if (!test.merged) {
                    EXPECT_FALSE(vtest::Covered(frame.updated, left, top))
                        << "unchanged block " << column << "," << row << " is inside the region";
                }
                EXPECT_EQ(frame.blocks.Test(column, row), isChanged) << column << "," << row;
            }
        if (!test.merged)
            for (size_t i = 0; i < frame.updated.size(); ++i)
                for (size_t j = i + 1; j < frame.updated.size(); ++j) {
                    RECT a = {frame.updated[i].left, frame.updated[i].top, frame.updated[i].right,
                              frame.updated[i].bottom};
                    RECT b = {frame.updated[j].left, frame.updated[j].top, frame.updated[j].right,
                              frame.updated[j].bottom};
                    RECT both;
                    EXPECT_FALSE(IntersectRect(&both, &a, &b)) << "rectangles " << i << " and " << j << " overlap";
                }
        capturer.Close();
    }
}

// Reports that keep coming while a Capture takes one join its frame, up to
// the coalescing limit: one frame for what the host has not yet seen.
TEST_F(HostCapture, ReportsArrivingTogetherAreCoalescedIntoOneFrame)
{
    struct Case {
        unsigned limit, drawnPolls, coalesced;
    } cases[] = {{8, 3, 4}, {2, 5, 3}, {0, 3, 1}};
    for (const Case &test : cases) {
        SCOPED_TRACE(test.limit);
        Start(StaticDesktop());
        vorlix::CaptureOptions options;
        options.coalesceLimit = test.limit;
        OpenCapturer(options);
        NextFrame();
        // Each poll finds one more block drawn since the one before.
        unsigned polls = 0;
        sim.driver.beforePoll = [&]() {
            if (polls <= test.drawnPolls)
                sim.driver.MarkBlock(polls * 2, 1);
            ++polls;
        };
        Frame frame = NextFrame();
        sim.driver.beforePoll = nullptr;
        ASSERT_EQ(frame.kind, FrameKind::Changes);
        EXPECT_EQ(frame.coalesced, test.coalesced);
        for (unsigned i = 0; i < test.coalesced; ++i)
            EXPECT_TRUE(frame.blocks.Test(i * 2, 1)) << "block of report " << i;
        capturer.Close();
    }
}

TEST_F(HostCapture, CountersAndTimestampsOnlyIncrease)
{
    VsimSetup setup = StaticDesktop();
    setup.source = VSIM_SOURCE_SCENE;
    Start(setup);
    OpenCapturer();
    uint64_t counter = 0;
    LONGLONG timestamp = 0;
    unsigned frames = 0;
    for (unsigned i = 0; i < 200 && frames < 30; ++i) {
        Frame frame;
        vorlix::Result result = capturer.Capture(100, frame);
        ASSERT_TRUE(result.Ok()) << result.message;
        if (frame.kind == FrameKind::None)
            continue;
        ++frames;
        EXPECT_EQ(frame.counter, counter + 1);
        EXPECT_GT(frame.timestamp, timestamp);
        EXPECT_GT(frame.ticksPerSecond, 0);
        counter = frame.counter;
        timestamp = frame.timestamp;
    }
    EXPECT_EQ(frames, 30u);
    EXPECT_EQ(capturer.Stats().frames, 30u);
}

TEST_F(HostCapture, NothingChangedIsSuccessWithoutAFrame)
{
    Start(StaticDesktop());
    OpenCapturer();
    NextFrame();
    Frame frame;
    vorlix::Result result = capturer.Capture(0, frame);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(frame.kind, FrameKind::None);
    EXPECT_TRUE(frame.updated.empty());
    EXPECT_NE(frame.image.pixels, nullptr) << "the image stays readable between frames";
    result = capturer.Capture(250, frame);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(frame.kind, FrameKind::None);
    EXPECT_EQ(capturer.Stats().idleWaits, 2u);
}

// A shadow image that could not be brought up to date (a secure desktop,
// a locked session) is never handed out as a frame: the library asks for
// every block again, and the next frame is whole and right.
TEST_F(HostCapture, AFailedCopyFromTheScreenIsAskedForAgainNotHandedOut)
{
    VsimSetup setup = StaticDesktop();
    setup.shadow = 1;
    Start(setup);
    OpenCapturer();
    NextFrame();
    int failures = 1;
    sim.screen.failCopy = [&](const vsim::ScreenCopy &) { return failures-- > 0; };
    vsim_draw(40, 40, 16, 16, 0x445566);
    Frame frame = NextFrame();
    ASSERT_EQ(frame.kind, FrameKind::Changes);
    EXPECT_TRUE(frame.full) << "after a failed copy the whole surface is taken again";
    EXPECT_EQ(capturer.Stats().refreshFailures, 1u);
    const BYTE *pixel = frame.image.Row(45) + 3 * 45;
    EXPECT_EQ(pixel[0], 0x44);
    EXPECT_EQ(pixel[2], 0x66);
}

// The simulator's small changes, as a host sees them: each Capture one
// square of four blocks in one colour of its own, the image equal to the
// screen there, nothing else changed.
TEST_F(HostCapture, SmallChangesAreOneSquareAFrameAndNothingElse)
{
    for (int shadow : {0, 1}) {
        SCOPED_TRACE(shadow ? "shadow image" : "direct image");
        VsimSetup setup = StaticDesktop();
        setup.source = VSIM_SOURCE_CHANGES;
        setup.shadow = shadow;
        Start(setup);
        OpenCapturer();
        ASSERT_TRUE(NextFrame().full);
        std::set<std::pair<LONG, LONG>> places;
        std::set<unsigned> colours;
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            Frame frame = NextFrame();
            ASSERT_EQ(frame.kind, FrameKind::Changes);
            EXPECT_FALSE(frame.full);
            unsigned blocks = 0;
            for (UINT32 row = 0; row < frame.blocks.rows; ++row)
                for (UINT32 column = 0; column < frame.blocks.columns; ++column)
                    blocks += frame.blocks.Test(column, row);
            EXPECT_EQ(blocks, 4u);
            ASSERT_EQ(frame.updated.size(), 1u);
            const Rect square = frame.updated[0];
            EXPECT_EQ(square.Width(), 16);
            EXPECT_EQ(square.Height(), 16);
            places.insert({square.left, square.top});
            const BYTE *first = frame.image.Row(square.top) + 3 * square.left;
            colours.insert((unsigned(first[0]) << 16) | (unsigned(first[1]) << 8) | first[2]);
            for (LONG y = square.top; y < square.bottom; ++y)
                for (LONG x = square.left; x < square.right; ++x) {
                    const BYTE *pixel = frame.image.Row(y) + 3 * x;
                    COLORREF screen = sim.screen.Pixel(x, y);
                    ASSERT_TRUE(pixel[0] == first[0] && pixel[1] == first[1] && pixel[2] == first[2])
                        << "the square is not of one colour at " << x << "," << y;
                    ASSERT_TRUE(pixel[0] == GetRValue(screen) && pixel[1] == GetGValue(screen) &&
                                pixel[2] == GetBValue(screen))
                        << "the image differs from the screen at " << x << "," << y;
                }
        }
        EXPECT_EQ(places.size(), 8u) << "each frame's square is another";
        EXPECT_EQ(colours.size(), 8u) << "each step has a colour of its own";
        capturer.Close();
    }
}

// A host whose own clock is not the simulated one (a host that did not bind
// its module) still sees its time-out end when the DLL's waits have used it.
TEST_F(HostCapture, ATimeOutEndsByTheLibrarysWaitsWhereTheHostsClockDiffers)
{
    Start(StaticDesktop());
    OpenCapturer();
    NextFrame();
    void **slot = vsim::ImportSlot(GetModuleHandleA(NULL), "WINMM.dll", "timeGetTime");
    ASSERT_NE(slot, nullptr);
    void *bound = *slot;
    void *real = reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("WINMM.dll"), "timeGetTime"));
    DWORD old;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    *slot = real;
    DWORD simulatedStart = vsim_now(), realStart = GetTickCount();
    Frame frame;
    vorlix::Result result = capturer.Capture(1000, frame);
    DWORD simulated = vsim_now() - simulatedStart, realTime = GetTickCount() - realStart;
    *slot = bound;
    VirtualProtect(slot, sizeof(*slot), old, &old);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(frame.kind, FrameKind::None);
    EXPECT_GE(simulated, 1000u);
    EXPECT_LT(simulated, 1200u) << "the DLL waited on far past the time-out";
    EXPECT_LT(realTime, 5000u);
}

// ------------------------------------------------------------------ devices

TEST_F(HostCapture, DevicesAreListedAsTheSystemListsThem)
{
    for (int extending : {0, 1}) {
        SCOPED_TRACE(extending ? "virtual display" : "mirroring device");
        VsimSetup setup = StaticDesktop(800, 600);
        setup.extending = extending;
        Start(setup);
        std::vector<vorlix::Device> all = vorlix::ListDisplayDevices();
        ASSERT_EQ(all.size(), sim.displays.devices.size());
        EXPECT_TRUE(all[0].primary);
        EXPECT_TRUE(all[0].attached);
        EXPECT_FALSE(all[0].capture);
        EXPECT_EQ(all[0].size.width, 800);
        EXPECT_EQ(all[0].size.height, 600);
        std::vector<vorlix::Device> capture = vorlix::ListCaptureDevices();
        ASSERT_EQ(capture.size(), 1u);
        const vorlix::Device &device = capture[0];
        EXPECT_EQ(device.kind, extending ? vorlix::DeviceKind::Virtual : vorlix::DeviceKind::Mirroring);
        EXPECT_EQ(device.description, vsim_device_name());
        EXPECT_EQ(device.identifier, vsim_device_id());
        EXPECT_EQ(device.name, sim.displays.Capture()->name);
        EXPECT_FALSE(device.attached);
        EXPECT_EQ(device.openName, vsim_device_name());

        // Opened, the device is on the desktop where the system puts it.
        OpenCapturer();
        capture = vorlix::ListCaptureDevices();
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_TRUE(capture[0].attached);
        EXPECT_EQ(capture[0].size.width, 800);
        ASSERT_TRUE(sim.displays.Capture()->current.has_value());
        EXPECT_EQ(capture[0].position.x, sim.displays.Capture()->current->x);
        EXPECT_EQ(capture[0].position.y, sim.displays.Capture()->current->y);
        capturer.Close();
    }
}

TEST_F(HostCapture, DeviceNamesThatCannotOpenAnInstance)
{
    Start(StaticDesktop());
    vsim::DisplayDevice &device = *sim.displays.Capture();
    device.description = std::string(70, 'T') + " tarnex";
    device.id = "PCI\\tarnex_display";
    std::vector<vorlix::Device> capture = vorlix::ListCaptureDevices();
    ASSERT_EQ(capture.size(), 1u) << "the driver's name in the description or identifier marks a capture device";
    EXPECT_EQ(capture[0].openName, "") << "neither a 64-character name nor a backslash can name an instance";
    device.id = "tarnex_display";
    capture = vorlix::ListCaptureDevices();
    EXPECT_EQ(capture[0].openName, "tarnex_display");
}

// The adapter's recorded service decides, as it does for Vorlix.dll; the
// driver's name in the strings counts only where no service is recorded.
TEST_F(HostCapture, CaptureDevicesAreTheOnesWhoseAdapterRecordsTheDriver)
{
    const struct {
        const char *label;
        const char *description;
        const char *service; // "": none recorded
        bool capture;
    } cases[] = {
        {"driver's service, a name without the driver's", "Display of the capture pair", "tarnex", true},
        {"driver's service in capitals", "Display of the capture pair", "TARNEX", true},
        {"another service, the driver's name", "Tarnex Display", "simvideo", false},
        {"no service, the driver's name", "Tarnex Display", "", true},
        {"no service, another name", "Display of the capture pair", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Start(StaticDesktop());
        vsim::DisplayDevice &device = *sim.displays.Capture();
        device.description = c.description;
        device.id = "sim_capture_display";
        vsim::Displays::RecordService(device, c.service);
        std::vector<vorlix::Device> capture = vorlix::ListCaptureDevices();
        EXPECT_EQ(capture.size(), c.capture ? 1u : 0u);
        std::vector<vorlix::Device> all = vorlix::ListDisplayDevices();
        EXPECT_FALSE(all.empty() || all[0].capture) << "the primary display's adapter records another service";
        vsim::Displays::RecordService(device, "tarnex");
    }
}

struct OpenFailure {
    const char *name;
    const char *device;
    int width, height;
    vorlix::Status status;
    vorlix::Reason reason;
    const char *message;
};

const OpenFailure OPEN_FAILURES[] = {
    {"unknown device", "No Such Display", 0, 0, vorlix::Status::Permanent, vorlix::Reason::NoDevice,
     "no display device has the identifier or description \"No Such Display\""},
    {"size the virtual display lacks", "", 1000, 700, vorlix::Status::Permanent, vorlix::Reason::SizeRejected,
     "cannot take a 1000x700 surface"},
    {"name too long", "Tarnex Display with a name far too long to name an instance of the library", 0, 0,
     vorlix::Status::Permanent, vorlix::Reason::Failed, "too long"},
};

TEST_F(HostCapture, OpenFailuresAreResultsThatSayWhy)
{
    for (const OpenFailure &test : OPEN_FAILURES) {
        SCOPED_TRACE(test.name);
        VsimSetup setup = StaticDesktop(640, 480);
        setup.extending = 1;
        Start(setup);
        vorlix::CaptureOptions options;
        options.device = test.device;
        options.size = vorlix::Size{test.width, test.height};
        vorlix::Result result = capturer.Open(options);
        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(result.reason, test.reason);
        EXPECT_NE(result.message.find(test.message), std::string::npos) << result.message;
        EXPECT_FALSE(capturer.IsOpen());
        EXPECT_EQ(vsim_device_attached(), 0);
        EXPECT_EQ(vsim_live_objects(), 0);
    }
}

TEST_F(HostCapture, NoCaptureDeviceAndNoLibraryArePermanent)
{
    Start(StaticDesktop());
    sim.displays.devices.resize(1); // the primary display only
    vorlix::Result result = capturer.Open(vorlix::CaptureOptions());
    EXPECT_TRUE(result.IsPermanent());
    EXPECT_EQ(result.reason, vorlix::Reason::NoDevice);

    vorlix::CaptureOptions options;
    options.libraryPath = "C:\\no\\such\\folder\\Vorlix.dll";
    result = capturer.Open(options);
    EXPECT_TRUE(result.IsPermanent());
    EXPECT_EQ(result.reason, vorlix::Reason::LibraryMissing);
    EXPECT_NE(result.message.find("cannot load"), std::string::npos) << result.message;
    // The system's words for the failure, then its number.
    const std::string said = "cannot load C:\\no\\such\\folder\\Vorlix.dll: ";
    ASSERT_EQ(result.message.rfind(said, 0), 0u) << result.message;
    EXPECT_TRUE(isalpha(static_cast<unsigned char>(result.message[said.size()]))) << result.message;
    EXPECT_NE(result.message.find(" (error 126)"), std::string::npos) << result.message;

    Frame frame;
    result = capturer.Capture(0, frame);
    EXPECT_EQ(result.reason, vorlix::Reason::NotOpen);
}

TEST_F(HostCapture, ASecondCapturerFindsTheDeviceInUseForNow)
{
    Start(StaticDesktop());
    OpenCapturer();
    vorlix::Capturer second;
    vorlix::Result result = second.Open(vorlix::CaptureOptions());
    EXPECT_TRUE(result.IsTemporary());
    EXPECT_EQ(result.reason, vorlix::Reason::DeviceInUse);
    EXPECT_NE(result.message.find("in use by another host"), std::string::npos) << result.message;
}

} // namespace
