// The C interface at its edges: arguments it refuses and why, records too
// small, messages cut to the caller's buffer, and the results that say what
// a Capture means for the frames held (Interrupted, a Permanent that stays).
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "host_test.h"

namespace {

using vorlix::Frame;
using vorlix::FrameKind;

class HostCApi : public vtest::HostTest {};

VorlixHostResult ResultWith(char *buffer, UINT32 capacity)
{
    VorlixHostResult result;
    memset(&result, 0, sizeof(result));
    result.size = sizeof(result);
    result.message = buffer;
    result.messageCapacity = capacity;
    return result;
}

TEST_F(HostCApi, ArgumentsItRefusesAreBadArgumentsThatSaySo)
{
    VorlixHostCapturer *open = NULL;
    ASSERT_EQ(VorlixHostCreate(&open, NULL), VORLIX_HOST_SUCCESS);
    VorlixHostOptions options;
    VorlixHostDefaultOptions(&options, sizeof(options));
    VorlixHostOptions badFormat = options, oneFrame = options, manyFrames = options, small = options;
    badFormat.format = 3;
    oneFrame.frames = 1;
    manyFrames.frames = VORLIX_HOST_MAX_FRAMES + 1;
    small.size = sizeof(small) - 4;
    VorlixHostFrame *frame = NULL;
    BYTE pixels[64];
    RECT rect = {0, 0, 8, 8};
    UINT32 count = 0;
    struct {
        const char *name;
        INT32 (*call)(VorlixHostCapturer *, const VorlixHostOptions *, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
                      VorlixHostResult *);
        const VorlixHostOptions *options;
    } const cases[] = {
        {"Create without a place for the capturer",
         [](VorlixHostCapturer *, const VorlixHostOptions *, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostCreate(NULL, r); },
         NULL},
        {"Open without options",
         [](VorlixHostCapturer *c, const VorlixHostOptions *, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostOpen(c, NULL, r); },
         NULL},
        {"Open with an unknown format",
         [](VorlixHostCapturer *c, const VorlixHostOptions *o, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostOpen(c, o, r); },
         &badFormat},
        {"Open with a pool of one",
         [](VorlixHostCapturer *c, const VorlixHostOptions *o, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostOpen(c, o, r); },
         &oneFrame},
        {"Open with a pool above the most",
         [](VorlixHostCapturer *c, const VorlixHostOptions *o, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostOpen(c, o, r); },
         &manyFrames},
        {"Open with options of an unknown smaller size",
         [](VorlixHostCapturer *c, const VorlixHostOptions *o, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostOpen(c, o, r); },
         &small},
        {"Capture without a place for the frame",
         [](VorlixHostCapturer *c, const VorlixHostOptions *, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostCapture(c, 0, NULL, r); },
         NULL},
        {"Capture without a capturer",
         [](VorlixHostCapturer *, const VorlixHostOptions *, VorlixHostFrame **f, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostCapture(NULL, 0, f, r); },
         NULL},
        {"Invalidate without a rectangle",
         [](VorlixHostCapturer *c, const VorlixHostOptions *, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostInvalidate(c, NULL, r); },
         NULL},
        {"ListDevices without a count",
         [](VorlixHostCapturer *, const VorlixHostOptions *, VorlixHostFrame **, BYTE *, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostListDevices(VORLIX_HOST_ALL_DEVICES, NULL, 0, NULL, r); },
         NULL},
        {"ListDevices with room but no array",
         [](VorlixHostCapturer *, const VorlixHostOptions *, VorlixHostFrame **, BYTE *, UINT32 *n, RECT *,
            VorlixHostResult *r) { return VorlixHostListDevices(VORLIX_HOST_ALL_DEVICES, NULL, 2, n, r); },
         NULL},
        {"DrawPointer without a frame",
         [](VorlixHostCapturer *, const VorlixHostOptions *, VorlixHostFrame **, BYTE *p, UINT32 *, RECT *,
            VorlixHostResult *r) { return VorlixHostDrawPointer(NULL, p, 12, 4, 4, VORLIX_HOST_RGB24, 0, 0, r); },
         NULL},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        char text[256];
        VorlixHostResult result = ResultWith(text, sizeof(text));
        EXPECT_EQ(test.call(open, test.options, &frame, pixels, &count, &rect, &result), VORLIX_HOST_PERMANENT);
        EXPECT_EQ(result.status, VORLIX_HOST_PERMANENT);
        EXPECT_EQ(result.reason, VORLIX_HOST_REASON_BAD_ARGUMENT);
        EXPECT_EQ(result.code, E_INVALIDARG);
        EXPECT_GT(strlen(text), 10u);
        EXPECT_EQ(result.messageLength, strlen(text));
        EXPECT_EQ(frame, nullptr);
    }
    EXPECT_EQ(VorlixHostIsOpen(open), 0) << "a refused Open opened";
    VorlixHostRelease(NULL);
    VorlixHostAddRef(NULL);
    VorlixHostInterrupt(NULL);
    VorlixHostClose(NULL);
    VorlixHostDestroy(open);
    VorlixHostDestroy(NULL);
}

TEST_F(HostCApi, MessagesAreCutToTheCallersBufferAndSayTheirWholeLength)
{
    VorlixHostCapturer *capturer = NULL;
    ASSERT_EQ(VorlixHostCreate(&capturer, NULL), VORLIX_HOST_SUCCESS);
    VorlixHostFrame *frame = NULL;
    // Not open: a message of some length, read through buffers of each size.
    char whole[512];
    VorlixHostResult full = ResultWith(whole, sizeof(whole));
    ASSERT_EQ(VorlixHostCapture(capturer, 0, &frame, &full), VORLIX_HOST_PERMANENT);
    EXPECT_EQ(full.reason, VORLIX_HOST_REASON_NOT_OPEN);
    ASSERT_EQ(full.messageLength, strlen(whole));
    ASSERT_GT(full.messageLength, 8u);
    for (UINT32 capacity : {0u, 1u, 2u, 8u}) {
        SCOPED_TRACE(capacity);
        char cut[16];
        memset(cut, 'x', sizeof(cut));
        VorlixHostResult result = ResultWith(capacity == 0 ? NULL : cut, capacity);
        VorlixHostCapture(capturer, 0, &frame, &result);
        EXPECT_EQ(result.messageLength, full.messageLength) << "the whole length, whatever the buffer";
        if (capacity > 0) {
            EXPECT_EQ(strlen(cut), capacity - 1);
            EXPECT_EQ(0, strncmp(cut, whole, capacity - 1));
        }
        EXPECT_EQ(cut[capacity], 'x') << "written past the buffer";
    }
    // A result record of an unknown smaller size is not written.
    VorlixHostResult small = ResultWith(whole, sizeof(whole));
    small.size = sizeof(small) - 4;
    small.reason = -7;
    EXPECT_EQ(VorlixHostCapture(capturer, 0, &frame, &small), VORLIX_HOST_PERMANENT);
    EXPECT_EQ(small.reason, -7);

    char text[64];
    EXPECT_EQ(VorlixHostDescribeResult(E_INVALIDARG, text, sizeof(text)), strlen("0x80070057 (E_INVALIDARG)"));
    EXPECT_STREQ(text, "0x80070057 (E_INVALIDARG)");
    VorlixHostDestroy(capturer);
}

TEST_F(HostCApi, AnInterruptedCaptureLeavesTheFrameHeldAsItWas)
{
    Start(VsimSetup{});
    OpenCapturer();
    Frame frame = NextFrame();
    ASSERT_EQ(frame.kind, FrameKind::Changes);
    const BYTE *pixels = frame.image.pixels;
    uint64_t counter = frame.counter;
    capturer.Interrupt();
    vorlix::Result result = capturer.Capture(100, frame);
    EXPECT_EQ(result.reason, vorlix::Reason::Interrupted);
    EXPECT_TRUE(result.IsTemporary());
    EXPECT_NE(result.message.find("stay valid"), std::string::npos) << result.message;
    EXPECT_EQ(frame.kind, FrameKind::Changes) << "the frame was reset";
    EXPECT_EQ(frame.counter, counter);
    EXPECT_EQ(frame.image.pixels, pixels);
    EXPECT_NE(frame.Handle(), nullptr);
}

TEST_F(HostCApi, APermanentResultStaysUntilCloseAndOpen)
{
    Start(VsimSetup{});
    vorlix::CaptureOptions options;
    options.repairPatienceMs = 200;
    OpenCapturer(options);
    NextFrame();
    vsim_set_driver_alive(0);
    vorlix::Result result;
    Frame frame;
    for (int i = 0; i < 100 && !result.IsPermanent(); ++i) {
        vsim_draw(i, 0, 8, 8, 0x101010 * (i % 8));
        result = capturer.Capture(50, frame);
        Sleep(10);
    }
    ASSERT_TRUE(result.IsPermanent()) << result.message;
    EXPECT_EQ(result.reason, vorlix::Reason::DriverLost);
    vsim_set_driver_alive(1);
    vsim_draw(100, 100, 8, 8, 0xFFFFFF);
    for (int i = 0; i < 3; ++i) {
        vorlix::Result again = capturer.Capture(50, frame);
        EXPECT_TRUE(again.IsPermanent()) << "Capture " << i << " after the Permanent result: " << again.message;
        EXPECT_EQ(again.reason, vorlix::Reason::DriverLost);
    }
    capturer.Close();
    OpenCapturer(options);
    EXPECT_EQ(NextFrame().kind, FrameKind::Changes) << "a new Open starts afresh";
}

} // namespace
