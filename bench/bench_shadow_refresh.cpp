// The shadow refresh through the DLL, on a simulated screen: a typical
// desktop change (pointer resting and moving, warm and cold caches) and a
// change of every block at 1920 x 1080 against what a GDI grabber does every
// frame, the strong way (32-bit copy + SIMD conversion) and the plain way
// (24-bit copy + byte exchange); the walk of the block map of a 3840 x 2160
// image, empty and full, per block; and the BitBlts a refresh makes for
// typical changes.
#include <string.h>

#include <random>

#include "bench_support.h"

namespace {

using namespace bench;

// Marks what the driver would see of a change to an image rectangle.
void Change(const RECT &rect)
{
    vsim::Sim().driver.MarkChanged(rect);
}

// Copies from the screen a poll made, counted on one untimed run.
size_t CopiesOf(Desktop &desktop, const std::function<void()> &change)
{
    desktop.ForgetRecords();
    change();
    DirtyInfo info;
    desktop.Poll(info);
    size_t copies = vsim::Sim().screen.copies.size();
    desktop.ForgetRecords();
    return copies;
}

// Blocks the driver marks for a change, read from its map after one poll.
size_t MarkedBy(Desktop &desktop, const std::function<void()> &change)
{
    change();
    DirtyInfo info;
    desktop.Poll(info);
    const SurfaceInfo &surface = desktop.surface();
    const BYTE *map = vsim::Sim().driver.BlockMap();
    size_t marked = 0;
    for (size_t i = 0; i < static_cast<size_t>(surface.mapPitch) * surface.blockRows; ++i)
        marked += __builtin_popcount(map[i]);
    desktop.ForgetRecords();
    return marked;
}

int TypicalAndFull(Table &table)
{
    DesktopOptions options; // 1920 x 1080, shadow image, pointer on
    Desktop desktop(options);
    FrameGrabber strong(options.width, options.height, FrameGrabber::STRONG);
    FrameGrabber plain(options.width, options.height, FrameGrabber::PLAIN);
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

    Plan warm;
    warm.warmup = 3;
    warm.samples = 41;
    warm.run = 6; // each in its own steady state: runs of 6, the first of each not kept
    Plan cold = warm;
    cold.run = 1;
    struct Case {
        const char *figure;
        bool cold;
        bool pointerMoves;
        bool wholeImage;
        Goal goal;
    };
    const Case cases[] = {
        {"typical change (400x300 window + caret), warm, pointer resting", false, false, false, Goal()},
        {"typical change, warm, pointer moving", false, true, false, Goal()},
        {"typical change, cold caches, pointer resting", true, false, false, Goal()},
        {"typical change, cold caches, pointer moving", true, true, false, Goal::AtMost(0.1)},
        {"every block changed, warm", false, false, true, Goal::AtMost(1.1)},
        {"every block changed, cold caches", true, false, true, Goal()},
    };
    int goals = 0;
    for (const Case &c : cases) {
        auto change = [&] {
            if (c.pointerMoves)
                movePointer();
            if (c.wholeImage)
                Change(whole);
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
        Operation strongGrab = {flush, [&] { strong.Grab(); }};
        Operation plainGrab = {flush, [&] { plain.Grab(); }};
        Row row;
        row.figure = Format("shadow refresh: %s", c.figure);
        row.reference = FrameGrabber::Name(FrameGrabber::STRONG);
        row.secondReference = FrameGrabber::Name(FrameGrabber::PLAIN);
        row.goal = c.goal;
        MeasureTriple(c.cold ? cold : warm, refresh, strongGrab, plainGrab, row.samples, row.referenceSamples,
                      row.secondSamples);
        const double blocks = static_cast<double>(MarkedBy(desktop, change));
        const size_t copies = CopiesOf(desktop, change);
        row.note = Format("%zu BitBlts a refresh, %.0f blocks (%.1f%% of the image), %.3f ns a changed pixel; the strong "
                          "grab costs %.1f times as much (%.3f ns a pixel), the plain grab %.1f (%.3f ns a pixel)",
                          copies, blocks, 100 * blocks * 64 / pixels, row.samples.Median() / (blocks * 64) * 1e9,
                          row.referenceSamples.Median() / row.samples.Median(),
                          row.referenceSamples.Median() / pixels * 1e9,
                          row.secondSamples.Median() / row.samples.Median(), row.secondSamples.Median() / pixels * 1e9);
        goals += c.goal.kind != GoalKind::None;
        table.Add(row);
    }
    return goals;
}

// A change pattern at 3840 x 2160, in image pixels.
struct Pattern {
    const char *name;
    std::vector<RECT> rects;
    int samples;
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
    patterns.push_back({"checkerboard, every other block (the worst case)", checkerboard, 5});
    patterns.push_back({"every block", {{0, 0, width, height}}, 11});
    return patterns;
}

int LargeImage(Table &walkTable, Table &patternTable)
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
        row.note = Format("%.3f ns a block of the whole map: the walk is read a band at a time, so this is the "
                          "map's copy and the first band's walk",
                          row.samples.Median() / blocks * 1e9);
        walkTable.Add(row);
    }

    FrameGrabber strong(options.width, options.height, FrameGrabber::STRONG);
    FrameGrabber plain(options.width, options.height, FrameGrabber::PLAIN);
    Operation strongGrab = {nullptr, [&] { strong.Grab(); }};
    Operation plainGrab = {nullptr, [&] { plain.Grab(); }};
    for (const Pattern &pattern : Patterns(options.width, options.height)) {
        auto change = [&] {
            for (const RECT &rect : pattern.rects)
                Change(rect);
        };
        size_t marked = MarkedBy(desktop, change);
        size_t copies = CopiesOf(desktop, change);
        Plan plan;
        plan.warmup = pattern.samples > 5 ? 3 : 1;
        plan.samples = pattern.samples;
        Row row;
        row.figure = Format("refresh: %s", pattern.name);
        row.reference = "strong grab 3840x2160";
        row.secondReference = "plain grab 3840x2160";
        Operation refresh = {[&] {
                                 desktop.ForgetRecords();
                                 change();
                             },
                             [&] { desktop.Poll(info); }};
        MeasureTriple(plan, refresh, strongGrab, plainGrab, row.samples, row.referenceSamples, row.secondSamples);
        row.note = Format("%zu blocks, %zu BitBlts (%.1f blocks a BitBlt), %.3f ns a changed pixel", marked, copies,
                          copies ? static_cast<double>(marked) / copies : 0.0,
                          row.samples.Median() / (64.0 * marked) * 1e9);
        patternTable.Add(row);
    }
    return 0;
}

} // namespace

int main()
{
    PrintHeader("bench_shadow_refresh: the shadow refresh through Vorlix.dll on a simulated screen");
    Table refresh("Shadow refresh, 1920 x 1080, against full-frame grabs of the same simulated screen");
    int goals = TypicalAndFull(refresh);
    int missed = refresh.Print();
    Table walk("Block map walk, 3840 x 2160 (480 x 270 blocks), timed between the calls around it");
    Table patterns("BitBlts a refresh makes for typical changes, 3840 x 2160, against full-frame grabs");
    LargeImage(walk, patterns);
    missed += walk.Print();
    missed += patterns.Print();
    return Finish(missed, goals);
}
