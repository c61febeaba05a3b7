// Repair: bringing the surface back in line with the device after the
// display changed or the driver stopped answering.
#include <string>
#include <vector>

#include "sim_test.h"

namespace {

const int ESC_SURFACE_OPEN = 0x10001;
const int ESC_SURFACE_CLOSE = 0x10002;
const int ESC_SET_CURSOR = 0x10004;
const int ESC_PING = 0x10014;

using vsim::DisplayMode;
using vtest::ReadDword;

// Observes the device's attaches and detaches as the system sees them: a
// stored settings change of the capture device. On a mirror the driver's
// "Attach.ToDesktop" value says which it is, on a virtual display the size.
class RepairTest : public vtest::SimTest {
public:
    using SimTest::Capture;

    // The capture device's (or the first display's) current settings with
    // one thing changed, as the user would change them.
    void ChangeCapture(void (*change)(DisplayMode &))
    {
        DisplayMode mode = *Capture().current;
        change(mode);
        sim.displays.ChangeCurrent(Capture(), mode);
    }
    void ChangePrimary(void (*change)(DisplayMode &))
    {
        DisplayMode mode = *sim.displays.Primary().current;
        change(mode);
        sim.displays.ChangeCurrent(sim.displays.Primary(), mode);
    }

    bool failAttach = false; // the system refuses to attach the device

protected:
    void SetUp() override
    {
        SimTest::SetUp();
        failAttach = false;
        sim.displays.changeResult = [this](const vsim::SettingsChange &change) -> LONG {
            if (!(change.flags & CDS_UPDATEREGISTRY) || change.device != Capture().name)
                return DISP_CHANGE_SUCCESSFUL;
            bool attach = Capture().Mirroring()
                              ? ReadDword(HKEY_LOCAL_MACHINE, vtest::SERVICE_KEY, "Attach.ToDesktop") == 1
                              : change.mode.dmPelsWidth != 0;
            if (attach) {
                ++attaches;
                attachModes.push_back(change.mode);
                return failAttach ? DISP_CHANGE_FAILED : DISP_CHANGE_SUCCESSFUL;
            }
            ++detaches;
            return DISP_CHANGE_SUCCESSFUL;
        };
    }

    void TearDown() override
    {
        EXPECT_EQ(0, sim.driver.escapesElsewhere) << "escapes were sent to a device context not the driver's";
        if (handle != NULL)
            VorlixUninitialize(handle);
        SimTest::TearDown();
    }

    // Forgets what the set-up did, so that only the repair's calls count.
    void StartWatching()
    {
        sim.driver.log.clear();
        sim.displays.settingsReads.clear();
        sim.displays.changes.clear();
        attaches = detaches = 0;
        attachModes.clear();
    }

    std::vector<int> Codes() const
    {
        std::vector<int> codes;
        for (const vsim::EscapeRecord &record : sim.driver.log)
            codes.push_back(record.code);
        return codes;
    }

    int TotalSettingsReads() const
    {
        int reads = 0;
        for (const auto &entry : sim.displays.settingsReads)
            reads += entry.second;
        return reads;
    }

