// The hand-over of frames from the capture loop to the network loop: the
// network loop's snapshot is the newest frame, with every change since the
// one it had, and a frame is let go as soon as a newer one is taken, so a
// capturer's small pool of images never runs dry behind a slow network loop.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <memory>
#include <vector>

#include "shared_desktop.h"

using namespace rfb;

namespace {

class SharedDesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    }
    void TearDown() override { WSACleanup(); }

    // A frame of one colour whose holder tells when it is let go.
    Image Frame(uint32_t colour, std::weak_ptr<const void> &watch)
    {
        auto pixels = std::make_shared<std::vector<uint32_t>>(64 * 48, colour);
        watch = pixels;
        return Image::View(pixels->data(), 64, 48, 64, pixels);
    }

    bool Take(SharedDesktop &desktop)
    {
        CursorShape cursor;
        bool cursorChanged = false;
        return desktop.Take(events, cursor, cursorChanged);
    }

    std::vector<DesktopEvent> events;
};

} // namespace

TEST_F(SharedDesktopTest, TheSnapshotIsTheNewestFrameWithEveryChangeSinceTheLastTake)
{
    SharedDesktop desktop;
    std::weak_ptr<const void> first, second, third;
    desktop.PublishResize(Frame(0x000001, first));
    ASSERT_TRUE(Take(desktop));
    desktop.Publish(Frame(0x000002, second), Region(Rect(0, 0, 8, 8)), {});
    Move move;
    move.dest = Rect(16, 16, 32, 32);
    move.dx = 8;
    desktop.Publish(Frame(0x000003, third), Region(Rect(40, 40, 48, 48)), {move});
    ASSERT_TRUE(Take(desktop));

    EXPECT_EQ(0x000003u, desktop.Snapshot().At(0, 0));
    Region changed;
    bool moved = false;
    for (const DesktopEvent &e : events) {
        changed.Add(e.changed);
        moved = moved || (e.moved && e.move.dest == move.dest && e.move.dx == 8);
    }
    EXPECT_TRUE(moved) << "the move reaches the network loop";
    Region expected(Rect(0, 0, 8, 8));
    expected.Add(Rect(40, 40, 48, 48));
    expected.Add(move.dest);
    Region missing = expected;
    missing.Subtract(changed);
    EXPECT_TRUE(missing.Empty()) << "every change since the last take";
    EXPECT_EQ(expected.Area(), changed.Area()) << "and no more";
    EXPECT_FALSE(Take(desktop)) << "nothing new";
}

TEST_F(SharedDesktopTest, AFrameIsLetGoOnceANewerOneIsTaken)
{
    SharedDesktop desktop;
    std::weak_ptr<const void> first, second, third;
    desktop.PublishResize(Frame(0x000001, first));
    ASSERT_TRUE(Take(desktop));
    EXPECT_FALSE(first.expired()) << "the snapshot holds its frame";

    // Published but not taken: the capture loop's newest and the network
    // loop's snapshot are held, one frame skipped over is not.
    desktop.Publish(Frame(0x000002, second), Region(Rect(0, 0, 8, 8)), {});
    desktop.Publish(Frame(0x000003, third), Region(Rect(8, 0, 16, 8)), {});
    EXPECT_TRUE(second.expired()) << "a frame replaced before it was taken";
    EXPECT_FALSE(first.expired());

    ASSERT_TRUE(Take(desktop));
    EXPECT_TRUE(first.expired()) << "the older snapshot, once the newer is taken";
    EXPECT_FALSE(third.expired());
}

// The network loop is woken by an event, set only while it said it would
// wait: a change while it is busy costs the capture loop no system call,
// and a change it has not taken yet keeps it from waiting at all.
TEST_F(SharedDesktopTest, TheWakeEventIsSetOnlyForANetworkLoopThatWaits)
{
    SharedDesktop desktop;
    std::weak_ptr<const void> watch;
    desktop.PublishResize(Frame(0x000001, watch));
    EXPECT_FALSE(desktop.WillWait()) << "a frame not taken yet, and the loop would wait";
    ASSERT_TRUE(Take(desktop));

    ASSERT_TRUE(desktop.WillWait());
    desktop.Publish(Frame(0x000002, watch), Region(Rect(0, 0, 8, 8)), {});
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(desktop.WakeEvent(), 0)) << "a waiting loop was not woken";
    desktop.Woke();
    ASSERT_TRUE(Take(desktop));

    desktop.Publish(Frame(0x000003, watch), Region(Rect(0, 0, 8, 8)), {});
    desktop.PublishCursor(CursorShape());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(desktop.WakeEvent(), 0)) << "woken while it was not waiting";
    ASSERT_TRUE(Take(desktop));

    // From the capture loop's thread, while this one waits.
    ASSERT_TRUE(desktop.WillWait());
    struct Publisher {
        SharedDesktop *desktop;
        Image frame;
        static DWORD WINAPI Run(void *p)
        {
            auto *self = static_cast<Publisher *>(p);
            Sleep(20);
            self->desktop->Publish(self->frame, Region(Rect(0, 0, 8, 8)), {});
            return 0;
        }
    } publisher{&desktop, Frame(0x000004, watch)};
    HANDLE thread = CreateThread(NULL, 0, Publisher::Run, &publisher, 0, NULL);
    ASSERT_NE(static_cast<HANDLE>(NULL), thread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(desktop.WakeEvent(), 10000));
    desktop.Woke();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_TRUE(Take(desktop));
    EXPECT_EQ(0x000004u, desktop.Snapshot().At(0, 0));
}
