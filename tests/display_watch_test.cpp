// The display watch of docs/host-guide.md, compiled as the guide shows it: a
// hidden top-level window on a thread of its own hears the system's
// WM_DISPLAYCHANGE broadcast, and the repair that the host then makes
// follows the new mode. The broadcast needs a desktop that shows windows,
// so tools/test.sh runs the desktop case under xvfb-run
// (ctest -R display_watch_test_desktop).
#include "sim_test.h"

extern "C" {
BOOL StartDisplayWatch(void);
BOOL TakeDisplayChange(void);
void StopDisplayWatch(void);
}

namespace {

bool HasDesktop()
{
    char display[256];
    return GetEnvironmentVariableA("DISPLAY", display, sizeof(display)) != 0;
}

// What the system does after a change of the display settings.
void BroadcastDisplayChange(DWORD bits, WORD width, WORD height)
{
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_DISPLAYCHANGE, bits, MAKELPARAM(width, height), SMTO_ABORTIFHUNG, 5000,
                        &answer);
}

class DisplayWatchTest : public vtest::SimTest {};

TEST_F(DisplayWatchTest, BroadcastReachesTheHiddenWindowOnceAndRepairFollowsTheNewMode)
{
    if (!HasDesktop())
        GTEST_SKIP() << "no X display, so Wine makes no windows; run under xvfb-run";
    vsim::DisplayDevice &mirror = AddMirror();
    vtest::Instance handle(VorlixInitialize2(mirror.description.c_str(), 0xFFFFFFFF, 0));
    ASSERT_NE((VorlixHandle)NULL, handle);
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));

    ASSERT_TRUE(StartDisplayWatch()) << "no window for the watch";
    EXPECT_FALSE(TakeDisplayChange()) << "a change reported before any";
    sim.displays.ChangeCurrent(sim.displays.Primary(), vsim::DisplayMode{800, 600, 16, 0, 0});
    sim.displays.changes.clear();
    BroadcastDisplayChange(16, 800, 600);
    EXPECT_TRUE(TakeDisplayChange()) << "the broadcast did not reach the hidden window";
    EXPECT_FALSE(TakeDisplayChange()) << "one change reported twice";

    EXPECT_EQ(S_OK, VorlixRepair(handle));
    bool reattached = false;
    for (const vsim::SettingsChange &change : sim.displays.changes)
        reattached = reattached || (change.ex && change.device == Capture().name && change.mode.dmPelsWidth == 800 &&
                                    change.mode.dmPelsHeight == 600 && change.mode.dmBitsPerPel == 16);
    EXPECT_TRUE(reattached) << "the repair did not give the mirror the desktop's new mode";
    EXPECT_EQ(1, VorlixIsEnable(handle));

    StopDisplayWatch();
    BroadcastDisplayChange(32, 1024, 768);
    EXPECT_FALSE(TakeDisplayChange()) << "the watch heard a change after it stopped";
    handle.Close();
}

// Why the guide's window is top-level: the system's broadcast passes a
// message-only window by.
LONG messageOnlyChanges = 0;
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DISPLAYCHANGE)
        ++messageOnlyChanges;
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(DisplayWatchTest, MessageOnlyWindowHearsNoBroadcast)
{
    if (!HasDesktop())
        GTEST_SKIP() << "no X display, so Wine makes no windows; run under xvfb-run";
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = CountingProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "MessageOnlyWatch";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "MessageOnlyWatch", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, windowClass.hInstance,
                                  NULL);
    ASSERT_NE((HWND)NULL, window);
    BroadcastDisplayChange(16, 800, 600);
    EXPECT_EQ(0, messageOnlyChanges) << "a message-only window heard the broadcast";
    SendMessageA(window, WM_DISPLAYCHANGE, 16, MAKELPARAM(800, 600));
    EXPECT_EQ(1, messageOnlyChanges) << "the window does not count a message sent to it";
    DestroyWindow(window);
}

TEST_F(DisplayWatchTest, WithoutADesktopTheWatchDoesNotStart)
{
    if (HasDesktop())
        GTEST_SKIP() << "this case needs a process without a desktop that shows windows";
    EXPECT_FALSE(StartDisplayWatch()) << "a watch without a window never hears a change";
    StopDisplayWatch(); // nothing to stop: returns at once
}

} // namespace
