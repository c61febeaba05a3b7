// A long day of capturing, in simulated time: a host polls for changes over
// and over while its surface is enabled and disabled, repaired after display
// changes and a lost driver, and switched into movie mode and out. The
// library's objects and the process's memory stay where they were once the
// loop is warm.
//
// VORLIX_POLLS=<n> sets the number of polls (default 200000); the figures
// are printed either way.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "random_driver.h"
#include "sim_test.h"

namespace {

const unsigned long DEFAULT_POLLS = 200000;
const unsigned POLLS_PER_CYCLE = 5000;
// Growth allowed after warm-up: records the simulator keeps between clears,
// heap slack. A leak of one small allocation per poll exceeds it many times.
const SIZE_T MEMORY_GROWTH_LIMIT = 4u << 20;

unsigned long Polls()
{
    const char *text = getenv("VORLIX_POLLS");
    return text && *text ? strtoul(text, NULL, 0) : DEFAULT_POLLS;
}

struct Memory {
    SIZE_T privateCommitted = 0; // committed private pages, from VirtualQuery
    SIZE_T commitCharge = 0;     // the process's private bytes as the system counts them
    SIZE_T workingSet = 0;
};

// The counters of GetProcessMemoryInfo, looked up where the system keeps
// them (kernel32 from Windows 7 on, psapi before).
struct Counters {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize, WorkingSetSize, QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage,
        QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage, PagefileUsage, PeakPagefileUsage, PrivateUsage;
};
typedef BOOL(WINAPI *GetProcessMemoryInfoFunction)(HANDLE, Counters *, DWORD);

Memory MeasureMemory()
{
    Memory memory;
    MEMORY_BASIC_INFORMATION region;
    for (BYTE *address = NULL; VirtualQuery(address, &region, sizeof(region)) == sizeof(region);) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            memory.privateCommitted += region.RegionSize;
        BYTE *next = static_cast<BYTE *>(region.BaseAddress) + region.RegionSize;
        if (next <= address)
            break;
        address = next;
    }
    static GetProcessMemoryInfoFunction get = [] {
        FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo");
        if (found == NULL) {
            HMODULE psapi = LoadLibraryA("psapi.dll");
            found = psapi ? GetProcAddress(psapi, "GetProcessMemoryInfo") : NULL;
        }
        return reinterpret_cast<GetProcessMemoryInfoFunction>(found);
    }();
    Counters counters = {};
    counters.cb = sizeof(counters);
    if (get && get(GetCurrentProcess(), &counters, sizeof(counters))) {
        memory.commitCharge = counters.PagefileUsage;
        memory.workingSet = counters.WorkingSetSize;
    }
    return memory;
}

void PrintMemory(const char *when, unsigned long polls, const Memory &memory, const vsim::LiveCounts &live)
{
    printf("soak: %-9s %8lu polls: private committed %7lu KB, commit charge %7lu KB, working set %7lu KB; %s\n", when,
           polls, static_cast<unsigned long>(memory.privateCommitted >> 10),
           static_cast<unsigned long>(memory.commitCharge >> 10), static_cast<unsigned long>(memory.workingSet >> 10),
           live.Describe().c_str());
    fflush(stdout);
}

// The four kinds of surface a host meets, and how often the screen is drawn
// on between two polls (one poll in drawEvery).
struct SurfaceKind {
    const char *name;
    bool mirror;
    bool direct;
    bool waitDirtyEvent;
    unsigned drawEvery;
};

// Each overlay pass makes and deletes a capture per window; it gets fewer
// changes so that the whole loop keeps its pace.
const SurfaceKind KINDS[] = {
    {"mirror, shadow image", true, false, false, 1},
    {"virtual display, shadow image, dirty event", false, false, true, 2},
    {"mirror, direct image with overlay, dirty event", true, true, true, 8},
    {"virtual display, direct image", false, true, false, 1},
};
const int KIND_COUNT = sizeof(KINDS) / sizeof(KINDS[0]);