    VorlixHandle handle = NULL;
    int attaches = 0, detaches = 0;
    std::vector<DEVMODEA> attachModes;
};

// ------------------------------------------------------ the decision table

struct RepairCase {
    const char *row;
    bool mirror;
    LONG repairMode;
    bool surfaceOpen; // before the repair
    void (*happen)(RepairTest &, vsim::System &);
    // What the repair did and gave.
    HRESULT result;
    int closes, opens, attaches, detaches, pings;
    bool openAfter, attachedAfter;
    int settingsReads; // -1: not counted
};

// What happens to the desktop or the driver before a row's repair.
void Nothing(RepairTest &, vsim::System &) {}
void PrimaryDepth(RepairTest &t, vsim::System &) { t.ChangePrimary([](DisplayMode &m) { m.bitsPerPel = 16; }); }
void PrimarySize(RepairTest &t, vsim::System &)
{
    t.ChangePrimary([](DisplayMode &m) { m.width = 1280, m.height = 720; });
}
void PrimaryMoved(RepairTest &t, vsim::System &) { t.ChangePrimary([](DisplayMode &m) { m.x = 200, m.y = 50; }); }
void Silent(RepairTest &, vsim::System &sim) { sim.driver.pingAnswers = false; }
void PrimaryDepthSilent(RepairTest &t, vsim::System &sim)
{
    PrimaryDepth(t, sim);
    Silent(t, sim);
}
void PrimaryDepthAttachFails(RepairTest &t, vsim::System &sim)
{
    PrimaryDepth(t, sim);
    t.failAttach = true;
}
void PrimaryDepthOpenRefused(RepairTest &t, vsim::System &sim)
{
    PrimaryDepth(t, sim);
    sim.driver.results[ESC_SURFACE_OPEN] = 0;
}
void NoDisplayListed(RepairTest &, vsim::System &sim)
{
    // The devices come back after the repair; the table restores them.
    sim.displays.devices.clear();
}
void PrimaryUnreadable(RepairTest &, vsim::System &sim) { sim.displays.Primary().current.reset(); }
void CaptureOffDesktop(RepairTest &t, vsim::System &sim) { sim.displays.ChangeCurrent(t.Capture(), std::nullopt); }
void CaptureOnDesktop(RepairTest &t, vsim::System &sim)
{
    DisplayMode mode = *sim.displays.Primary().current;
    if (!t.Capture().Mirroring())
        mode.x = static_cast<LONG>(mode.width);
    sim.displays.ChangeCurrent(t.Capture(), mode);
}
void CaptureSize(RepairTest &t, vsim::System &) { t.ChangeCapture([](DisplayMode &m) { m.width = 800, m.height = 600; }); }
void CaptureDepth(RepairTest &t, vsim::System &) { t.ChangeCapture([](DisplayMode &m) { m.bitsPerPel = 32; }); }
void CaptureMovedX(RepairTest &t, vsim::System &) { t.ChangeCapture([](DisplayMode &m) { m.x += 100; }); }
void CaptureMovedY(RepairTest &t, vsim::System &) { t.ChangeCapture([](DisplayMode &m) { m.y += 100; }); }
void CaptureMovedOpenRefused(RepairTest &t, vsim::System &sim)
{
    CaptureMovedX(t, sim);
    sim.driver.results[ESC_SURFACE_OPEN] = 0;
}

const bool MIRROR = true, VIRTUAL = false, OPEN = true, CLOSED = false;

// clang-format off
const RepairCase REPAIR_TABLE[] = {
    // row                                                     device   mode surface  happens                 result          cl op at de pi  open   attached reads
    {"mirror, repairMode 1: nothing even after a depth change", MIRROR,  1, OPEN,   PrimaryDepthSilent,      S_OK,           0, 0, 0, 0, 0, true,  true,  0},
    {"mirror, repairMode 1, closed, still on the desktop",      MIRROR,  1, CLOSED, CaptureOnDesktop,        S_OK,           0, 0, 0, 0, 0, false, true,  0},
    {"mirror, closed, still on the desktop: detach",            MIRROR,  0, CLOSED, CaptureOnDesktop,        S_OK,           0, 0, 0, 1, 0, false, false, -1},
    {"virtual, closed, still on the desktop: detach",           VIRTUAL, 0, CLOSED, CaptureOnDesktop,        S_OK,           0, 0, 0, 1, 0, false, false, -1},
    {"mirror, closed, off the desktop: nothing",                MIRROR,  0, CLOSED, Nothing,                 S_OK,           0, 0, 0, 0, 0, false, false, 1},
    {"virtual, closed, off the desktop: nothing",               VIRTUAL, 0, CLOSED, Nothing,                 S_OK,           0, 0, 0, 0, 0, false, false, 1},
    {"mirror, open, no display device listed",                  MIRROR,  0, OPEN,   NoDisplayListed,         E_FAIL,         0, 0, 0, 0, 0, true,  true,  0},
    {"mirror, open, first display's settings unreadable",       MIRROR,  0, OPEN,   PrimaryUnreadable,       E_FAIL,         0, 0, 0, 0, 0, true,  true,  -1},
    {"mirror, open, depth changed, driver answers",             MIRROR,  0, OPEN,   PrimaryDepth,            S_OK,           2, 1, 1, 0, 1, true,  true,  -1},
    {"mirror, open, size changed, driver answers",              MIRROR,  0, OPEN,   PrimarySize,             S_OK,           2, 1, 1, 0, 1, true,  true,  -1},
    {"mirror, open, depth changed, attach fails",               MIRROR,  0, OPEN,   PrimaryDepthAttachFails, S_OK,           2, 1, 1, 0, 0, true,  true,  -1},
    {"mirror, open, depth changed, driver refuses the open",    MIRROR,  0, OPEN,   PrimaryDepthOpenRefused, E_FAIL,         2, 1, 1, 2, 0, false, false, -1},
    {"mirror, open, depth changed, driver silent after it",     MIRROR,  0, OPEN,   PrimaryDepthSilent,      S_OK,           4, 2, 1, 0, 1, true,  true,  -1},
    {"mirror, open, first display moved only",                  MIRROR,  0, OPEN,   PrimaryMoved,            S_OK,           0, 0, 0, 0, 1, true,  true,  -1},
    {"mirror, open, unchanged, driver answers",                 MIRROR,  0, OPEN,   Nothing,                 S_OK,           0, 0, 0, 0, 1, true,  true,  -1},
    {"mirror, open, unchanged, driver silent",                  MIRROR,  0, OPEN,   Silent,                  S_OK,           2, 1, 0, 0, 1, true,  true,  -1},
    {"virtual, open, taken off the desktop",                    VIRTUAL, 0, OPEN,   CaptureOffDesktop,       S_OK,           2, 1, 1, 0, 0, true,  true,  -1},
    {"virtual, open, size changed",                             VIRTUAL, 0, OPEN,   CaptureSize,             S_OK,           2, 1, 0, 0, 0, true,  true,  -1},
    {"virtual, open, depth changed",                            VIRTUAL, 0, OPEN,   CaptureDepth,            S_OK,           2, 1, 0, 0, 0, true,  true,  -1},
    {"virtual, open, moved across",                             VIRTUAL, 0, OPEN,   CaptureMovedX,           S_OK,           2, 1, 0, 0, 0, true,  true,  -1},
    {"virtual, open, moved down",                               VIRTUAL, 0, OPEN,   CaptureMovedY,           S_OK,           2, 1, 0, 0, 0, true,  true,  -1},
    {"virtual, repairMode 1 plays no part: moved",              VIRTUAL, 1, OPEN,   CaptureMovedX,           S_OK,           2, 1, 0, 0, 0, true,  true,  -1},
    {"virtual, open, moved, driver refuses the open",           VIRTUAL, 0, OPEN,   CaptureMovedOpenRefused, E_FAIL,         2, 1, 0, 1, 0, false, false, -1},
    {"virtual, open, unchanged, driver silent",                 VIRTUAL, 0, OPEN,   Silent,                  S_OK,           2, 1, 0, 0, 1, true,  true,  -1},
    {"virtual, open, unchanged, driver answers",                VIRTUAL, 0, OPEN,   Nothing,                 S_OK,           0, 0, 0, 0, 1, true,  true,  -1},
};
// clang-format on

TEST_F(RepairTest, EveryRowOfTheDecisionTable)
{
    for (const RepairCase &c : REPAIR_TABLE) {
        SCOPED_TRACE(c.row);
        SetUp();
        if (c.mirror)
            AddMirror();
        else
            AddExtending();
        handle = VorlixInitialize2(Capture().description.c_str(), 0xFFFFFFFF, c.repairMode);
        ASSERT_NE(handle, (VorlixHandle)NULL);
        if (c.surfaceOpen)
            ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        std::vector<vsim::DisplayDevice> devices = sim.displays.devices;
        c.happen(*this, sim);
        StartWatching();

        HRESULT result = VorlixRepair(handle);

        if (sim.displays.devices.empty())
            sim.displays.devices = devices;
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.closes, sim.driver.Count(ESC_SURFACE_CLOSE)) << "ESC_SURFACE_CLOSE sent";
        EXPECT_EQ(c.opens, sim.driver.Count(ESC_SURFACE_OPEN)) << "ESC_SURFACE_OPEN sent";
        EXPECT_EQ(c.attaches, attaches) << "attaches of the device";
        EXPECT_EQ(c.detaches, detaches) << "detaches of the device";
        EXPECT_EQ(c.pings, sim.driver.Count(ESC_PING)) << "ESC_PING sent";
        EXPECT_EQ(c.openAfter ? 1 : 0, VorlixIsEnable(handle)) << "surface open afterwards";
        EXPECT_EQ(c.attachedAfter, Capture().Attached()) << "device on the desktop afterwards";
        if (c.settingsReads >= 0)
            EXPECT_EQ(c.settingsReads, TotalSettingsReads()) << "settings reads";
        if (c.closes == 0 && c.opens == 0 && c.pings == 0)
            EXPECT_TRUE(sim.driver.log.empty()) << sim.driver.log.size() << " escapes sent";
        if (c.attaches == 0 && c.detaches == 0)
            EXPECT_TRUE(sim.displays.changes.empty()) << sim.displays.changes.size() << " settings changes";

        EXPECT_EQ(S_OK, VorlixUninitialize(handle));
        handle = NULL;
        EXPECT_EQ(startCounts, sim.objects.Live()) << sim.objects.Live().Describe();
        TearDown();
    }
}

