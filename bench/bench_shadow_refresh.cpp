// The shadow refresh through the DLL, on the simulated screen and on a real
// one (Wine's display under Xvfb, the driver still simulated): a typical
// desktop change (pointer resting and moving, warm and cold caches), 10% of
// the blocks scattered and a change of every block at 1920 x 1080 against
// what a GDI grabber does every frame, the strongest way (the fastest of a
// one-call 32-bit copy and copies in bands, + SIMD conversion) and the
// one-call way; the scattered blocks and the 3840 x 2160 checkerboard also
// after a whole frame, as a host has them; the walk of the block map of a
// 3840 x 2160 image, empty and full, per block; the BitBlts a refresh makes
// for typical changes; where a refresh of every block and of the
// checkerboard goes, beside the grab's own copies; and the memory an open
// surface takes.
#include <string.h>

#include <algorithm>
#include <random>

#include "bench_support.h"

namespace {

using namespace bench;

// Marks what the driver would see of a change to an image rectangle.
void Change(const RECT &rect)
{
    vsim::Sim().driver.MarkChanged(rect);
}

// What one untimed poll of a change did: its copies from the screen, the
// blocks the driver marked, and whether the image then shows the screen.
struct OnePoll {
    size_t copies = 0;
    size_t marked = 0;
    std::string check;
};

OnePoll PollOnce(Desktop &desktop, const std::function<void()> &change)
{
    desktop.ForgetRecords();
    change();
    DirtyInfo info;
    desktop.Poll(info);
    OnePoll poll;
    poll.copies = vsim::Sim().screen.copies.size();
    const SurfaceInfo &surface = desktop.surface();
    const BYTE *map = vsim::Sim().driver.BlockMap();
    for (size_t i = 0; i < static_cast<size_t>(surface.mapPitch) * surface.blockRows; ++i)
        poll.marked += __builtin_popcount(map[i]);
    poll.check = desktop.CheckAgainstScreen();
    desktop.ForgetRecords();
    return poll;
}

// What a host does first: asks every block, and takes the frame.
void WholeFrame(Desktop &desktop)
{
    const RECT whole = {0, 0, static_cast<LONG>(desktop.surface().surfaceWidth),
                        static_cast<LONG>(desktop.surface().surfaceHeight)};
    VorlixSetDirtyRect(desktop.handle(), &whole);
    DirtyInfo info;
    desktop.Poll(info);
    desktop.ForgetRecords();
}

// One block in ten, drawn at random (the same blocks every run).
std::vector<RECT> ScatteredBlocks(LONG width, LONG height)
{
    const LONG columns = width / 8, rows = height / 8;
    std::vector<LONG> blocks(static_cast<size_t>(columns) * rows);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<LONG>(i);
    std::mt19937 random(23);
    std::shuffle(blocks.begin(), blocks.end(), random);
    blocks.resize(blocks.size() / 10);
    std::vector<RECT> rects;
    for (LONG block : blocks)
        rects.push_back(RECT{8 * (block % columns), 8 * (block / columns), 8 * (block % columns) + 8,
                             8 * (block / columns) + 8});
    return rects;
}

// The DLL's DrawIconEx, timed: the time inside it since the last Reset.
struct DrawProbe {
    explicit DrawProbe(HMODULE dll) : slot(ImportSlot(dll, "USER32.dll", "DrawIconEx"))
    {
        drawn = reinterpret_cast<Draw>(Rebind(slot, reinterpret_cast<void *>(Timed)));
    }
    ~DrawProbe() { Rebind(slot, reinterpret_cast<void *>(drawn)); }
    typedef BOOL(WINAPI *Draw)(HDC, int, int, HICON, int, int, UINT, HBRUSH, UINT);
    static BOOL WINAPI Timed(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH brush, UINT flags)
    {
        const LONGLONG start = Ticks();
        const BOOL result = drawn(dc, x, y, icon, width, height, step, brush, flags);
        ticks += Ticks() - start;
        return result;
    }
    void **slot;
    static Draw drawn;
    static LONGLONG ticks;
};
DrawProbe::Draw DrawProbe::drawn;
LONGLONG DrawProbe::ticks;

// Where the time of a refresh of a change goes, timed between the DLL's
// calls, each part against the strongest grab of the same screen; beside
// them, the same grab's own copies timed the same way, so that the refresh's
// copies are set against copies of the same pixels and not the whole grab.
void RefreshParts(Desktop &desktop, FrameGrabber &strongest, Table &table, const char *name,
                  const std::function<void()> &change, int samples, const char *drawNote)
{
    DirtyInfo info;
    CallProbe probe(desktop.module());
    DrawProbe draws(desktop.module());
    struct Part {
        const char *figure;
        std::function<double(LONGLONG returned)> of;
    };
    const CallTimes &t = CallProbe::times;
    const Part parts[] = {
        {"from the poll's return to the first copy: the pointer's probe, the map's copy, the first bands' walk",
         [&](LONGLONG) { return TicksToSeconds(t.firstBitBlt - t.escapeReturned); }},
        {"inside the copies from the screen",
         [&](LONGLONG) { return TicksToSeconds(t.lastBitBltReturned - t.firstBitBlt - t.betweenBitBlts); }},
        {"between the copies: their conversion, the later bands' walk",
         [&](LONGLONG) { return TicksToSeconds(t.betweenBitBlts); }},
        {"after the last copy: the last band's conversion, the pointer drawn, its blocks marked",
         [&](LONGLONG returned) { return TicksToSeconds(returned - t.lastBitBltReturned); }},
        {"of that, the system's DrawIconEx", [&](LONGLONG) { return TicksToSeconds(DrawProbe::ticks); }},
    };
    const size_t partCount = sizeof(parts) / sizeof(parts[0]);
    std::vector<Operation> operations;
    for (const Part &part : parts)
        operations.push_back(Operation::Timed(
            [&] {
                desktop.ForgetRecords();
                change();
                CallProbe::Reset();
                DrawProbe::ticks = 0;
            },
            [&] {
                desktop.Poll(info);
                return part.of(Ticks());
            }));
    operations.push_back(Operation::Timed([&] { strongest.copyTicks = 0; },
                                          [&] {
                                              strongest.Grab();
                                              return TicksToSeconds(strongest.copyTicks);
                                          }));
    operations.push_back(Operation(nullptr, [&] { strongest.Grab(); }));
    Plan plan;
    plan.warmup = 3;
    plan.samples = samples;
    plan.run = 6;
    const std::vector<Samples> taken = MeasureEach(plan, operations);
    const double sum = taken[0].Median() + taken[1].Median() + taken[2].Median() + taken[3].Median();
    for (size_t i = 0; i < partCount; ++i) {
        Row row;
        row.figure = Format("%s: %s", name, parts[i].figure);
        row.reference = strongest.Describe();
        row.samples = taken[i];
        row.referenceSamples = taken.back();
        row.note = Format("%.3f of the sum of the parts' medians%s", taken[i].Median() / sum,
                          i + 1 == partCount ? drawNote : "");
        table.Add(row);
    }
    Row row;
    row.figure = Format("beside it, the strongest grab's own copies from the screen (%s)", name);
    row.reference = strongest.Describe();
    row.samples = taken[partCount];
    row.referenceSamples = taken.back();
    row.note = Format("the refresh's copies cost %.3f of these", taken[1].Median() / taken[partCount].Median());
    table.Add(row);
}

// What each of the refresh's settings for its copies costs, one at a time,
// on copies alone of a whole 1920 x 1080 frame in bands as high as the
// refresh's, against the grab's way of making them: the system's BitBlt from
// the screen's context into a 32-bit DIB section of a memory context of its
// own, at its origin.
void CopySettings(Table &table, bool realScreen)
{
    DesktopOptions options;
    options.cursor = FALSE;
    options.realScreen = realScreen;
    Desktop desktop(options);
    const LONG width = options.width, height = options.height;
    DirtyInfo info;
    Change(RECT{0, 0, width, height});
    desktop.Poll(info);
    const LONG lines = vsim::Sim().screen.copies.empty() ? 32 : vsim::Sim().screen.copies[0].height;
    typedef HDC(WINAPI * MakeDc)(LPCSTR, LPCSTR, LPCSTR, const DEVMODEA *);
    typedef BOOL(WINAPI * Copy)(HDC, int, int, int, int, HDC, int, int, DWORD);
    typedef BOOL(WINAPI * DropDc)(HDC);
    HMODULE dll = desktop.module();
    // The display context the refresh reads, made and copied from through
    // its imports, as the simulator takes them over.
    HDC display = reinterpret_cast<MakeDc>(*ImportSlot(dll, "GDI32.dll", "CreateDCA"))("DISPLAY", NULL, NULL, NULL);
    const Copy simulatorCopy = reinterpret_cast<Copy>(*ImportSlot(dll, "GDI32.dll", "BitBlt"));
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 8 * width * lines, NULL);
    struct Setting {
        const char *figure;
        LONG lines;
        bool mapped, displayCompatible, viewport, throughSimulator;
    };
    const Setting settings[] = {
        {"the grab's way", lines, false, false, false, false},
        {"the grab's way, twice the lines a copy (half the copies)", 2 * lines, false, false, false, false},
        {"the band's pixels in a file mapping, as the refresh's band images share one band's bytes", lines, true,
         false, false, false},
        {"the band's context compatible with a display context from CreateDC, as the refresh's", lines, false, true,
         false, false},
        {"the viewport moved before each copy, which lands at image coordinates, as the refresh's", lines, false,
         false, true, false},
        {"through the simulator's BitBlt from a display context from CreateDC, as the refresh's import reaches it",
         lines, false, false, false, true},
        {"all of the refresh's settings at once", lines, true, true, true, true},
    };
    std::vector<std::unique_ptr<Dib32>> bands;
    std::vector<Operation> operations;
    for (const Setting &setting : settings) {
        bands.emplace_back(new Dib32(width, setting.lines, setting.displayCompatible ? display : NULL,
                                     setting.mapped ? mapping : NULL));
        const HDC band = bands.back()->dc;
        operations.push_back(Operation([&] { desktop.ForgetRecords(); }, [&setting, band, display, simulatorCopy,
                                                                          width, height] {
            const HDC screen = setting.throughSimulator ? display : vsim::Sim().screen.Dc();
            const Copy copy = setting.throughSimulator ? simulatorCopy : BitBlt;
            for (LONG top = 0; top < height; top += setting.lines) {
                const LONG y = setting.viewport ? top : 0;
                if (setting.viewport)
                    SetViewportOrgEx(band, 0, -top, NULL);
                copy(band, 0, y, width, std::min(setting.lines, height - top), screen, 0, top, SRCCOPY);
            }
        }));
    }
    Plan plan;
    plan.warmup = 3;
    plan.samples = 21;
    plan.run = 6;
    const std::vector<Samples> samples = MeasureEach(plan, operations);
    for (size_t i = 1; i < samples.size(); ++i) {
        Row row;
        row.figure = Format("copies of a frame in %ld-line bands: %s", settings[i].lines, settings[i].figure);
        row.reference = Format("copies of a frame in %ld-line bands, %s", lines, settings[0].figure);
        row.samples = samples[i];
        row.referenceSamples = samples[0];
        row.note = Format("%ld copies, %.3f us a copy", (height + settings[i].lines - 1) / settings[i].lines,
                          samples[i].Median() * 1e6 * settings[i].lines / height);
        table.Add(row);
    }
    bands.clear();
    CloseHandle(mapping);
    reinterpret_cast<DropDc>(*ImportSlot(dll, "GDI32.dll", "DeleteDC"))(display);
}

