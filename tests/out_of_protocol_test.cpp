// A driver that breaks its promises in the reply to ESC_SURFACE_OPEN. Where
// using the reply would make the library write outside its own memory or the
// driver's, the open is refused as a refusal by the driver would be: E_FAIL,
// the driver told to close, everything released and the device detached.
// Where the library can use the reply safely, the surface works, and polls
// with every block changed stay inside the memory (which ends against pages
// that fault, so any stray access fails the test where it happens).
#include <stdio.h>

#include "sim_test.h"

namespace {

const int ESC_SURFACE_OPEN = 0x10001;
const int ESC_SURFACE_CLOSE = 0x10002;

const UINT32 WIDTH = 1024, HEIGHT = 768;
const UINT32 LINE = WIDTH * 3; // a 24-bit line of the requested width, already a multiple of 4

enum Attachment { MIRROR, EXTENDING };
enum Outcome { REFUSED, ACCEPTED };

struct Reply {
    const char *name;
    Attachment device;
    bool direct;
    void (*shape)(vsim::SurfaceReply &reply);
    Outcome outcome;
    UINT32 width = WIDTH, height = HEIGHT; // the size asked for
};

const Reply REPLIES[] = {
    // Sizes.
    {"width 0", EXTENDING, false, [](vsim::SurfaceReply &r) { r.width = 0u; }, REFUSED},
    {"height 0", EXTENDING, true, [](vsim::SurfaceReply &r) { r.height = 0u; }, REFUSED},
    {"width 40000", EXTENDING, false, [](vsim::SurfaceReply &r) { r.width = 40000u; }, REFUSED},
    {"height 40000, direct", EXTENDING, true, [](vsim::SurfaceReply &r) { r.height = 40000u; }, REFUSED},
    {"width 0xFFFFFFFF with a block map for it", EXTENDING, false,
     [](vsim::SurfaceReply &r) {
         r.width = 0xFFFFFFFFu;
         r.blockColumns = 4096u;
         r.mapPitch = 512u;
     },
     REFUSED},
    {"32768 x 32768: no shadow image can be made", EXTENDING, false,
     [](vsim::SurfaceReply &r) {
         r.width = 32768u;
         r.height = 32768u;
     },
     REFUSED},
    // Pitches.
    {"shadow pitch a byte short of a line", EXTENDING, false, [](vsim::SurfaceReply &r) { r.pitch = LINE - 1; },
     REFUSED},
    {"shadow pitch 0", MIRROR, false, [](vsim::SurfaceReply &r) { r.pitch = 0u; }, REFUSED},
    {"shadow pitch longer than a 24-bit line", EXTENDING, false, [](vsim::SurfaceReply &r) { r.pitch = LINE + 4; },
     REFUSED},
    {"direct pitch shorter than a line", EXTENDING, true, [](vsim::SurfaceReply &r) { r.pitch = LINE - 3; },
     REFUSED},
    {"direct pitch shorter than a line, mirror", MIRROR, true, [](vsim::SurfaceReply &r) { r.pitch = LINE / 2; },
     REFUSED},
    // Addresses.
    {"block map at NULL", EXTENDING, false, [](vsim::SurfaceReply &r) { r.nullBlockMap = true; }, REFUSED},
    {"block map at NULL, direct mirror", MIRROR, true, [](vsim::SurfaceReply &r) { r.nullBlockMap = true; }, REFUSED},
    {"direct image at NULL", EXTENDING, true, [](vsim::SurfaceReply &r) { r.nullSurfaceBits = true; }, REFUSED},
    {"direct image at NULL, mirror", MIRROR, true, [](vsim::SurfaceReply &r) { r.nullSurfaceBits = true; },
     REFUSED},
    // Block geometry smaller than the image, or beyond any display.
    {"block columns one short", EXTENDING, false, [](vsim::SurfaceReply &r) { r.blockColumns = WIDTH / 8 - 1; },
     REFUSED},
    {"block rows one short", MIRROR, true, [](vsim::SurfaceReply &r) { r.blockRows = HEIGHT / 8 - 1; }, REFUSED},
    {"map pitch a byte short of the block columns", EXTENDING, false,
     [](vsim::SurfaceReply &r) { r.mapPitch = WIDTH / 64 - 1; }, REFUSED},
    {"map pitch 0", EXTENDING, false, [](vsim::SurfaceReply &r) { r.mapPitch = 0u; }, REFUSED},
    {"5000 block columns", EXTENDING, false,
     [](vsim::SurfaceReply &r) {
         r.blockColumns = 5000u;
         r.mapPitch = 625u;
     },
     REFUSED},

    // Accepted: the library clips to the image, or never uses the word.
    {"block geometry larger than the image", EXTENDING, false,
     [](vsim::SurfaceReply &r) {
         r.blockColumns = 200u;
         r.blockRows = 150u;
         r.mapPitch = 25u;
     },
     ACCEPTED},
    {"block geometry larger than the image, direct mirror with overlay", MIRROR, true,
     [](vsim::SurfaceReply &r) {
         r.blockColumns = 200u;
         r.blockRows = 150u;
         r.mapPitch = 40u;
     },
     ACCEPTED},
    {"map pitch four times what the columns need", MIRROR, false, [](vsim::SurfaceReply &r) { r.mapPitch = 64u; },
     ACCEPTED},
    {"direct pitch longer than a line", EXTENDING, true, [](vsim::SurfaceReply &r) { r.pitch = LINE + 100; },
     ACCEPTED},
    {"direct pitch longer than a line, mirror with overlay", MIRROR, true,
     [](vsim::SurfaceReply &r) { r.pitch = LINE + 64; }, ACCEPTED},
    {"image at NULL in shadow mode", EXTENDING, false, [](vsim::SurfaceReply &r) { r.nullSurfaceBits = true; },
     ACCEPTED},
    {"another size than asked for, not a multiple of 8", MIRROR, false,
     [](vsim::SurfaceReply &r) {
         r.width = 1366u;
         r.height = 77u;
     },
     ACCEPTED},
    {"the largest side, 32768 x 8", EXTENDING, false,
     [](vsim::SurfaceReply &r) {
         r.width = 32768u;
         r.height = 8u;
     },
     ACCEPTED},
    // A 16 MB block map: a walk copy on the stack would overflow it.
    {"the largest map, 4096 rows of 4096 bytes", EXTENDING, false,
     [](vsim::SurfaceReply &r) {
         r.width = 8u;
         r.height = 32768u;
         r.mapPitch = 4096u;
     },
     ACCEPTED},
    {"an origin far off the screen", EXTENDING, false,
     [](vsim::SurfaceReply &r) {
         r.originX = 50000;
         r.originY = -30000;
     },
     ACCEPTED},
};

class OutOfProtocolTest : public vtest::SimTest {
protected:
    void Start(const Reply &reply)
    {
        if (reply.device == MIRROR)
            AddMirror();
        else
            AddExtending();
        sim.driver.reply.directSurface = reply.direct;
        reply.shape(sim.driver.reply);
        // The overlay runs on a mirror's direct image, with windows over its edges.
        DWORD thread = GetCurrentThreadId();
        sim.windows.Add(thread, RECT{-20, -20, 300, 200});
        sim.windows.Add(thread, RECT{900, 700, 1200, 900});
        handle = Open(reply.device == MIRROR && reply.direct ? 0 : 0xFFFFFFFF);
        instanceCounts = sim.objects.Live();
    }

