// Display changes, a lost driver, full movie mode and the thread rules of
// the capturer, against the simulated system. Run headless (the settings
// are polled) and under a private X server (a hidden window gets
// WM_DISPLAYCHANGE), as ctest's host_repair_test and host_repair_test_window.
#include <gtest/gtest.h>

#include <string.h>

#include <utility>
#include <vector>

#include "host_test.h"

namespace {

using vorlix::Frame;
using vorlix::FrameKind;

class HostRepair : public vtest::HostTest {
protected:
    // Captures until pred(frame) holds, tries run out or 10 s have passed;
    // the last frame. The simulated clock makes a wait cost no real time, so
    // the tries alone would not give a loaded machine's window thread the
    // time to hear of a display change.
    template <typename Pred> Frame CaptureUntil(Pred pred, unsigned tries = 60)
    {
        Frame frame;
        DWORD start = GetTickCount();
        for (unsigned i = 0; i < 5000 && (i < tries || GetTickCount() - start < 10000); ++i) {
            vorlix::Result result = capturer.Capture(100, frame);
            EXPECT_TRUE(result.Ok()) << result.message;
            if (!result.Ok() || pred(frame))
                break;
            if (i >= tries)
                Sleep(2);
        }
        return frame;
    }
};

bool HasX()
{
    char display[256];
    return GetEnvironmentVariableA("DISPLAY", display, sizeof(display)) != 0;
}

TEST_F(HostRepair, DisplayChangesAreWatchedByAWindowWhereWindowsCanBeMade)
{
    VsimSetup setup = {};
    Start(setup);
    OpenCapturer();
    EXPECT_EQ(capturer.Watch(), HasX() ? vorlix::DisplayWatch::Window : vorlix::DisplayWatch::Polling);
}

struct ModeCase {
    const char *name;
    int extending;
    LONG askedWidth, askedHeight; // 0: the desktop's size
    int newWidth, newHeight, newBits;
    LONG imageWidth, imageHeight; // after the change
    bool sizeChanged;
};

const ModeCase MODE_CASES[] = {
    {"mirroring device follows the desktop", 0, 0, 0, 800, 600, 32, 800, 600, true},
    {"mirroring device, colour depth only", 0, 0, 0, 1024, 768, 16, 1024, 768, false},
    {"mirroring device at a size of its own", 0, 1024, 768, 800, 600, 32, 1024, 768, false},
    {"virtual display follows its mode", 1, 0, 0, 800, 600, 32, 800, 600, true},
};

TEST_F(HostRepair, AModeChangeMidRunIsReportedWithTheNewSizeAndCaptureGoesOn)
{
    for (const ModeCase &test : MODE_CASES) {
        SCOPED_TRACE(test.name);
        VsimSetup setup = {};
        setup.extending = test.extending;
        setup.shadow = 1;
        Start(setup);
        vorlix::CaptureOptions options;
        options.size = vorlix::Size{test.askedWidth, test.askedHeight};
        OpenCapturer(options);
        Frame frame = NextFrame();
        ASSERT_EQ(frame.image.size.width, 1024);

        vsim_change_mode(test.newWidth, test.newHeight, test.newBits);
        frame = CaptureUntil([](const Frame &f) { return f.full; });
        ASSERT_TRUE(frame.full) << "no whole frame after the mode change";
        EXPECT_EQ(frame.sizeChanged, test.sizeChanged);
        EXPECT_EQ(frame.image.size.width, test.imageWidth);
        EXPECT_EQ(frame.image.size.height, test.imageHeight);
        EXPECT_EQ(capturer.Stats().displayChanges, 1u);
        EXPECT_EQ(capturer.Surface().surfaceWidth, static_cast<UINT32>(test.imageWidth));

        // Capture goes on: a drawing is the next frame's region (a virtual
        // display shows its own part of the desktop).
        vsim_draw(frame.image.origin.x + 16, frame.image.origin.y + 16, 8, 8, 0x102030);
        frame = NextFrame();
        ASSERT_EQ(frame.kind, FrameKind::Changes);
        EXPECT_FALSE(frame.full);
        EXPECT_FALSE(frame.sizeChanged);
        EXPECT_TRUE(vtest::Covered(frame.updated, 20, 20));
        // The simulated screen holds the primary display's pixels only.
        if (!test.extending) {
            const BYTE *pixel = frame.image.Row(20) + 3 * 20;
            EXPECT_EQ(pixel[0], 0x10);
            EXPECT_EQ(pixel[2], 0x30);
        }
        capturer.Close();
    }
}

// The user drags a virtual display elsewhere on the desktop, as Windows
// tells every top-level window.
BOOL CALLBACK TellOfChange(HWND window, LPARAM)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId())
        PostMessageA(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
    return TRUE;
}