int TypicalAndFull(Table &table, Table &grabs, Table &parts, bool realScreen)
{
    DesktopOptions options; // 1920 x 1080, shadow image, pointer on
    options.realScreen = realScreen;
    Desktop desktop(options);
    std::unique_ptr<FrameGrabber> strongest = StrongestGrab(options.width, options.height, grabs);
    FrameGrabber oneCall(options.width, options.height, FrameGrabber::STRONG);
    DirtyInfo info;
    const double pixels = static_cast<double>(options.width) * options.height;

    // A 400 x 300 window redrawn where it does not sit on block edges, and a
    // blinking text caret elsewhere: about 6% of the image.
    const RECT window = {757, 389, 1157, 689};
    const RECT caret = {1203, 611, 1205, 627};
    auto typical = [&] {
        Change(window);
        Change(caret);
    };
    // The pointer moving a few pixels a frame, away from the window: the
    // refresh restores where it was and draws it where it is.
    bool pointerLeft = false;
    auto movePointer = [&] {
        pointerLeft = !pointerLeft;
        vsim::Sim().pointer.MoveTo(pointerLeft ? 301 : 309, pointerLeft ? 803 : 806);
    };
    const RECT whole = {0, 0, options.width, options.height};
    const std::vector<RECT> scattered = ScatteredBlocks(options.width, options.height);

    Plan warm;
    warm.warmup = 3;
    warm.samples = 41;
    warm.run = 6; // each in its own steady state: runs of 6, the first of each not kept
    Plan cold = warm;
    cold.run = 1;
    enum Extent { TYPICAL, SCATTERED, WHOLE };
    struct Case {
        const char *figure;
        bool cold;
        bool pointerMoves;
        Extent extent;
        Goal goal;
        const char *goalName;
        // A host asks a whole frame first (the host library does at every
        // enable and repair), after which every block has been reported;
        // until then, only the changed blocks of a copy are converted.
        bool wholeFrameFirst;
    };
    const Case cases[] = {
        {"typical change (400x300 window + caret), warm, pointer resting", false, false, TYPICAL, Goal(), "", false},
        {"typical change, warm, pointer moving", false, true, TYPICAL, Goal(), "", false},
        {"typical change, cold caches, pointer resting", true, false, TYPICAL, Goal(), "", false},
        {"typical change, cold caches, pointer moving", true, true, TYPICAL, Goal::AtMost(0.1), "typical change", false},
        {"10% of blocks scattered, warm", false, false, SCATTERED, Goal::AtMost(1.0), "10% of blocks scattered", false},
        {"10% of blocks scattered, warm, after a whole frame (as a host has it)", false, false, SCATTERED,
         Goal::AtMost(1.0), "10% of blocks scattered, after a whole frame", true},
        {"every block changed, warm", false, false, WHOLE, Goal::AtMost(1.0), "every block changed", false},
        {"every block changed, cold caches", true, false, WHOLE, Goal(), "", false},
    };
    int goals = 0;
    for (const Case &c : cases) {
        if (c.wholeFrameFirst)
            WholeFrame(desktop);
        auto change = [&] {
            if (c.pointerMoves)
                movePointer();
            if (c.extent == WHOLE)
                Change(whole);
            else if (c.extent == SCATTERED)
                for (const RECT &block : scattered)
                    Change(block);
            else
                typical();
        };
        // Cold: each operation, figure and references alike, after the
        // caches were filled with other bytes.
        Operation refresh = {[&] {
                                 desktop.ForgetRecords();
                                 change();
                                 if (c.cold)
                                     ColdCaches();
                             },
                             [&] { desktop.Poll(info); }};
        std::function<void()> flush = c.cold ? std::function<void()>(ColdCaches) : nullptr;
        Operation strongestGrab = {flush, [&] { strongest->Grab(); }};
        Operation oneCallGrab = {flush, [&] { oneCall.Grab(); }};
        Row row;
        row.figure = Format("shadow refresh: %s", c.figure);
        row.reference = strongest->Describe();
        row.secondReference = oneCall.Describe();
        row.goal = c.goal;
        row.goalName = c.goalName;
        MeasureTriple(c.cold ? cold : warm, refresh, strongestGrab, oneCallGrab, row.samples, row.referenceSamples,
                      row.secondSamples);
        StrongestFirst(row);
        const OnePoll poll = PollOnce(desktop, change);
        const double blocks = static_cast<double>(poll.marked);
        row.note = Format("%zu BitBlts a refresh, %.0f blocks (%.1f%% of the image), %.3f ns a changed pixel; the first "
                          "reference costs %.2f times as much (%.3f ns a pixel), the second %.2f (%.3f ns a pixel); %s",
                          poll.copies, blocks, 100 * blocks * 64 / pixels, row.samples.Median() / (blocks * 64) * 1e9,
                          row.referenceSamples.Median() / row.samples.Median(),
                          row.referenceSamples.Median() / pixels * 1e9,
                          row.secondSamples.Median() / row.samples.Median(), row.secondSamples.Median() / pixels * 1e9,
                          poll.check.c_str());
        goals += c.goal.kind != GoalKind::None;
        table.Add(row);
    }
    RefreshParts(desktop, *strongest, parts, "every block changed, warm", [&] { Change(whole); }, 21,
                 "; the pointer rests, but every block under it changed, so it is drawn again");
    return goals;
}

