#include "host_test.h"

namespace vtest {

void HostTest::SetUp()
{
    SimTest::SetUp();
    vsim_attach(GetModuleHandleA(NULL));
    vsim_attach(GetModuleHandleA("VorlixHost.dll"));
}

void HostTest::TearDown()
{
    capturer.Close();
    EXPECT_EQ(0, vsim_device_attached()) << "closing the capturer left the device on the desktop";
    EXPECT_EQ(0, vsim_live_objects()) << "closing the capturer left library objects: " << sim.objects.Live().Describe();
    SimTest::TearDown();
}

void HostTest::Start(const VsimSetup &setup)
{
    ASSERT_EQ(0, vsim_setup(&setup));
}

void HostTest::OpenCapturer(vorlix::CaptureOptions options)
{
    vorlix::Result result = capturer.Open(options);
    ASSERT_TRUE(result.Ok()) << result.message;
}

vorlix::Frame HostTest::NextFrame(unsigned tries, DWORD timeout)
{
    vorlix::Frame frame;
    for (unsigned i = 0; i < tries; ++i) {
        vorlix::Result result = capturer.Capture(timeout, frame);
        EXPECT_TRUE(result.Ok()) << result.message;
        if (!result.Ok() || frame.kind != vorlix::FrameKind::None)
            break;
    }
    return frame;
}

bool Covered(const std::vector<vorlix::Rect> &rects, LONG x, LONG y)
{
    for (const vorlix::Rect &rect : rects)
        if (rect.Contains(x, y))
            return true;
    return false;
}

} // namespace vtest