    // Every block the driver keeps, the pointer and the windows change, poll
    // after poll, with the pointer at the image's corners.
    void PollWithChangesEverywhere(const Reply &reply)
    {
        SurfaceInfo info;
        ASSERT_EQ(S_OK, VorlixGetSurfaceInfo(handle, &info));
        const POINT corners[] = {{-5, -5},
                                 {static_cast<LONG>(info.surfaceWidth) - 3, static_cast<LONG>(info.surfaceHeight) - 3},
                                 {static_cast<LONG>(info.surfaceWidth) + info.originX - 1, info.originY}};
        for (const POINT &corner : corners) {
            for (UINT32 row = 0; row < sim.driver.BlockRows(); ++row)
                for (UINT32 column = 0; column < sim.driver.BlockColumns(); ++column)
                    sim.driver.MarkBlock(column, row);
            sim.pointer.MoveTo(corner.x, corner.y);
            for (vsim::SimWindow &window : sim.windows.windows)
                OffsetRect(&window.rect, 16, 8);
            DirtyInfo dirty = {};
            EXPECT_EQ(S_OK, VorlixGetDirtyInfo(handle, &dirty, 0)) << reply.name;
            EXPECT_EQ(1u, dirty.dirty) << reply.name;
            EXPECT_EQ(S_OK, VorlixSetDirtyRect(handle, &whole)) << reply.name;
        }
        // The host reads the last pixel and the last byte of the map.
        volatile BYTE last = info.pixels[(info.surfaceHeight - 1) * info.surfacePitch + 3 * info.surfaceWidth - 1];
        (void)last;
    }

