// A driver and desktop that answer within the protocol, at random.
#include "driver_escapes.h"
#include "random_driver.h"

#include <stdio.h>

#include <memory>
#include <vector>

namespace vsim {

namespace {

// Commands the driver may refuse for a while. The movie name is refused
// through movieNameResults instead, so that an accepted name always comes
// with its file.
const int REFUSABLE[] = {ESC_SURFACE_OPEN,   ESC_SURFACE_CLOSE, ESC_POLL_DIRTY, ESC_SET_CURSOR,
                         ESC_SET_DIRTY_RECT, ESC_MOVIE_FRAME,   ESC_MOVIE_END};
const int REFUSALS[] = {0, -1, -5};

// What a driver that has stopped serving the surface answers.
const int LOST_RESULTS[][2] = {{ESC_SURFACE_OPEN, 0}, {ESC_POLL_DIRTY, 0},  {ESC_SET_CURSOR, 0},
                               {ESC_SET_DIRTY_RECT, 0}, {ESC_MOVIE_BEGIN, -1}, {ESC_MOVIE_FRAME, 0},
                               {ESC_MOVIE_END, 0}};

const char *const CREATING_CALLS[] = {"CreateDIBSection", "CreateCompatibleDC", "CreateCompatibleBitmap",
                                      "CreateDCA",        "GetDC",              "CreateFileA",
                                      "CreateFileMappingA", "MapViewOfFile",    "CreateEventA",
                                      "CreateMutexA"};

// Movie files in whole pages, as a driver sizes them.
const DWORD MOVIE_FILE_SIZES[] = {4096, 8192, 3 * 4096, 65536 + 4096};

const HRESULT COMPOSITION_RESULTS[] = {S_OK, S_OK, S_OK, E_FAIL, static_cast<HRESULT>(0x80263001), E_ACCESSDENIED};

const char *EscapeName(int code)
{
    switch (code) {
    case ESC_SURFACE_OPEN: return "SURFACE_OPEN";
    case ESC_SURFACE_CLOSE: return "SURFACE_CLOSE";
    case ESC_POLL_DIRTY: return "POLL_DIRTY";
    case ESC_SET_CURSOR: return "SET_CURSOR";
    case ESC_SET_DIRTY_RECT: return "SET_DIRTY_RECT";
    case ESC_MOVIE_BEGIN: return "MOVIE_BEGIN";
    case ESC_MOVIE_FRAME: return "MOVIE_FRAME";
    case ESC_MOVIE_END: return "MOVIE_END";
    default: return "?";
    }
}

} // namespace

uint32_t Random::Next()
{
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

int32_t Random::Between(int32_t low, int32_t high)
{
    return low + static_cast<int32_t>(Below(static_cast<uint32_t>(high - low) + 1));
}

RandomDriver::RandomDriver(System &sim, uint32_t seed) : sim_(sim), random_(seed), thread_(GetCurrentThreadId())
{
}

void RandomDriver::SetUpDesktop()
{
    Displays &displays = sim_.displays;
    primaryIndex_ = displays.AddPrimary();
    mirrorIndex_ = displays.AddMirrorDevice();
    extendingIndex_ = displays.AddExtendingDevice();
    // Sizes a host may ask of the virtual display that are no multiple of 8.
    std::vector<DisplayMode> &modes = displays.devices[extendingIndex_].modes;
    modes.push_back(DisplayMode{1001, 77, 32, 0, 0});
    modes.push_back(DisplayMode{1, 1, 16, 0, 0});
    modes.push_back(DisplayMode{1366, 5, 32, 0, 0});
}

void RandomDriver::Step()
{
    if (random_.Below(100) < 35)
        ChangeScreen();
    if (random_.OneIn(12))
        ChangePointer();
    if (random_.OneIn(25))
        ForceResults();
    if (lost_ ? random_.OneIn(10) : random_.OneIn(150))
        LoseOrRegainDriver();
    if (random_.OneIn(30))
        ChangeReply();
    if (random_.OneIn(50))
        ChangeDisplays();
    if (sim_.displays.changeResult && random_.OneIn(30))
        sim_.displays.changeResult = nullptr;
    if (random_.OneIn(5))
        ChangeMovie();
    if (random_.OneIn(40))
        ChangeWindows();
    if (random_.OneIn(80))
        FailSystemCalls();
    if (random_.OneIn(100))
        sim_.modules.dwmResult = COMPOSITION_RESULTS[random_.Below(sizeof(COMPOSITION_RESULTS) / sizeof(HRESULT))];
    if (random_.OneIn(10))
        sim_.clock.Advance(random_.Below(40));
}

RECT RandomDriver::RandomImageRect()
{
    const LONG width = static_cast<LONG>(sim_.driver.Width()), height = static_cast<LONG>(sim_.driver.Height());
    RECT rect;
    rect.left = random_.Between(-16, width + 16);
    rect.top = random_.Between(-16, height + 16);
    rect.right = rect.left + random_.Between(-8, width / 2 + 8);
    rect.bottom = rect.top + random_.Between(-8, height / 2 + 8);
    return rect;
}

void RandomDriver::ChangeScreen()
{
    Driver &driver = sim_.driver;
    switch (random_.Below(5)) {
    case 0:
    case 1:
        driver.MarkChanged(RandomImageRect());
        break;
    case 2: {
        // Drawing on the desktop, which the driver sees wherever its image is.
        RECT desktop;
        desktop.left = random_.Between(-50, 1100);
        desktop.top = random_.Between(-50, 800);
        desktop.right = desktop.left + random_.Between(1, 300);
        desktop.bottom = desktop.top + random_.Between(1, 200);
        sim_.screen.Draw(desktop, RGB(random_.Below(256), random_.Below(256), random_.Below(256)));
        break;
    }
    case 3:
        driver.MarkBlock(random_.Below(driver.BlockColumns() + 2), random_.Below(driver.BlockRows() + 2));
        break;
    default:
        driver.PointerChanged();
        break;
    }
}

void RandomDriver::ChangePointer()
{
    Pointer &pointer = sim_.pointer;
    switch (random_.Below(6)) {
    case 3:
        pointer.shown = !random_.OneIn(4);
        break;
    case 4:
        pointer.infoReadable = !random_.OneIn(4);
        break;
    case 5:
        pointer.iconReadable = !random_.OneIn(4);
        break;
    default:
        pointer.MoveTo(random_.Between(-40, 2000), random_.Between(-40, 1200));
        break;
    }
}

void RandomDriver::ForceResults()
{
    if (lost_)
        return; // a lost driver's answers are the loss's
    std::map<int, int> &results = sim_.driver.results;
    if (!results.empty() && random_.OneIn(2)) {
        auto entry = results.begin();
        std::advance(entry, random_.Below(static_cast<uint32_t>(results.size())));
        results.erase(entry);
        return;
    }
    results[REFUSABLE[random_.Below(sizeof(REFUSABLE) / sizeof(int))]] =
        REFUSALS[random_.Below(sizeof(REFUSALS) / sizeof(int))];
}

void RandomDriver::LoseOrRegainDriver()
{
    Driver &driver = sim_.driver;
    if (lost_) {
        lost_ = false;
        driver.results = resultsBeforeLoss_;
        driver.pingAnswers = true;
        return;
    }
    lost_ = true;
    resultsBeforeLoss_ = driver.results;
    driver.pingAnswers = false;
    // Mostly every command fails along with the ping; sometimes the ping alone.
    if (!random_.OneIn(3))
        for (const auto &lost : LOST_RESULTS)
            driver.results[lost[0]] = lost[1];
}

// The next open's answer. Every word stays within the driver's promises:
// default pitches and block geometry follow from the size it answers.
void RandomDriver::ChangeReply()
{
    SurfaceReply &reply = sim_.driver.reply;
    switch (random_.Below(5)) {
    case 0:
        reply.directSurface = random_.OneIn(2);
        break;
    case 1:
        reply.waitDirtyEvent = random_.OneIn(3);
        reply.waitMovieEvent = random_.OneIn(3);
        break;
    case 2:
        reply.originX = random_.OneIn(2) ? 0 : random_.Between(-64, 64);
        reply.originY = random_.OneIn(2) ? 0 : random_.Between(-64, 64);
        break;
    case 3:
        if (random_.OneIn(2)) {
            reply.width.reset();
            reply.height.reset();
        } else {
            // A driver may serve another size than the one asked for.
            reply.width = static_cast<UINT32>(random_.Between(1, 1400));
            reply.height = static_cast<UINT32>(random_.Between(1, 900));
        }
        break;
    default:
        reply = SurfaceReply();
        break;
    }
}

void RandomDriver::ChangeDisplays()
{
    Displays &displays = sim_.displays;
    DisplayDevice &virtualDisplay = displays.devices[extendingIndex_];
    switch (random_.Below(4)) {
    case 0: {
        // The primary display's mode or depth changes; a mirror follows it.
        static const DisplayMode modes[] = {
            {1024, 768, 32, 0, 0}, {800, 600, 16, 0, 0}, {1366, 768, 32, 0, 0}, {1024, 768, 16, 0, 0}};
        displays.ChangeCurrent(displays.devices[primaryIndex_], modes[random_.Below(4)]);
        break;
    }
    case 1:
        // The user moves the virtual display or gives it another mode.
        if (virtualDisplay.current) {
            DisplayMode mode = *virtualDisplay.current;
            if (random_.OneIn(2)) {
                mode.x = random_.Between(-2000, 2000);
                mode.y = random_.Between(-1200, 1200);
            } else {
                const DisplayMode &listed = virtualDisplay.modes[random_.Below(
                    static_cast<uint32_t>(virtualDisplay.modes.size()))];
                if (listed.bitsPerPel != 8) {
                    mode.width = listed.width;
                    mode.height = listed.height;
                    mode.bitsPerPel = listed.bitsPerPel;
                }
            }
            displays.ChangeCurrent(virtualDisplay, mode);
        }
        break;
    case 2:
        // The user takes the virtual display off the desktop.
        displays.ChangeCurrent(virtualDisplay, std::nullopt);
        break;
    default: {
        // Settings calls fail for a while.
        LONG failure = random_.OneIn(2) ? DISP_CHANGE_FAILED : DISP_CHANGE_BADMODE;
        displays.changeResult = [failure](const SettingsChange &) { return failure; };
        break;
    }
    }
}

void RandomDriver::ChangeMovie()
{
    Driver &driver = sim_.driver;
    switch (random_.Below(6)) {
    case 0:
    case 1: {
        // Any status, any offset, sometimes a failing fetch.
        MovieFrameAnswer frame;
        frame.result = random_.OneIn(15) ? (random_.OneIn(2) ? 0 : -1) : 1;
        frame.status = random_.Below(8);
        for (UINT32 &word : frame.frameInfo)
            word = random_.Next();
        frame.frameOffset = random_.OneIn(5) ? random_.Next() : random_.Below(driver.movieFileSize + 16);
        driver.movieFrames.push_back(frame);
        break;
    }
    case 2:
        if (driver.movieOn) {
            UINT32 length = 1 + random_.Below(64);
            UINT32 offset = random_.Below(driver.movieFileSize - length + 1);
            std::vector<BYTE> bytes(length, static_cast<BYTE>(random_.Next()));
            driver.DeliverMovieFrame(bytes, 1 + random_.Below(4), offset);
        }
        break;
    case 3:
        driver.movieNameResults.clear();
        if (!random_.OneIn(3)) {
            const int answers[] = {-2, -2, -2, -1, 0, 7};
            for (int name = 1; name <= 10; ++name)
                if (random_.OneIn(3))
                    driver.movieNameResults[name] = answers[random_.Below(6)];
        }
        break;
    case 4:
        // The file is sized when a name is accepted; it never changes under a mapping.
        if (!driver.movieOn)
            driver.movieFileSize = MOVIE_FILE_SIZES[random_.Below(sizeof(MOVIE_FILE_SIZES) / sizeof(DWORD))];
        break;
    default:
        break;
    }
    while (driver.movieFrames.size() > 64)
        driver.movieFrames.pop_front();
}

void RandomDriver::ChangeWindows()
{
    Windows &windows = sim_.windows;
    if (!windows.windows.empty() && random_.OneIn(3)) {
        windows.Remove(windows.windows[random_.Below(static_cast<uint32_t>(windows.windows.size()))].handle);
        return;
    }
    if (!windows.windows.empty() && random_.OneIn(2)) {
        SimWindow &window = windows.windows[random_.Below(static_cast<uint32_t>(windows.windows.size()))];
        OffsetRect(&window.rect, random_.Between(-200, 200), random_.Between(-200, 200));
        return;
    }
    if (windows.windows.size() >= 7)
        return;
    RECT rect;
    rect.left = random_.Between(-100, 1100);
    rect.top = random_.Between(-100, 800);
    rect.right = rect.left + random_.Between(0, 400);
    rect.bottom = rect.top + random_.Between(0, 300);
    LONG style = random_.OneIn(5) ? WS_POPUP : WS_VISIBLE | WS_POPUP;
    LONG exStyle = random_.OneIn(5) ? 0 : WS_EX_LAYERED;
    HWND handle = windows.Add(thread_, rect, style, exStyle);
    if (!random_.OneIn(3))
        windows.Find(handle)->content = RGB(random_.Below(256), random_.Below(256), random_.Below(256));
}

void RandomDriver::FailSystemCalls()
{
    if (random_.OneIn(3)) {
        if (sim_.screen.failCopy) {
            sim_.screen.failCopy = nullptr;
        } else {
            // Every nth copy from the screen fails, as while the desktop switches.
            auto copies = std::make_shared<unsigned>(0);
            unsigned every = 1 + random_.Below(4);
            sim_.screen.failCopy = [copies, every](const ScreenCopy &) { return ++*copies % every == 0; };
        }
        return;
    }
    sim_.objects.FailCalls(CREATING_CALLS[random_.Below(sizeof(CREATING_CALLS) / sizeof(CREATING_CALLS[0]))], 1,
                           static_cast<int>(random_.Below(4)));
}

void RandomDriver::ChooseSystem()
{
    sim_.version.major = random_.OneIn(4) ? 5 : 6;
    sim_.modules.dwmPresent = !random_.OneIn(5);
    sim_.modules.dwmHasEntry = !random_.OneIn(8);
    sim_.modules.d3d9Present = !random_.OneIn(4);
    sim_.modules.d3d9Result = random_.OneIn(6) ? E_FAIL : S_OK;
}

void RandomDriver::ScheduleWake()
{
    System *sim = &sim_;
    // A status that ends a movie fetch (1, 2 or 4), so that no fetch waits on.
    const UINT32 statuses[] = {1, 2, 4};
    UINT32 status = statuses[random_.Below(3)];
    sim_.clock.At(sim_.clock.now + 1 + random_.Below(3000), [sim, status] {
        Driver &driver = sim->driver;
        driver.MarkChanged(RECT{0, 0, static_cast<LONG>(driver.Width()), static_cast<LONG>(driver.Height())});
        driver.PointerChanged();
        driver.DeliverMovieFrame(std::vector<BYTE>(16, 0xC5), status, 0);
    });
}

void RandomDriver::Calm()
{
    Driver &driver = sim_.driver;
    lost_ = false;
    resultsBeforeLoss_.clear();
    driver.results.clear();
    driver.pingAnswers = true;
    driver.movieNameResults.clear();
    sim_.screen.failCopy = nullptr;
    sim_.displays.changeResult = nullptr;
    for (const char *function : CREATING_CALLS)
        sim_.objects.FailCalls(function, 0);
}

std::string RandomDriver::Describe() const
{
    const Driver &driver = sim_.driver;
    std::string text = lost_ ? "driver lost" : "driver serving";
    text += driver.pingAnswers ? ", ping answers" : ", ping silent";
    for (const auto &forced : driver.results) {
        char part[48];
        snprintf(part, sizeof(part), ", %s answers %d", EscapeName(forced.first), forced.second);
        text += part;
    }
    char part[160];
    snprintf(part, sizeof(part),
             "; next open: %s%s%s; surface %s %ux%u; movie %s, file %lu bytes, %u frames queued%s%s",
             driver.reply.directSurface ? "direct" : "shadow", driver.reply.waitDirtyEvent ? ", waits dirty" : "",
             driver.reply.waitMovieEvent ? ", waits movie" : "", driver.Open() ? "open" : "closed", driver.Width(),
             driver.Height(), driver.movieOn ? "on" : "off", static_cast<unsigned long>(driver.movieFileSize),
             static_cast<unsigned>(driver.movieFrames.size()),
             sim_.displays.changeResult ? "; settings calls fail" : "", sim_.screen.failCopy ? "; copies fail" : "");
    return text + part;
}

void ForgetRecords(System &sim)
{
    sim.driver.log.clear();
    sim.driver.dcRequests.clear();
    sim.driver.dirtyRects.clear();
    sim.displays.changes.clear();
    sim.displays.settingsReads.clear();
    sim.pointer.moves.clear();
    sim.pointer.parameterCalls.clear();
    sim.pointer.draws.clear();
    sim.pointer.monitorQueries.clear();
    sim.clock.sleeps.clear();
    sim.clock.waits.clear();
    sim.screen.copies.clear();
    sim.modules.loads.clear();
    sim.modules.compositionCalls.clear();
}

} // namespace vsim