class SoakTest : public vtest::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        sim.displays.AddPrimary();
        mirror = sim.displays.AddMirrorDevice();
        extending = sim.displays.AddExtendingDevice();
        // The host thread's layered windows, which the overlay leaves out.
        DWORD thread = GetCurrentThreadId();
        HWND window = sim.windows.Add(thread, RECT{200, 150, 420, 330});
        sim.windows.Find(window)->content = RGB(20, 40, 200);
        sim.windows.Add(thread, RECT{700, 500, 900, 780});
        // repairMode 0: repair also works on the mirror.
        handles[0] = VorlixInitialize2(sim.displays.devices[mirror].description.c_str(), 0, 0);
        handles[1] = VorlixInitialize2(sim.displays.devices[extending].description.c_str(), 0, 0);
        ASSERT_NE((VorlixHandle)NULL, handles[0]);
        ASSERT_NE((VorlixHandle)NULL, handles[1]);
        instanceCounts = sim.objects.Live();
    }

    // Polls as a capture loop does: something is drawn most of the time, the
    // pointer moves now and then, and the host waits a little for the rest.
    void Poll(const SurfaceKind &kind, VorlixHandle handle, unsigned long index)
    {
        if (index % kind.drawEvery == 0) {
            LONG x = static_cast<LONG>(random.Below(1000)), y = static_cast<LONG>(random.Below(740));
            sim.screen.Draw(RECT{x, y, x + 24 + static_cast<LONG>(random.Below(40)), y + 16},
                            RGB(random.Below(256), random.Below(256), random.Below(256)));
        }
        if (index % 16 == 0)
            sim.pointer.MoveTo(static_cast<LONG>(random.Below(1100)), static_cast<LONG>(random.Below(800)));
        DirtyInfo info = {};
        HRESULT result = VorlixGetDirtyInfo(handle, &info, index % 2 ? 0 : 5);
        if (result != S_OK)
            ADD_FAILURE() << "VorlixGetDirtyInfo returned 0x" << std::hex << result << " at poll " << std::dec
                          << index;
    }

    void MovieFrames(VorlixHandle handle, unsigned frames, unsigned long &polls)
    {
        ASSERT_EQ(S_OK, VorlixEnterFullMovieMode(handle));
        for (unsigned i = 0; i < frames; ++i, ++polls) {
            if (i % 2 == 0)
                sim.driver.DeliverMovieFrame(std::vector<BYTE>(64, static_cast<BYTE>(i)), 1, (i * 64) % 4096);
            MovieImage image = {};
            ASSERT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 2));
        }
        ASSERT_EQ(S_OK, VorlixExitFullMovieMode(handle));
    }

    // Something outside the library changes what the surface must be, and
    // the host repairs it.
    void Disturb(const SurfaceKind &kind, VorlixHandle handle, unsigned cycle)
    {
        if ((cycle / KIND_COUNT) % 2 == 0) {
            sim.driver.pingAnswers = false;
            ASSERT_EQ(S_OK, VorlixRepair(handle)) << "repair of a lost driver";
            sim.driver.pingAnswers = true;
            ASSERT_EQ(S_OK, VorlixRepair(handle)) << "repair after the driver came back";
        } else if (kind.mirror) {
            vsim::DisplayDevice &primary = sim.displays.Primary();
            vsim::DisplayMode mode = *primary.current;
            mode.bitsPerPel = mode.bitsPerPel == 32 ? 16 : 32;
            sim.displays.ChangeCurrent(primary, mode);
            ASSERT_EQ(S_OK, VorlixRepair(handle)) << "repair after a depth change";
        } else {
            vsim::DisplayDevice &device = sim.displays.devices[extending];
            vsim::DisplayMode mode = *device.current;
            mode.y = mode.y == 0 ? 100 : 0;
            sim.displays.ChangeCurrent(device, mode);
            ASSERT_EQ(S_OK, VorlixRepair(handle)) << "repair after the display moved";
        }
        ASSERT_EQ(1, VorlixIsEnable(handle));
    }

    void TearDown() override
    {
        for (VorlixHandle &handle : handles)
            if (handle != NULL) {
                EXPECT_EQ(S_OK, VorlixUninitialize(handle));
                handle = NULL;
            }
        printf("soak: after VorlixUninitialize objects live: %s, stray releases %d\n",
               sim.objects.Live().Describe().c_str(), sim.objects.strayReleases);
        EXPECT_EQ(0, sim.objects.Live().Total()) << sim.objects.Live().Describe();
        EXPECT_EQ(0, sim.objects.strayReleases);
        SimTest::TearDown();
    }

    size_t mirror = 0, extending = 0;
    VorlixHandle handles[2] = {NULL, NULL};
    vsim::LiveCounts instanceCounts;
    vsim::Random random{7};
};