// The scene's frame at its current step, as the image of a frame shows it.
bool ShowsTheScene(const Frame &frame)
{
    const vorlix::Size size = frame.image.size;
    std::vector<unsigned char> expected(static_cast<size_t>(size.width) * size.height * 3);
    vsim_render_scene(vsim_scene_step(), size.width, size.height, 0, expected.data(), size.width * 3);
    for (LONG y = 0; y < size.height; ++y)
        if (memcmp(frame.image.Row(y), &expected[static_cast<size_t>(y) * size.width * 3], size.width * 3) != 0)
            return false;
    return true;
}

// A desktop that never stops changing: every poll has changes, and the
// mode change must still be followed, the scene then drawn at its new size.
TEST_F(HostRepair, AModeChangeUnderAMovingSceneIsFollowedAndItsFramesAreExact)
{
    struct {
        const char *name;
        int shadow, extending;
    } const cases[] = {{"mirroring device, image read directly", 0, 0},
                       {"mirroring device, shadow image", 1, 0},
                       {"virtual display", 0, 1}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        VsimSetup setup = {};
        setup.source = VSIM_SOURCE_SCENE;
        setup.shadow = test.shadow;
        setup.extending = test.extending;
        Start(setup);
        OpenCapturer();
        Frame frame = NextFrame();
        ASSERT_EQ(frame.image.size.width, 1024);

        vsim_change_mode(512, 384, 32);
        frame = CaptureUntil([](const Frame &f) {
            vsim_advance(40); // a scene step passes between captures
            return f.full;
        });
        ASSERT_TRUE(frame.full) << "the mode change was never followed";
        EXPECT_TRUE(frame.sizeChanged);
        EXPECT_EQ(frame.image.size.width, 512);
        EXPECT_EQ(frame.image.size.height, 384);
        EXPECT_EQ(capturer.Stats().displayChanges, 1u);
        EXPECT_TRUE(ShowsTheScene(frame)) << "the whole frame after the change";
        for (int i = 0; i < 5; ++i) {
            frame = NextFrame();
            ASSERT_EQ(frame.kind, FrameKind::Changes);
            EXPECT_FALSE(frame.sizeChanged);
            EXPECT_EQ(frame.image.size.width, 512);
            EXPECT_TRUE(ShowsTheScene(frame)) << "frame " << i << " after the change";
            vsim_advance(40);
        }
        capturer.Close();
    }
}

TEST_F(HostRepair, AVirtualDisplayMovedKeepsItsNewPlaceAndSizeAndReportsTheNewOrigin)
{
    VsimSetup setup = {};
    setup.extending = 1;
    Start(setup);
    OpenCapturer();
    Frame frame = NextFrame();
    vsim::DisplayDevice &device = *sim.displays.Capture();
    ASSERT_TRUE(device.current.has_value());
    vsim::DisplayMode moved = *device.current;
    moved.x += 64;
    moved.y += 32;
    sim.displays.ChangeCurrent(device, moved);
    EnumWindows(TellOfChange, 0);
    frame = CaptureUntil([](const Frame &f) { return f.full; });
    ASSERT_TRUE(frame.full);
    EXPECT_TRUE(frame.sizeChanged) << "the origin moved";
    EXPECT_EQ(frame.image.origin.x, moved.x);
    EXPECT_EQ(frame.image.origin.y, moved.y);
    EXPECT_EQ(frame.image.size.width, 1024);
    ASSERT_TRUE(device.current.has_value());
    EXPECT_EQ(device.current->x, moved.x) << "the display stays where the user put it";
}

TEST_F(HostRepair, SettingsThatDidNotChangeCauseNoRepair)
{
    VsimSetup setup = {};
    Start(setup);
    OpenCapturer();
    NextFrame();
    // A notice without a change, as Windows sends for other reasons.
    vsim_change_mode(1024, 768, 32);
    for (int i = 0; i < 12; ++i) {
        Frame frame;
        ASSERT_TRUE(capturer.Capture(100, frame).Ok());
        EXPECT_FALSE(frame.full);
    }
    EXPECT_EQ(capturer.Stats().displayChanges, 0u);
}