// A change pattern at 3840 x 2160, in image pixels.
struct Pattern {
    const char *name;
    std::vector<RECT> rects;
    int samples;
    Goal goal = Goal();
    const char *goalName = "";
    bool wholeFrameFirst = false; // as for the 1920 x 1080 cases
};

std::vector<Pattern> Patterns(LONG width, LONG height)
{
    std::vector<Pattern> patterns;
    patterns.push_back({"text caret blinking (2x16 px)", {{1203, 611, 1205, 627}}, 41});
    patterns.push_back({"a word typed (90x18 px)", {{1203, 611, 1293, 629}}, 41});
    patterns.push_back({"400x300 window redrawn + caret", {{757, 389, 1157, 689}, {1203, 611, 1205, 627}}, 41});
    patterns.push_back({"taskbar clock + tray icon", {{3700, 2120, 3790, 2150}, {3600, 2124, 3624, 2148}}, 41});
    patterns.push_back({"800x600 window dragged by (37, 23): old and new place", {{600, 400, 1400, 1000}, {637, 423, 1437, 1023}}, 21});
    patterns.push_back({"1280x720 video playing", {{1000, 600, 2280, 1320}}, 21});
    patterns.push_back({"browser page scrolled (1600x1800)", {{1100, 200, 2700, 2000}}, 11});
    std::vector<RECT> line;
    for (LONG i = 0; i < 1600; i += 2)
        line.push_back(RECT{1000 + i, 300 + i, 1003 + i, 303 + i});
    patterns.push_back({"a diagonal line drawn across 1600 px", line, 21});
    std::vector<RECT> scattered;
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
        LONG x = random() % (width - 16), y = random() % (height - 16);
        scattered.push_back(RECT{x, y, x + 1 + static_cast<LONG>(random() % 16), y + 1 + static_cast<LONG>(random() % 16)});
    }
    patterns.push_back({"300 small scattered updates", scattered, 21});
    std::vector<RECT> checkerboard;
    for (LONG y = 0; y < height; y += 8)
        for (LONG x = (y / 8) % 2 * 8; x < width; x += 16)
            checkerboard.push_back(RECT{x, y, x + 8, y + 8});
    patterns.push_back({"checkerboard, every other block (the worst case)", checkerboard, 5, Goal::AtMost(1.5),
                        "3840x2160 checkerboard"});
    patterns.push_back({"checkerboard, after a whole frame (as a host has it)", checkerboard, 5, Goal::AtMost(1.5),
                        "3840x2160 checkerboard, after a whole frame", true});
    patterns.push_back({"every block", {{0, 0, width, height}}, 11});
    return patterns;
}