// A re-open closes before it opens and sends the pointer flag right after the
// open; the ping comes last, asked of the re-opened surface.
TEST_F(RepairTest, ReopenClosesBeforeItOpens)
{
    AddMirror();
    handle = Open();
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    ChangePrimary([](DisplayMode &m) { m.bitsPerPel = 16; });
    StartWatching();

    EXPECT_EQ(S_OK, VorlixRepair(handle));

    EXPECT_EQ((std::vector<int>{ESC_SURFACE_CLOSE, ESC_SURFACE_CLOSE, ESC_SURFACE_OPEN, ESC_SET_CURSOR, ESC_PING}),
              Codes());
    ASSERT_EQ(1u, attachModes.size());
    EXPECT_EQ(16u, attachModes[0].dmBitsPerPel) << "the mirror follows the first display's new depth";
    EXPECT_EQ(16u, Capture().current->bitsPerPel);
}

// ------------------------------------------------------- the other cases

TEST_F(RepairTest, InitializeMakesRepairANoOpOnAMirror)
{
    AddMirror();
    handle = VorlixInitialize(Capture().description.c_str());
    ASSERT_NE(handle, (VorlixHandle)NULL);
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    ChangePrimary([](DisplayMode &m) { m.width = 1280, m.height = 720, m.bitsPerPel = 16; });
    sim.driver.pingAnswers = false;
    StartWatching();

    EXPECT_EQ(S_OK, VorlixRepair(handle));

    EXPECT_TRUE(sim.driver.log.empty()) << "sent " << sim.driver.log.size() << " escapes";
    EXPECT_TRUE(sim.displays.changes.empty());
    EXPECT_EQ(0, TotalSettingsReads()) << "nothing should even be read";
    EXPECT_EQ(1, VorlixIsEnable(handle));
}

