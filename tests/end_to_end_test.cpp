// A host's capture loop on each kind of device: the desktop changes in known
// places, the host asks what changed and reads the marked blocks through the
// surface's address, and sees exactly those blocks, with exactly the
// screen's pixels there in red-green-blue order and the pointer where asked.
#include "tracking_fixture.h"

using vtest::Blocks;
using vtest::BlocksUnder;
using vtest::Describe;
using vtest::DrawnPointer;

namespace {

const DWORD TOOLTIP_THREAD = 0x7170;

struct Turn {
    HRESULT result;
    UINT32 dirty;
    Blocks marked;
};

class EndToEndTest : public vtest::TrackingTest {
protected:
    // One turn of the host's loop, as a host writes it: what changed, then
    // the pixels, through nothing but the exports.
    Turn HostTurn(DWORD timeout)
    {
        DirtyInfo dirty = {};
        Turn turn;
        turn.result = VorlixGetDirtyInfo(handle, &dirty, timeout);
        turn.dirty = dirty.dirty;
        EXPECT_EQ(S_OK, VorlixGetSurfaceInfo(handle, &surface));
        if (dirty.dirty) {
            for (const vtest::Block &block : vtest::MarkedIn(dirty.map, surface.mapPitch, surface.blockRows))
                if (block.first < surface.blockColumns)
                    turn.marked.insert(block);
        }
        return turn;
    }

    // The host's view after a turn: the blocks it was told of, and in them
    // the screen with the pointer drawn where expected.
    void ExpectHostSees(const Turn &turn, const Blocks &blocks, const DrawnPointer *pointer, const char *scene)
    {
        EXPECT_EQ(S_OK, turn.result) << scene;
        EXPECT_EQ(1u, turn.dirty) << scene;
        EXPECT_EQ(Describe(blocks), Describe(turn.marked)) << scene;
        EXPECT_EQ("", ImageDiff(turn.marked, pointer)) << scene;
    }

    static Blocks Union(Blocks a, const Blocks &b)
    {
        a.insert(b.begin(), b.end());
        return a;
    }

    RECT ToImage(RECT desktop) const
    {
        OffsetRect(&desktop, -origin.x, -origin.y);
        return desktop;
    }
};

TEST_F(EndToEndTest, HostLoopOnAMirroringDeviceReadsTheDriversImage)
{
    sim.driver.reply.waitDirtyEvent = true;
    sim.pointer.position = POINT{900, 700};
    EnableMirror(1024, 768);
    EXPECT_EQ(1u, sim.driver.cursorFlag) << "the driver is asked to show the pointer";
    ASSERT_EQ(sim.driver.Image(), surface.pixels) << "the host reads the driver's image itself";

    // The user types into two places, 30 ms into the host's wait.
    const RECT text = {100, 100, 260, 116}, caret = {500, 300, 502, 340};
    sim.clock.At(sim.clock.now + 30, [&] {
        Paint(text, 3);
        Paint(caret, 4);
    });
    ExpectHostSees(HostTurn(100), BlocksUnder({text, caret}), nullptr, "typing");

    Turn quiet = HostTurn(50);
    EXPECT_EQ(S_OK, quiet.result);
    EXPECT_EQ(0u, quiet.dirty) << "nothing changed";

    // A tooltip of a thread the host leaves out appears under the pointer: the
    // host sees the desktop under it, with the pointer drawn in.
    ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, TOOLTIP_THREAD));
    sim.pointer.position = POINT{610, 410};
    const RECT tooltip = {600, 400, 680, 430};
    HWND window = sim.windows.Add(TOOLTIP_THREAD, tooltip);
    sim.windows.Find(window)->content = RGB(255, 255, 225);
    sim.driver.ScreenDrawn(tooltip);
    DrawnPointer arrow = {{609, 408}};
    ExpectHostSees(HostTurn(100), BlocksUnder({tooltip}), &arrow, "tooltip appears");

    // It moves to the right; the pointer stays.
    sim.windows.Find(window)->rect = RECT{700, 400, 780, 430};
    sim.driver.ScreenDrawn(tooltip);
    sim.driver.ScreenDrawn(RECT{700, 400, 780, 430});
    ExpectHostSees(HostTurn(100), BlocksUnder({tooltip, RECT{700, 400, 780, 430}}), &arrow, "tooltip moves");
}

TEST_F(EndToEndTest, HostLoopOnAnExtendingDeviceReadsTheShadowImage)
{
    sim.pointer.position = POINT{1500, 300}; // hot spot (1, 2)
    EnableShadow(1024, 768, POINT{1024, 0});
    ASSERT_EQ(1024, surface.originX);

    // The host starts with the whole picture.
    const RECT whole = {0, 0, 1024, 768};
    ASSERT_EQ(S_OK, VorlixSetDirtyRect(handle, &whole));
    DrawnPointer arrow = {{475, 298}};
    ExpectHostSees(HostTurn(100), BlocksUnder({whole}), &arrow, "the first picture");
    const RECT firstPointer = {475, 298, 507, 330};

    // A window title is redrawn while the pointer moves on.
    const RECT title = {1100, 50, 1300, 70};
    Paint(title, 5);
    sim.pointer.MoveTo(1800, 600);
    const RECT secondPointer = {775, 598, 807, 630};
    arrow = DrawnPointer{{775, 598}};
    ExpectHostSees(HostTurn(100), BlocksUnder({ToImage(title), firstPointer, secondPointer}), &arrow,
                   "title and pointer");

    // Drawing on the primary display is nothing to this device's host.
    Paint(RECT{10, 10, 300, 200}, 6);
    Turn quiet = HostTurn(50);
    EXPECT_EQ(S_OK, quiet.result);
    EXPECT_EQ(0u, quiet.dirty) << "a change on another display";

    // The host stops asking for the pointer: its last place is read again
    // without it.
    ASSERT_EQ(S_OK, VorlixCursor(handle, FALSE));
    const RECT status = {1030, 740, 1400, 768};
    Paint(status, 7);
    ExpectHostSees(HostTurn(100), Union(BlocksUnder({ToImage(status)}), BlocksUnder({secondPointer})), nullptr,
                   "pointer off");
}

} // namespace