// The walk of the map, timed between the DLL's calls: the same on any screen.
void Walk(Table &walkTable)
{
    DesktopOptions options;
    options.width = 3840;
    options.height = 2160;
    options.cursor = FALSE; // the walk alone, no pointer drawn
    Desktop desktop(options);
    const SurfaceInfo &surface = desktop.surface();
    const double blocks = static_cast<double>(surface.blockColumns) * surface.blockRows;
    const size_t mapBytes = static_cast<size_t>(surface.mapPitch) * surface.blockRows;
    std::vector<BYTE> mapCopy(mapBytes);
    Operation copyMap = {nullptr, [&] { memcpy(mapCopy.data(), vsim::Sim().driver.BlockMap(), mapBytes); }};
    DirtyInfo info;
    {
        // A change of the pointer alone is reported with an empty map; with
        // the pointer off the refresh then only copies and walks the map.
        CallProbe probe(desktop.module());
        Plan plan;
        plan.warmup = 20;
        plan.samples = 41;
        plan.batch = 20;
        Operation emptyWalk = Operation::Timed(
            [&] {
                vsim::Sim().driver.PointerChanged();
                desktop.ForgetRecords();
                CallProbe::Reset();
            },
            [&] {
                desktop.Poll(info);
                return TicksToSeconds(Ticks() - CallProbe::times.escapeReturned);
            });
        Row row;
        row.figure = "block map walk, empty map, 3840x2160 (after the poll's escape, to the return)";
        row.reference = Format("memcpy of the %zu-byte map", mapBytes);
        MeasurePair(plan, emptyWalk, copyMap, row.samples, row.referenceSamples);
        row.note = Format("%.3f ns a block (%.0f blocks)", row.samples.Median() / blocks * 1e9, blocks);
        walkTable.Add(row);

        plan.warmup = 3;
        plan.samples = 21;
        plan.batch = 1;
        Operation fullWalk = Operation::Timed(
            [&] {
                Change(RECT{0, 0, options.width, options.height});
                desktop.ForgetRecords();
                CallProbe::Reset();
            },
            [&] {
                desktop.Poll(info);
                return TicksToSeconds(CallProbe::times.firstBitBlt - CallProbe::times.escapeReturned);
            });
        row = Row();
        row.figure = "block map walk, full map, 3840x2160 (after the poll's escape, to its first band's BitBlt)";
        row.reference = Format("memcpy of the %zu-byte map", mapBytes);
        MeasurePair(plan, fullWalk, copyMap, row.samples, row.referenceSamples);
        row.note = Format("%.3f ns a block of the whole map: the walk is read a band at a time, and bands of few "
                          "rectangles are read together up to 256 lines, so this is the map's copy and the walk of "
                          "the bands before the first copy (16 of 16 lines here)",
                          row.samples.Median() / blocks * 1e9);
        walkTable.Add(row);
    }
}