TEST_F(RepairTest, MovedVirtualDisplayIsTakenOverAndItsPlaceSavedOnDisable)
{
    AddExtending();
    handle = Open();
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    ChangeCapture([](DisplayMode &m) { m.x = 1024, m.y = 0; });
    StartWatching();

    EXPECT_EQ(S_OK, VorlixRepair(handle));
    EXPECT_EQ(0, attaches) << "a moved display is not attached again";
    EXPECT_EQ(1, sim.driver.Count(ESC_SURFACE_OPEN));

    // The new place is what the re-opened surface recorded: a second repair
    // finds nothing changed, and disabling keeps it.
    StartWatching();
    EXPECT_EQ(S_OK, VorlixRepair(handle));
    EXPECT_EQ(std::vector<int>{ESC_PING}, Codes()) << "the new position should have been recorded";
    EXPECT_EQ(S_OK, VorlixDisableSurface(handle));
    EXPECT_EQ(1024, ReadDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosX"));
    EXPECT_EQ(0, ReadDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosY"));
}

TEST_F(RepairTest, VirtualDisplayTakenOffTheDesktopIsAttachedAgainAtTheRequestedSize)
{
    AddExtending();
    handle = Open();
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1280, 720, TRUE));
    DisplayMode first = *Capture().current;
    // The user changes the resolution, then takes the display off.
    ChangeCapture([](DisplayMode &m) { m.width = 800, m.height = 600; });
    ASSERT_EQ(S_OK, VorlixRepair(handle));
    sim.displays.ChangeCurrent(Capture(), std::nullopt);
    StartWatching();

    EXPECT_EQ(S_OK, VorlixRepair(handle));

    ASSERT_EQ(1u, attachModes.size());
    EXPECT_EQ(1280u, attachModes[0].dmPelsWidth) << "attached at the host's size, not the user's last one";
    EXPECT_EQ(720u, attachModes[0].dmPelsHeight);
    ASSERT_TRUE(Capture().current.has_value());
    EXPECT_EQ(1280u, Capture().current->width);
    EXPECT_EQ(720u, Capture().current->height);
    EXPECT_EQ(first.x, Capture().current->x) << "at the same place as the first attach";
    EXPECT_EQ(first.y, Capture().current->y);
    EXPECT_EQ(1280u, sim.driver.requestWidth);
    EXPECT_EQ(1, VorlixIsEnable(handle));
}