TEST_F(HostRepair, ADriverThatDiesAndReturnsIsRepaired)
{
    for (int movie : {0, 1}) {
        SCOPED_TRACE(movie ? "full movie mode" : "blocks");
        VsimSetup setup = {};
        setup.source = VSIM_SOURCE_SCENE;
        Start(setup);
        vorlix::CaptureOptions options;
        options.movie = movie;
        OpenCapturer(options);
        NextFrame();
        vsim_set_driver_alive(0);
        Frame frame;
        vorlix::Result result = capturer.Capture(100, frame);
        EXPECT_TRUE(result.IsTemporary()) << result.message;
        EXPECT_EQ(result.reason, vorlix::Reason::DriverLost);
        result = capturer.Capture(100, frame);
        EXPECT_TRUE(result.IsTemporary()) << "still away: " << result.message;
        vsim_set_driver_alive(1);
        frame = NextFrame();
        ASSERT_NE(frame.kind, FrameKind::None);
        EXPECT_TRUE(frame.full);
        EXPECT_EQ(frame.kind, movie ? FrameKind::Movie : FrameKind::Changes);
        EXPECT_EQ(capturer.Stats().surfaceLost, 1u);
        EXPECT_EQ(capturer.Stats().repaired, 1u);
        frame = NextFrame();
        EXPECT_NE(frame.kind, FrameKind::None) << "capture goes on after the repair";
        capturer.Close();
    }
}

TEST_F(HostRepair, ADriverThatStaysDeadGivesThePermanentResult)
{
    VsimSetup setup = {};
    Start(setup);
    vorlix::CaptureOptions options;
    options.repairPatienceMs = 300;
    OpenCapturer(options);
    NextFrame();
    vsim_set_driver_alive(0);
    vorlix::Result result;
    DWORD start = GetTickCount();
    unsigned temporary = 0;
    while (GetTickCount() - start < 10000) {
        Frame frame;
        result = capturer.Capture(100, frame);
        if (!result.IsTemporary())
            break;
        ++temporary;
    }
    EXPECT_GE(temporary, 1u) << "a driver away for less than the patience is temporary";
    EXPECT_TRUE(result.IsPermanent()) << result.message;
    EXPECT_EQ(result.reason, vorlix::Reason::DriverLost);
    EXPECT_EQ(result.code, E_SURFACE_LOST);
    EXPECT_NE(result.message.find("could not be brought back within 300 ms"), std::string::npos) << result.message;
}

TEST_F(HostRepair, FullMovieModeGivesWholeFramesOfTheScene)
{
    VsimSetup setup = {};
    setup.source = VSIM_SOURCE_SCENE;
    setup.width = 320;
    setup.height = 240;
    Start(setup);
    vorlix::CaptureOptions options;
    options.movie = true;
    OpenCapturer(options);
    uint64_t counter = 0;
    std::vector<unsigned char> scene(320 * 240 * 3);
    for (int i = 0; i < 5; ++i) {
        vsim_advance(40);
        Frame frame = NextFrame();
        ASSERT_EQ(frame.kind, FrameKind::Movie);
        EXPECT_TRUE(frame.full);
        EXPECT_EQ(frame.counter, counter + 1);
        counter = frame.counter;
        ASSERT_EQ(frame.updated.size(), 1u);
        EXPECT_EQ(frame.updated[0].Width(), 320);
        EXPECT_EQ(frame.movie.status, 1u);
        EXPECT_EQ(frame.movie.frameInfo[1], 320u);
        ASSERT_NE(frame.movie.data, nullptr);
        ASSERT_NE(frame.image.pixels, nullptr) << "the simulator's frames read as 24-bit images";
        ASSERT_EQ(frame.image.size.width, 320);
        vsim_render_scene(frame.movie.frameInfo[4], 320, 240, 0, scene.data(), 320 * 3);
        for (int y = 0; y < 240; ++y)
            ASSERT_EQ(0, memcmp(frame.image.Row(y), &scene[y * 320 * 3], 320 * 3)) << "line " << y;
    }
}

TEST_F(HostRepair, AMovieModeTheDriverRefusesIsPermanent)
{
    VsimSetup setup = {};
    Start(setup);
    for (int n = 1; n <= 10; ++n)
        sim.driver.movieNameResults[n] = -2;
    vorlix::CaptureOptions options;
    options.movie = true;
    vorlix::Result result = capturer.Open(options);
    EXPECT_TRUE(result.IsPermanent());
    EXPECT_EQ(result.reason, vorlix::Reason::MovieRefused);
    EXPECT_FALSE(capturer.IsOpen());
}

