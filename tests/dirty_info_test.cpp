// The host's question "what changed?": the wait on the driver's event, the
// poll loop's pauses and strict time-out on the simulated clock, what the
// host's record gets, and the failure rule of the poll.
#include "tracking_fixture.h"

using vtest::Describe;

namespace {

const int ESC_POLL_DIRTY = 0x10003;
const int ESC_PING = 0x10014;
const DWORD OVERLAY_THREAD = 0x5150;
BYTE *const HOSTS_MAP = reinterpret_cast<BYTE *>(0x12345678);

std::string DescribeSleeps(const std::vector<DWORD> &sleeps)
{
    std::string text;
    for (size_t i = 0; i < sleeps.size();) {
        size_t run = i;
        while (run < sleeps.size() && sleeps[run] == sleeps[i])
            ++run;
        text += std::to_string(run - i) + "x" + std::to_string(sleeps[i]) + "ms ";
        i = run;
    }
    return text.empty() ? "none" : text.substr(0, text.size() - 1);
}

class DirtyInfoTest : public vtest::TrackingTest {
protected:
    // A mirroring device read directly: no refresh runs after a poll.
    void SetUp() override
    {
        TrackingTest::SetUp();
        EnableMirror(1024, 768);
        Reset();
    }

    void Reset()
    {
        sim.clock.sleeps.clear();
        sim.clock.waits.clear();
        sim.clock.timeReads = 0;
        sim.driver.log.clear();
        info.dirty = 7;
        info.map = HOSTS_MAP;
    }