int LargeImage(Table &patternTable, Table &grabs, Table &parts, bool realScreen)
{
    DesktopOptions options;
    options.width = 3840;
    options.height = 2160;
    options.cursor = FALSE;
    options.realScreen = realScreen;
    Desktop desktop(options);
    DirtyInfo info;
    std::unique_ptr<FrameGrabber> strongest = StrongestGrab(options.width, options.height, grabs);
    FrameGrabber oneCall(options.width, options.height, FrameGrabber::STRONG);
    Operation strongestGrab = {nullptr, [&] { strongest->Grab(); }};
    Operation oneCallGrab = {nullptr, [&] { oneCall.Grab(); }};
    int goals = 0;
    for (const Pattern &pattern : Patterns(options.width, options.height)) {
        if (pattern.wholeFrameFirst)
            WholeFrame(desktop);
        auto change = [&] {
            for (const RECT &rect : pattern.rects)
                Change(rect);
        };
        const OnePoll poll = PollOnce(desktop, change);
        Plan plan;
        plan.warmup = pattern.samples > 5 ? 3 : 1;
        // A real screen's copies cost tens of times the simulated ones.
        plan.samples = realScreen ? std::min(pattern.samples, 11) : pattern.samples;
        Row row;
        row.figure = Format("refresh: %s", pattern.name);
        row.reference = Format("3840x2160 %s", strongest->Describe().c_str());
        row.secondReference = Format("3840x2160 %s", oneCall.Describe().c_str());
        row.goal = pattern.goal;
        row.goalName = pattern.goalName;
        Operation refresh = {[&] {
                                 desktop.ForgetRecords();
                                 change();
                             },
                             [&] { desktop.Poll(info); }};
        MeasureTriple(plan, refresh, strongestGrab, oneCallGrab, row.samples, row.referenceSamples, row.secondSamples);
        StrongestFirst(row);
        row.note = Format("%zu blocks, %zu BitBlts (%.1f blocks a BitBlt), %.3f ns a changed pixel; %s", poll.marked,
                          poll.copies, poll.copies ? static_cast<double>(poll.marked) / poll.copies : 0.0,
                          row.samples.Median() / (64.0 * poll.marked) * 1e9, poll.check.c_str());
        goals += pattern.goal.kind != GoalKind::None;
        patternTable.Add(row);
        if (pattern.goal.kind != GoalKind::None)
            RefreshParts(desktop, *strongest, parts, pattern.name, change, 11, "");
    }
    return goals;
}