// Server round trips the host library makes on its own (not Vorlix.dll's):
// under Wine each event set, reset or looked at costs more than a small
// change's whole refresh.
struct EventCalls {
    static LONG count;
    static BOOL(WINAPI *realSet)(HANDLE);
    static BOOL(WINAPI *realReset)(HANDLE);
    static DWORD(WINAPI *realWait)(HANDLE, DWORD);
    static BOOL WINAPI Set(HANDLE event) { return InterlockedIncrement(&count), realSet(event); }
    static BOOL WINAPI Reset(HANDLE event) { return InterlockedIncrement(&count), realReset(event); }
    static DWORD WINAPI Wait(HANDLE handle, DWORD timeout) { return InterlockedIncrement(&count), realWait(handle, timeout); }

    // Counts VorlixHost.dll's calls while it lives; an import the library
    // does not make counts nothing.
    EventCalls()
    {
        Bind("SetEvent", reinterpret_cast<void *>(Set), reinterpret_cast<void **>(&realSet));
        Bind("ResetEvent", reinterpret_cast<void *>(Reset), reinterpret_cast<void **>(&realReset));
        Bind("WaitForSingleObject", reinterpret_cast<void *>(Wait), reinterpret_cast<void **>(&realWait));
        count = 0;
    }
    ~EventCalls()
    {
        for (auto &bound : bound_)
            Put(bound.first, bound.second);
    }

private:
    void Bind(const char *name, void *counter, void **real)
    {
        void **slot = vsim::ImportSlot(GetModuleHandleA("VorlixHost.dll"), "KERNEL32.dll", name);
        if (slot == NULL)
            return;
        *real = *slot;
        bound_.push_back({slot, *slot});
        Put(slot, counter);
    }
    static void Put(void **slot, void *function)
    {
        DWORD old;
        VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
        *slot = function;
        VirtualProtect(slot, sizeof(*slot), old, &old);
    }
    std::vector<std::pair<void **, void *>> bound_;
};
LONG EventCalls::count = 0;
BOOL(WINAPI *EventCalls::realSet)(HANDLE) = nullptr;
BOOL(WINAPI *EventCalls::realReset)(HANDLE) = nullptr;
DWORD(WINAPI *EventCalls::realWait)(HANDLE, DWORD) = nullptr;

// Frames of a moving scene and captures of a still desktop alike: no call
// sets, resets or waits for an event of the library's own, with the
// display watched by a window or by polling.
TEST_F(HostRepair, CapturesMakeNoEventCallsOfTheirOwn)
{
    struct {
        const char *name;
        int source;
        DWORD timeout;
    } const cases[] = {{"a moving scene, a frame each", VSIM_SOURCE_SCENE, 100},
                       {"a still desktop, each capture waits out its time", VSIM_SOURCE_STATIC, 20},
                       {"a still desktop, time-out 0", VSIM_SOURCE_STATIC, 0}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        VsimSetup setup = {};
        setup.source = test.source;
        Start(setup);
        OpenCapturer();
        NextFrame();
        unsigned frames = 0;
        {
            EventCalls calls;
            for (int i = 0; i < 20; ++i) {
                Frame frame;
                vorlix::Result result = capturer.Capture(test.timeout, frame);
                ASSERT_TRUE(result.Ok()) << result.message;
                frames += frame.kind != FrameKind::None;
                vsim_advance(40);
            }
            EXPECT_EQ(EventCalls::count, 0) << "event calls made by 20 Captures";
        }
        EXPECT_EQ(frames, test.source == VSIM_SOURCE_SCENE ? 20u : 0u);
        capturer.Close();
    }
}

// ------------------------------------------------------------------ threads

struct Worker {
    vorlix::Capturer *capturer;
    DWORD timeout;
    vorlix::Result result;
    Frame frame;
    HANDLE started;
    static DWORD WINAPI Run(void *context)
    {
        Worker *worker = static_cast<Worker *>(context);
        SetEvent(worker->started);
        worker->result = worker->capturer->Capture(worker->timeout, worker->frame);
        return 0;
    }
};

class HostThreads : public HostRepair {
protected:
    HANDLE StartCapture(Worker &worker, DWORD timeout)
    {
        worker.capturer = &capturer;
        worker.timeout = timeout;
        worker.started = CreateEventA(NULL, TRUE, FALSE, NULL);
        HANDLE thread = CreateThread(NULL, 0, Worker::Run, &worker, 0, NULL);
        WaitForSingleObject(worker.started, 5000);
        CloseHandle(worker.started);
        Sleep(200); // well inside its wait
        return thread;
    }
    void SetUp() override
    {
        HostRepair::SetUp();
        VsimSetup setup = {};
        setup.realClock = 1; // the waiting thread waits in real time
        Start(setup);
        OpenCapturer();
        NextFrame();
    }
};