    int Polls() const { return sim.driver.Count(ESC_POLL_DIRTY); }
};

TEST_F(DirtyInfoTest, TimeoutZeroPollsOnceWithoutPausing)
{
    ASSERT_EQ(S_OK, Poll(0));
    EXPECT_EQ(1, Polls());
    EXPECT_EQ("none", DescribeSleeps(sim.clock.sleeps));
    EXPECT_EQ(0, sim.clock.timeReads) << "no clock is needed for a single poll";
    EXPECT_EQ(0u, info.dirty);
    EXPECT_EQ(HOSTS_MAP, info.map) << "map is written only for a change";
}

// The clock starts at the first empty poll and is tested from the second on;
// an elapsed time equal to the time-out still polls again.
TEST_F(DirtyInfoTest, PausesZeroThenOneThenFiveMillisecondsUntilStrictlyPastTheTimeout)
{
    const struct {
        DWORD start, timeout;
        const char *sleeps;
        int polls;
    } cases[] = {
        {1000, 1, "5x0ms 2x1ms", 8},
        {1000, 24, "5x0ms 25x1ms", 31},
        {1000, 25, "5x0ms 25x1ms 1x5ms", 32},
        {1000, 100, "5x0ms 25x1ms 16x5ms", 47},
        {0xFFFFFFF0, 100, "5x0ms 25x1ms 16x5ms", 47}, // timeGetTime wraps meanwhile
    };
    for (const auto &test : cases) {
        Reset();
        sim.clock.now = test.start;
        ASSERT_EQ(S_OK, Poll(test.timeout));
        EXPECT_EQ(test.sleeps, DescribeSleeps(sim.clock.sleeps)) << "time-out " << test.timeout;
        EXPECT_EQ(test.polls, Polls()) << "time-out " << test.timeout;
        EXPECT_EQ(0u, info.dirty);
        EXPECT_EQ(HOSTS_MAP, info.map);
    }
}

TEST_F(DirtyInfoTest, InfiniteTimeoutPollsUntilAChange)
{
    sim.clock.At(sim.clock.now + 12345, [this] { sim.driver.MarkBlock(3, 2); });
    ASSERT_EQ(S_OK, Poll(0xFFFFFFFF));
    EXPECT_EQ(1u, info.dirty);
    EXPECT_EQ(sim.driver.BlockMap(), info.map);
    EXPECT_EQ("(3,2)", Describe(Marked()));
    EXPECT_GE(sim.clock.now, 1000u + 12345u);
    EXPECT_EQ(5u, sim.clock.sleeps.back());
}

TEST_F(DirtyInfoTest, APointerChangeAloneIsAChange)
{
    sim.driver.PointerChanged();
    ASSERT_EQ(S_OK, Poll(100));
    EXPECT_EQ(1u, info.dirty);
    EXPECT_EQ(sim.driver.BlockMap(), info.map);
    EXPECT_EQ(1, Polls());
}

TEST_F(DirtyInfoTest, WaitsOnTheDriversEventThenPollsExactlyOnce)
{
    sim.driver.reply.waitDirtyEvent = true;
    EnableMirror(1024, 768);
    const struct {
        const char *name;
        DWORD timeout;
        DWORD changeAfter; // 0: no change
        DWORD waitResult;
        UINT32 dirty;
    } cases[] = {
        {"nothing happens", 50, 0, WAIT_TIMEOUT, 0},
        {"a change 20 ms in", 50, 20, WAIT_OBJECT_0, 1},
        {"a change after the wait", 50, 80, WAIT_TIMEOUT, 0},
        {"no time-out, a change 3 s in", 0xFFFFFFFF, 3000, WAIT_OBJECT_0, 1},
        {"time-out 0", 0, 0, WAIT_TIMEOUT, 0},
    };
    for (const auto &test : cases) {
        Reset();
        const DWORD start = sim.clock.now;
        if (test.changeAfter)
            sim.clock.At(start + test.changeAfter, [this] { sim.driver.MarkBlock(9, 9); });
        ASSERT_EQ(S_OK, Poll(test.timeout)) << test.name;
        ASSERT_EQ(1u, sim.clock.waits.size()) << test.name;
        EXPECT_EQ(sim.driver.dirtyEvent, sim.clock.waits[0].handle) << test.name;
        EXPECT_EQ(test.timeout, sim.clock.waits[0].timeout) << test.name;
        EXPECT_EQ(test.waitResult, sim.clock.waits[0].result) << test.name;
        EXPECT_EQ(1, Polls()) << test.name << ": exactly one poll after the wait";
        EXPECT_EQ("none", DescribeSleeps(sim.clock.sleeps)) << test.name;
        EXPECT_EQ(test.dirty, info.dirty) << test.name;
        if (test.changeAfter > test.timeout) {
            // The change the wait missed is there for the next call.
            sim.clock.Advance(test.changeAfter);
            ASSERT_EQ(S_OK, Poll(0));
            EXPECT_EQ(1u, info.dirty) << test.name;
        }
    }
}

TEST_F(DirtyInfoTest, FailedPollFollowsTheFailureRuleAndLeavesTheRecord)
{
    const struct {
        int result;
        bool alive;
        HRESULT expected;
    } cases[] = {
        {0, true, E_FAIL},
        {-1, true, E_FAIL},
        {0, false, E_SURFACE_LOST},
        {-5, false, E_SURFACE_LOST},
    };
    for (const auto &test : cases) {
        Reset();
        sim.driver.MarkBlock(1, 1);
        sim.driver.results[ESC_POLL_DIRTY] = test.result;
        sim.driver.pingAnswers = test.alive;
        EXPECT_EQ(test.expected, Poll(100)) << "poll result " << test.result << ", driver alive " << test.alive;
        EXPECT_EQ(7u, info.dirty);
        EXPECT_EQ(HOSTS_MAP, info.map);
        EXPECT_EQ(1, Polls()) << "nothing is retried";
        EXPECT_EQ(1, sim.driver.Count(ESC_PING));
        EXPECT_EQ("none", DescribeSleeps(sim.clock.sleeps));
    }
}

TEST_F(DirtyInfoTest, ChecksTheSurfaceBeforeTheRecord)
{
    EXPECT_EQ(E_INVALIDARG, VorlixGetDirtyInfo(handle, NULL, 0));
    EXPECT_EQ(E_HANDLE, VorlixGetDirtyInfo(NULL, &info, 0));
    ASSERT_EQ(S_OK, VorlixDisableSurface(handle));
    Reset();
    EXPECT_EQ(E_FAIL, VorlixGetDirtyInfo(handle, NULL, 0));
    EXPECT_EQ(E_FAIL, Poll(0));
    EXPECT_EQ(7u, info.dirty);
    EXPECT_EQ(0, Polls());
}

// A poll without a change leaves the overlay alone, and with it the first
// pass's comparing.
TEST_F(DirtyInfoTest, OverlayWaitsForAChangeAndKeepsItsComparePass)
{
    EnableMirror(1024, 768);
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, OVERLAY_THREAD));
    sim.windows.Add(OVERLAY_THREAD, RECT{64, 64, 96, 96});
    ImagePixel(70, 70)[0] ^= 0x80; // the image differs from the screen under the window
    sim.screen.copies.clear();
    ASSERT_EQ(S_OK, Poll(20));
    EXPECT_EQ(0u, info.dirty);
    EXPECT_TRUE(sim.screen.copies.empty()) << "nothing is captured without a change";

    sim.driver.MarkBlock(100, 90);
    ASSERT_EQ(S_OK, Poll(20));
    EXPECT_EQ(1u, sim.screen.copies.size());
    EXPECT_EQ("(8,8) (100,90)", Describe(Marked())) << "the pass after the empty one must still compare";
    EXPECT_EQ("", ImageDiff(RECT{64, 64, 96, 96}));
}

} // namespace