// The working set an open 1920 x 1080 surface adds to the process, every
// buffer of the refresh touched (every block and a typical change, the
// pointer moving), against the shadow image it holds + 1 MB.
// What the surface's working set grew by, with the shadow image's bytes.
double SurfaceGrowth(bool realScreen, double &shadow)
{
    DesktopOptions options;
    options.realScreen = realScreen;
    double before = 0;
    options.beforeOpen = [&] { before = WorkingSetBytes(); };
    Desktop desktop(options);
    DirtyInfo info;
    Change(RECT{0, 0, options.width, options.height});
    desktop.Poll(info);
    for (int i = 0; i < 4; ++i) {
        vsim::Sim().pointer.MoveTo(301 + 8 * (i % 2), 803);
        Change(RECT{757, 389, 1157, 689});
        desktop.Poll(info);
    }
    shadow = static_cast<double>(desktop.surface().surfacePitch) * desktop.surface().surfaceHeight;
    return WorkingSetBytes() - before;
}

// The goal is on the simulated screen's row; the real screen's row, where
// Wine's display driver takes each copy's pixels from the C library's heap,
// which the working set holds too, shows that the bands' copies keep to it.
int Memory()
{
    printf("\n### Memory of an open 1920 x 1080 surface\n\n");
    printf("| figure | value | reference | ratio | goal | met |\n|---|---|---|---|---|---|\n");
    double goalGrown = 0, goalBound = 0;
    for (bool real : Screens()) {
        double shadow = 0;
        const double grown = SurfaceGrowth(real, shadow);
        const double bound = shadow + (1 << 20);
        printf("| working set the open surface adds (GetProcessMemoryInfo before the open and after refreshes), %s "
               "screen | %.2f MB | the shadow image, %.2f MB | %.3f | at most the shadow image + 1 MB (%.2f MB) | %s |\n",
               ScreenName(real), grown / 1048576, shadow / 1048576, grown / shadow, bound / 1048576,
               grown <= bound ? "yes" : "**no**");
        if (!real) {
            goalGrown = grown;
            goalBound = bound;
        }
    }
    const bool met = goalGrown <= goalBound;
    PrintGoalLine("memory of an open 1920x1080 surface", "-", Format("%.2f MB", goalGrown / 1048576),
                  Format("%.2f MB, the shadow image + 1 MB", goalBound / 1048576), goalGrown / goalBound,
                  "working set <= shadow image + 1 MB", met);
    return !met;
}

} // namespace