    VorlixHandle handle = NULL;
    vsim::LiveCounts instanceCounts;
    const RECT whole = {0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
};

// A stray access faults before any assertion can name the reply.
const char *replyInUse = NULL;

LONG WINAPI TellReply(EXCEPTION_POINTERS *exception)
{
    fprintf(stderr, "fault 0x%08lX with the reply \"%s\"\n", exception->ExceptionRecord->ExceptionCode,
            replyInUse ? replyInUse : "(none)");
    fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(OutOfProtocolTest, RepliesThatWouldCorruptMemoryAreRefusedAndTheRestRunSafely)
{
    SetUnhandledExceptionFilter(TellReply);
    for (const Reply &reply : REPLIES) {
        SCOPED_TRACE(reply.name);
        replyInUse = reply.name;
        Start(reply);
        ASSERT_NE((VorlixHandle)NULL, handle);
        HRESULT enabled = VorlixEnableSurface(handle, reply.width, reply.height, TRUE);
        ASSERT_EQ(1, sim.driver.Count(ESC_SURFACE_OPEN)) << "the driver was never asked";

        if (reply.outcome == REFUSED) {
            EXPECT_EQ(E_FAIL, enabled) << "the library took a reply it cannot use safely";
            EXPECT_EQ(0, VorlixIsEnable(handle));
            EXPECT_FALSE(sim.driver.Open()) << "the driver was not told to close the surface it opened";
            EXPECT_EQ(ESC_SURFACE_CLOSE, sim.driver.log.back().code)
                << "the last escape after the refused reply should be ESC_SURFACE_CLOSE";
            EXPECT_EQ(instanceCounts, sim.objects.Live()) << "the refused open kept objects: was "
                                                          << instanceCounts.Describe() << ", is "
                                                          << sim.objects.Live().Describe();
            EXPECT_FALSE(Capture().Attached()) << "the device stays on the desktop after the refused open";
            EXPECT_EQ(-1, vtest::ReadDword(HKEY_LOCAL_MACHINE, vtest::DeviceKeyPath(Capture()), "EnableAllowed"))
                << "\"EnableAllowed\" stays after the refused open";
        } else {
            ASSERT_EQ(S_OK, enabled) << "the library refused a reply it can use safely";
            PollWithChangesEverywhere(reply);
            EXPECT_EQ(S_OK, VorlixDisableSurface(handle));
            EXPECT_EQ(instanceCounts, sim.objects.Live()) << "disabling kept objects";
        }
        EXPECT_EQ(S_OK, VorlixUninitialize(handle));
        EXPECT_EQ(0, sim.objects.Live().Total()) << sim.objects.Live().Describe();
        EXPECT_EQ(0, sim.objects.strayReleases);
        TearDown();
        SetUp();
    }
}

} // namespace
