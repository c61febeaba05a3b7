// The layered-window overlay through the DLL, on a mirroring device with a
// direct image: the merge of an 800 x 600 capture into the driver's image,
// timed between the calls around it (the capture is read in bands, each
// merged from its copy's return to the next copy, the last to the poll's
// return), against a plain SIMD compare and memcpy of the same bytes;
// and the whole pass against grabs of an 800 x 600 screen: the strongest
// (one call or bands, the fastest) and the one-call grab. Each on the
// simulated screen and on a real one (Wine's display under Xvfb, the driver
// simulated). The DLL's DIB sections are the system's own (DesktopOptions).
#include <string.h>

#include <algorithm>

#include "bench_support.h"

namespace {

using namespace bench;

const DWORD LAYERED_THREAD = 0x4242;
const DWORD NO_THREAD = 0xFFFFFFFF;
const RECT WINDOW = {560, 240, 1360, 840}; // 800 x 600, on block edges
const LONG WINDOW_WIDTH = 800, WINDOW_HEIGHT = 600;

volatile int sink;

// The overlay's figures on one screen; returns the number of goals not met.
int Overlay(bool realScreen, int &goals)
{
    DesktopOptions options;
    options.shadow = false;
    options.cursor = FALSE;
    options.layeredThread = LAYERED_THREAD;
    options.realScreen = realScreen;
    Desktop desktop(options);
    vsim::System &sim = desktop.sim();
    HWND window = sim.windows.Add(LAYERED_THREAD, WINDOW);
    BYTE *image = sim.driver.Image();
    const UINT32 pitch = desktop.surface().surfacePitch;
    const size_t lineBytes = 3 * WINDOW_WIDTH;
    DirtyInfo info;

    // The same bytes as the merge reads: the image's lines under the window
    // and a capture-sized buffer with the same content.
    std::vector<BYTE> capture(lineBytes * WINDOW_HEIGHT);
    auto imageLine = [&](LONG v) { return image + (WINDOW.top + v) * pitch + 3 * WINDOW.left; };
    for (LONG v = 0; v < WINDOW_HEIGHT; ++v)
        memcpy(&capture[v * lineBytes], imageLine(v), lineBytes);
    Operation compareBytes = {nullptr, [&] {
                                  int differ = 0;
                                  for (LONG v = 0; v < WINDOW_HEIGHT; ++v)
                                      differ += !SimdEqual(imageLine(v), &capture[v * lineBytes], lineBytes);
                                  sink = differ;
                              }};
    std::vector<BYTE> target(capture.size());
    Operation copyBytes = {nullptr, [&] {
                               for (LONG v = 0; v < WINDOW_HEIGHT; ++v)
                                   memcpy(&target[v * lineBytes], imageLine(v), lineBytes);
                           }};

    // A compare pass: the thread chosen afresh, then a poll with a change.
    auto startComparePass = [&] {
        VorlixSetTransparentThread(desktop.handle(), NO_THREAD);
        desktop.Poll(info); // takes the whole-image mark that leaving the thread asks for
        VorlixSetTransparentThread(desktop.handle(), LAYERED_THREAD);
        sim.driver.MarkBlock(0, 0);
        desktop.ForgetRecords();
    };
    CallProbe probe(desktop.module());
    auto mergeTime = [&] {
        CallProbe::Reset();
        desktop.Poll(info);
        const LONGLONG returned = Ticks();
        return TicksToSeconds(CallProbe::times.betweenBitBlts + returned - CallProbe::times.lastBitBltReturned);
    };
    Plan plan;
    plan.warmup = 5;
    plan.samples = 61;
    const char *screen = ScreenName(realScreen);
    Table table(Format("Layered-window overlay, an 800 x 600 window on a 1920 x 1080 direct image, %s screen", screen),
                screen);
    const double bytes = static_cast<double>(capture.size());
    {
        // The window shows what is under it: every byte is compared, none written.
        Row row;
        row.figure = "compare merge, 800x600 capture equal to the image";
        row.reference = Format("plain SIMD compare of the same bytes, line by line (%s)", SimdWidthName());
        MeasurePair(plan, Operation::Timed(startComparePass, mergeTime), compareBytes, row.samples, row.referenceSamples);
        row.goal = Goal::ThroughputAtLeast(0.5);
        row.note = Format("%s over the capture, the SIMD compare %s", Rate(bytes, row.samples.Median()).c_str(),
                          Rate(bytes, row.referenceSamples.Median()).c_str());
        ++goals;
        table.Add(row);
    }
    // From here on the window has content of its own, which the driver's
    // image shows and the copies from the screen leave out.
    sim.windows.Find(window)->content = RGB(30, 180, 90);
    {
        Row row;
        row.figure = "compare merge, 800x600 capture differing in every block";
        row.reference = "memcpy of the same bytes, line by line";
        Operation merge = Operation::Timed(
            [&] {
                startComparePass();
                sim.driver.ScreenDrawn(WINDOW); // the window drawn again into the image
                desktop.ForgetRecords();
            },
            mergeTime);
        MeasurePair(plan, merge, copyBytes, row.samples, row.referenceSamples);
        row.note = Format("each block written from its first line and marked; %s",
                          Rate(bytes, row.samples.Median()).c_str());
        table.Add(row);
    }
    {
        Row row;
        row.figure = "copy merge (the passes after the first), 800x600";
        row.reference = "memcpy of the same bytes, line by line";
        Operation merge = Operation::Timed(
            [&] {
                sim.driver.ScreenDrawn(WINDOW);
                desktop.ForgetRecords();
            },
            mergeTime);
        MeasurePair(plan, merge, copyBytes, row.samples, row.referenceSamples);
        row.note = Format("%s", Rate(bytes, row.samples.Median()).c_str());
        table.Add(row);
    }
    {
        // The whole pass: enumeration, capture, merge, release; against
        // what a grabber pays for the same pixels.
        Table grabs(Format("Grabs of 800 x 600 pixels of the %s screen: band heights against the one-call grab", screen),
                    screen);
        std::unique_ptr<FrameGrabber> strongest = StrongestGrab(WINDOW_WIDTH, WINDOW_HEIGHT, grabs);
        FrameGrabber oneCall(WINDOW_WIDTH, WINDOW_HEIGHT, FrameGrabber::STRONG);
        Row row;
        row.figure = "whole copy pass: GetDirtyInfo with the overlay, 800x600 window";
        row.reference = Format("800x600 pixels of the screen, %s", strongest->Describe().c_str());
        row.secondReference = Format("the same, %s", oneCall.Describe().c_str());
        row.goal = Goal::AtMost(1.0);
        row.goalName = "overlay pass";
        Operation pass = {[&] {
                              sim.driver.ScreenDrawn(WINDOW);
                              desktop.ForgetRecords();
                          },
                          [&] { desktop.Poll(info); }};
        MeasureTriple(plan, pass, Operation(nullptr, [&] { strongest->Grab(); }),
                      Operation(nullptr, [&] { oneCall.Grab(); }), row.samples, row.referenceSamples,
                      row.secondSamples);
        StrongestFirst(row);
        sim.driver.ScreenDrawn(WINDOW);
        desktop.Poll(info);
        row.note = desktop.CheckAgainstScreen(&WINDOW);
        ++goals;
        table.Add(row);

        // Parts of the pass, each timed between the DLL's calls into GDI,
        // against the grab that reads the same pixels.
        auto passPart = [&](const char *figure, std::function<double()> part) {
            Row partRow;
            partRow.figure = figure;
            partRow.reference = Format("800x600 pixels of the screen, %s", strongest->Describe().c_str());
            Operation timed = Operation::Timed(pass.prepare, [&] {
                CallProbe::Reset();
                return part();
            });
            MeasurePair(plan, timed, Operation(nullptr, [&] { strongest->Grab(); }), partRow.samples,
                        partRow.referenceSamples);
            return partRow;
        };
        // What the pass does that a grab does not, before it reads the
        // screen: the driver's poll, the thread's windows and their places.
        Row before = passPart("the pass before its first copy: poll, windows, rectangles, capture kept", [&] {
            const LONGLONG called = Ticks();
            desktop.Poll(info);
            return TicksToSeconds(CallProbe::times.firstBitBlt - called);
        });
        before.note = "from the call to the first copy from the screen";
        table.Add(before);
        // The copies alone, without the merges between them: what the pass
        // pays the screen, against a grab's copies and conversion.
        Row copies = passPart("the pass's copies from the screen, 800x600 in bands", [&] {
            desktop.Poll(info);
            return TicksToSeconds(CallProbe::times.lastBitBltReturned - CallProbe::times.firstBitBlt -
                                  CallProbe::times.betweenBitBlts);
        });
        copies.note = Format("the time inside the DLL's calls of BitBlt, %u copies a pass",
                             static_cast<unsigned>(sim.screen.copies.size()));
        table.Add(copies);
        grabs.Print();
    }
    return table.Print();
}

} // namespace

int main()
{
    PrintHeader("bench_layered_overlay: the layered-window overlay through Vorlix.dll, on the simulated and a real screen");
    int goals = 0, missed = 0;
    for (bool real : Screens())
        missed += Overlay(real, goals);
    return Finish(missed, goals);
}