int main()
{
    PrintHeader("bench_shadow_refresh: the shadow refresh through Vorlix.dll, on the simulated and a real screen");
    int goals = 0, missed = 0;
    for (bool real : Screens()) {
        const char *screen = ScreenName(real);
        Table grabs(Format("Grabs of the %s screen, 1920 x 1080: band heights against the one-call grab", screen), screen);
        Table refresh(Format("Shadow refresh, 1920 x 1080, %s screen, against full-frame grabs of the same screen", screen),
                      screen);
        Table parts(Format("Where a refresh of every block goes, 1920 x 1080, %s screen, against its strongest grab", screen),
                    screen);
        goals += TypicalAndFull(refresh, grabs, parts, real);
        Table settings(Format("What each of the refresh's settings for a copy costs, 1920 x 1080, %s screen, copies alone",
                              screen),
                       screen);
        CopySettings(settings, real);
        missed += grabs.Print();
        missed += refresh.Print();
        missed += parts.Print();
        missed += settings.Print();
    }
    Table walk("Block map walk, 3840 x 2160 (480 x 270 blocks), timed between the calls around it", "simulated");
    Walk(walk);
    missed += walk.Print();
    for (bool real : Screens()) {
        const char *screen = ScreenName(real);
        Table grabs(Format("Grabs of the %s screen, 3840 x 2160: band heights against the one-call grab", screen), screen);
        Table patterns(Format("BitBlts a refresh makes for typical changes, 3840 x 2160, %s screen, against full-frame grabs",
                              screen),
                       screen);
        Table parts(Format("Where a refresh of the checkerboard goes, before and after a whole frame, 3840 x 2160, %s screen, against its strongest grab",
                           screen),
                    screen);
        goals += LargeImage(patterns, grabs, parts, real);
        missed += grabs.Print();
        missed += patterns.Print();
        missed += parts.Print();
    }
    ++goals;
    missed += Memory();
    return Finish(missed, goals);
}
