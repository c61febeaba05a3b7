// The base of the host library's tests: the simulator attached to
// Vorlix.dll, to VorlixHost.dll's own calls and to this program's, a fresh
// simulated system per test, and a Capturer on it.
#pragma once

#include "sim_test.h"
#include "vorlix_host.h"
#include "vsim.h"

namespace vtest {

class HostTest : public SimTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new simulated system as described; asserted to start.
    void Start(const VsimSetup &setup);
    // Opens capturer with options (the simulated device by default).
    void OpenCapturer(vorlix::CaptureOptions options = vorlix::CaptureOptions());
    // Captures until a frame comes, at most tries times; asserts success.
    vorlix::Frame NextFrame(unsigned tries = 20, DWORD timeout = 100);

    vorlix::Capturer capturer;
};

// The block (column, row) of an 8x8 grid is covered by some rectangle.
bool Covered(const std::vector<vorlix::Rect> &rects, LONG x, LONG y);

} // namespace vtest