TEST_F(HostThreads, InterruptFromAnotherThreadEndsAWaitWithoutEnd)
{
    Worker worker;
    HANDLE thread = StartCapture(worker, INFINITE);
    capturer.Interrupt();
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "Capture(INFINITE) did not end after Interrupt";
    CloseHandle(thread);
    EXPECT_TRUE(worker.result.IsTemporary());
    EXPECT_EQ(worker.result.reason, vorlix::Reason::Interrupted);
    Frame frame;
    EXPECT_TRUE(capturer.Capture(0, frame).Ok()) << "an interrupt ends one Capture only";
}

// However an Interrupt falls against a Capture that waits without end
// (before it, as it starts, while it waits), it ends that Capture or the
// next one: none is lost, so no wait outlives its bound here.
TEST_F(HostThreads, NoInterruptIsLostWhereverItFalls)
{
    const DWORD delaysMs[] = {0, 0, 1, 2, 5, 20, 60};
    for (int before : {1, 0}) {
        for (DWORD delay : delaysMs) {
            SCOPED_TRACE(::testing::Message() << (before ? "Interrupt before the Capture starts" : "after")
                                              << ", " << delay << " ms");
            Worker worker;
            worker.capturer = &capturer;
            worker.timeout = INFINITE;
            worker.started = CreateEventA(NULL, TRUE, FALSE, NULL);
            if (before)
                capturer.Interrupt();
            HANDLE thread = CreateThread(NULL, 0, Worker::Run, &worker, 0, NULL);
            ASSERT_NE(thread, nullptr);
            if (!before) {
                WaitForSingleObject(worker.started, 5000);
                Sleep(delay);
                capturer.Interrupt();
            }
            DWORD ended = WaitForSingleObject(thread, 5000);
            if (ended != WAIT_OBJECT_0) {
                capturer.Interrupt(); // lost: end the thread before the fixture goes
                WaitForSingleObject(thread, 5000);
            }
            CloseHandle(thread);
            CloseHandle(worker.started);
            ASSERT_EQ(ended, WAIT_OBJECT_0) << "Capture(INFINITE) outlived 5 s after its Interrupt";
            EXPECT_EQ(worker.result.reason, vorlix::Reason::Interrupted);
        }
    }
    Frame frame;
    EXPECT_TRUE(capturer.Capture(0, frame).Ok()) << "every Interrupt was taken by one Capture";
}

TEST_F(HostThreads, OverlappingCallsAreRefusedWithoutEffect)
{
    Worker worker;
    HANDLE thread = StartCapture(worker, 3000);
    Frame frame;
    vorlix::Result result = capturer.Capture(0, frame);
    EXPECT_EQ(result.reason, vorlix::Reason::Busy);
    EXPECT_TRUE(result.IsPermanent());
    EXPECT_EQ(capturer.SetDrawPointer(true).reason, vorlix::Reason::Busy);
    EXPECT_EQ(capturer.Open(vorlix::CaptureOptions()).reason, vorlix::Reason::Busy);
    EXPECT_TRUE(capturer.IsOpen());
    capturer.Interrupt();
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(worker.result.reason, vorlix::Reason::Interrupted);
}

TEST_F(HostThreads, CloseFromAnotherThreadEndsTheCaptureFirst)
{
    Worker worker;
    HANDLE thread = StartCapture(worker, INFINITE);
    capturer.Close();
    EXPECT_FALSE(capturer.IsOpen());
    EXPECT_EQ(vsim_device_attached(), 0);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(worker.result.reason, vorlix::Reason::Interrupted);
}

TEST_F(HostThreads, OpenCaptureAndCloseMayRunOnDifferentThreadsInTurn)
{
    capturer.Close();
    VsimSetup setup = {};
    setup.shadow = 1;
    setup.realClock = 1;
    Start(setup);
    OpenCapturer();
    Worker worker;
    HANDLE thread = StartCapture(worker, 2000);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_TRUE(worker.result.Ok()) << worker.result.message;
    EXPECT_TRUE(worker.frame.full) << "the first frame came on the worker thread";
    capturer.Close();
}

} // namespace