TEST_F(RepairTest, PointerSettingSurvivesTheReopen)
{
    struct Case {
        bool mirror;
        BOOL enabledWith, setLater;
    } cases[] = {{true, FALSE, TRUE}, {true, TRUE, FALSE}, {false, FALSE, TRUE}, {false, TRUE, FALSE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mirror ? "mirror" : "virtual") + ", pointer turned " + (c.setLater ? "on" : "off"));
        SetUp();
        if (c.mirror)
            AddMirror();
        else
            AddExtending();
        handle = Open();
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, c.enabledWith));
        ASSERT_EQ(S_OK, VorlixCursor(handle, c.setLater));
        if (c.mirror)
            ChangePrimary([](DisplayMode &m) { m.bitsPerPel = 16; });
        else
            ChangeCapture([](DisplayMode &m) { m.y = 768; });
        StartWatching();

        EXPECT_EQ(S_OK, VorlixRepair(handle));

        std::vector<int> codes = Codes();
        size_t open = 0;
        while (open < codes.size() && codes[open] != ESC_SURFACE_OPEN)
            ++open;
        ASSERT_LT(open + 1, codes.size()) << "no ESC_SET_CURSOR after the re-open";
        ASSERT_EQ(ESC_SET_CURSOR, codes[open + 1]);
        const std::vector<BYTE> &flag = sim.driver.log[open + 1].input;
        ASSERT_EQ(4u, flag.size());
        EXPECT_EQ(static_cast<BYTE>(c.setLater), flag[0]) << "the re-open should send the last pointer flag";
        EXPECT_EQ(static_cast<UINT32>(c.setLater), sim.driver.cursorFlag);

        VorlixUninitialize(handle);
        handle = NULL;
        TearDown();
    }
}

TEST_F(RepairTest, FailedReopenAfterAModeChangeLeavesTheSurfaceClosedAndDetached)
{
    AddMirror();
    handle = Open();
    vsim::LiveCounts closed = sim.objects.Live();
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    ChangePrimary([](DisplayMode &m) { m.width = 1280, m.height = 720; });
    sim.objects.FailCalls("CreateDCA"); // the first re-open gets no device context
    StartWatching();

    EXPECT_EQ(E_FAIL, VorlixRepair(handle));

    EXPECT_EQ(0, VorlixIsEnable(handle));
    EXPECT_FALSE(Capture().Attached()) << "the device was left on the desktop";
    EXPECT_EQ(1, attaches);
    EXPECT_EQ(0, sim.driver.Count(ESC_SURFACE_OPEN));
    EXPECT_EQ(0, sim.driver.Count(ESC_PING)) << "a closed surface is not pinged";
    EXPECT_EQ(closed, sim.objects.Live()) << "the surface's objects should all be gone: "
                                          << sim.objects.Live().Describe();

    // The host can enable again once the display settles.
    EXPECT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
}

TEST_F(RepairTest, ReopeningRepairsLeaveTheLiveObjectsAsTheyWere)
{
    struct Case {
        bool mirror;
        bool direct;
    } cases[] = {{true, false}, {true, true}, {false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mirror ? "mirror" : "virtual") + (c.direct ? ", direct" : ", shadow"));
        SetUp();
        if (c.mirror)
            AddMirror();
        else
            AddExtending();
        sim.driver.reply.directSurface = c.direct;
        handle = Open();
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        vsim::LiveCounts open = sim.objects.Live();
        for (int round = 0; round < 3; ++round) {
            if (c.mirror)
                ChangePrimary([](DisplayMode &m) { m.bitsPerPel = m.bitsPerPel == 32 ? 16 : 32; });
            else
                ChangeCapture([](DisplayMode &m) { m.x += 10; });
            EXPECT_EQ(S_OK, VorlixRepair(handle));
            sim.driver.pingAnswers = false;
            EXPECT_EQ(S_OK, VorlixRepair(handle)); // driver silent: re-open without attach
            sim.driver.pingAnswers = true;
            EXPECT_EQ(open, sim.objects.Live()) << "round " << round << ": " << sim.objects.Live().Describe();
        }
        EXPECT_EQ(0, sim.objects.strayReleases);
        EXPECT_EQ(S_OK, VorlixUninitialize(handle));
        handle = NULL;
        EXPECT_EQ(startCounts, sim.objects.Live()) << sim.objects.Live().Describe();
        TearDown();
    }
}

} // namespace