TEST_F(SoakTest, PollsAcrossEnableRepairAndMovieCyclesKeepObjectsAndMemorySteady)
{
    const unsigned long total = Polls();
    const unsigned long warmUp = std::min<unsigned long>(total / 10, 4 * KIND_COUNT * POLLS_PER_CYCLE);
    // Objects held at each point of a cycle, as the first cycle of its kind
    // held them: at the open, after a repair, after the polls (the overlay
    // keeps its captures from pass to pass, so these may hold more).
    enum Point { OPENED, REPAIRED, POLLED, POINT_COUNT };
    vsim::LiveCounts steady[KIND_COUNT][POINT_COUNT];
    bool seen[KIND_COUNT][POINT_COUNT] = {};
    auto steadyAt = [&](int which, Point point) -> const vsim::LiveCounts & {
        if (!seen[which][point]) {
            steady[which][point] = sim.objects.Live();
            seen[which][point] = true;
        }
        return steady[which][point];
    };
    Memory warm;
    bool warmTaken = false;
    unsigned long polls = 0;
    unsigned cycle = 0;
    PrintMemory("start", 0, MeasureMemory(), sim.objects.Live());

    for (; polls < total && !HasFailure(); ++cycle) {
        const int which = cycle % KIND_COUNT;
        const SurfaceKind &kind = KINDS[which];
        SCOPED_TRACE(kind.name);
        VorlixHandle handle = handles[kind.mirror ? 0 : 1];
        sim.driver.reply.directSurface = kind.direct;
        sim.driver.reply.waitDirtyEvent = kind.waitDirtyEvent;
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE)) << "cycle " << cycle;
        // Every open of the same kind holds the same objects.
        EXPECT_EQ(steadyAt(which, OPENED), sim.objects.Live())
            << "cycle " << cycle << " opened with other objects than the first such cycle";

        for (unsigned i = 0; i < POLLS_PER_CYCLE && polls < total; ++i, ++polls) {
            if (i == POLLS_PER_CYCLE / 2 && cycle % 3 == 0) {
                Disturb(kind, handle, cycle);
                EXPECT_EQ(steadyAt(which, REPAIRED), sim.objects.Live()) << "a repair changed the objects held";
            }
            Poll(kind, handle, polls);
        }
        if (cycle % 2 == 1)
            MovieFrames(handle, 500, polls);
        EXPECT_EQ(steadyAt(which, POLLED), sim.objects.Live()) << "after movie mode, cycle " << cycle;
        ASSERT_EQ(S_OK, VorlixDisableSurface(handle));
        EXPECT_EQ(instanceCounts, sim.objects.Live()) << "disabling left objects, cycle " << cycle;
        vsim::ForgetRecords(sim);

        if (!warmTaken && polls >= warmUp) {
            warm = MeasureMemory();
            warmTaken = true;
            PrintMemory("warm", polls, warm, sim.objects.Live());
        }
    }
    const Memory end = MeasureMemory();
    PrintMemory("end", polls, end, sim.objects.Live());
    printf("soak: %lu polls in %u cycles, %lu simulated seconds\n", polls, cycle,
           static_cast<unsigned long>(sim.clock.now / 1000));
    ASSERT_TRUE(warmTaken);
    EXPECT_LE(end.privateCommitted, warm.privateCommitted + MEMORY_GROWTH_LIMIT)
        << "committed private memory grew from " << (warm.privateCommitted >> 10) << " KB to "
        << (end.privateCommitted >> 10) << " KB";
    if (warm.commitCharge != 0)
        EXPECT_LE(end.commitCharge, warm.commitCharge + MEMORY_GROWTH_LIMIT)
            << "the commit charge grew from " << (warm.commitCharge >> 10) << " KB to " << (end.commitCharge >> 10)
            << " KB";
}

} // namespace
