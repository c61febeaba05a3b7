// VorlixGetDirtyInfo through the DLL when nothing changed, against one bare
// ExtEscape into the simulated driver, and with a driver that answers at
// once, to show the library's own part apart from the simulator's; and its
// wake-up when the driver signals its event from another thread, against a
// bare WaitForSingleObject woken the same way (real clock, real event).
#include <stdio.h>
#include <string.h>

#include "bench_support.h"

namespace {

using namespace bench;

// A driver that answers a poll at once: nothing changed. The simulator's
// escape costs hundreds of nanoseconds (it copies its map and records the
// call); with this one the poll's time is almost all the library's own.
int(WINAPI *simulatorEscape)(HDC, int, int, LPCSTR, int, LPSTR);

int WINAPI InstantEscape(HDC dc, int code, int inputSize, LPCSTR input, int outputSize, LPSTR output)
{
    if (code != ESC_POLL_DIRTY || outputSize < 8 || output == NULL)
        return simulatorEscape(dc, code, inputSize, input, outputSize, output);
    memset(output, 0, 8);
    return 1;
}

int LibraryPartOfEmptyPoll(Desktop &desktop, Table &table)
{
    void **slot = ImportSlot(desktop.module(), "GDI32.dll", "ExtEscape");
    simulatorEscape = reinterpret_cast<decltype(simulatorEscape)>(Rebind(slot, reinterpret_cast<void *>(InstantEscape)));
    // The bare call goes through the same kind of pointer the DLL calls through.
    int(WINAPI *volatile escape)(HDC, int, int, LPCSTR, int, LPSTR) = InstantEscape;
    DirtyInfo info = {};
    BYTE reply[8];
    Plan plan;
    plan.warmup = 5;
    plan.samples = 41;
    plan.batch = 20000;
    const HDC dc = desktop.driverDc();
    const VorlixHandle handle = desktop.handle();
    Operation poll = {nullptr, [&] { VorlixGetDirtyInfo(handle, &info, 0); }};
    Operation bare = {nullptr, [&] { escape(dc, ESC_POLL_DIRTY, 0, NULL, 8, reinterpret_cast<LPSTR>(reply)); }};
    Row row;
    row.figure = "VorlixGetDirtyInfo, nothing changed, time-out 0, driver answering at once";
    row.reference = "one bare call of the same driver's poll";
    row.goal = Goal::ExtraAtMost(20e-9);
    MeasurePair(plan, poll, bare, row.samples, row.referenceSamples);
    row.note = Format("the library's own part: %.2f ns a call (the call through the export, the checks, the "
                      "escape's arguments, the reply's test)",
                      (row.samples.Median() - row.referenceSamples.Median()) * 1e9);
    table.Add(row);
    Rebind(slot, reinterpret_cast<void *>(simulatorEscape));
    return 1;
}

int EmptyPoll(Table &table)
{
    DesktopOptions options; // 1920 x 1080, shadow image, polling
    Desktop desktop(options);
    DirtyInfo info = {};
    BYTE reply[8];
    Plan plan;
    plan.warmup = 5;
    plan.samples = 41;
    plan.batch = 2000;
    int calls = 0;
    Operation poll = {nullptr, [&] {
                          desktop.Poll(info);
                          // The simulator records every escape; keep its log short.
                          if (++calls % 1000 == 0)
                              desktop.ForgetRecords();
                      }};
    Operation escape = {nullptr, [&] {
                            desktop.BarePoll(reply);
                            if (++calls % 1000 == 0)
                                desktop.ForgetRecords();
                        }};
    Row row;
    row.figure = "VorlixGetDirtyInfo, nothing changed, time-out 0";
    row.reference = "one bare ExtEscape(ESC_POLL_DIRTY) into the simulated driver";
    row.goal = Goal::AtMost(1.5);
    MeasurePair(plan, poll, escape, row.samples, row.referenceSamples);
    row.note = Format("the library adds %s a call to the driver's own %s",
                      Duration(row.samples.Median() - row.referenceSamples.Median()).c_str(),
                      Duration(row.referenceSamples.Median()).c_str());
    table.Add(row);
    return 1 + LibraryPartOfEmptyPoll(desktop, table);
}

// A second thread that, when asked, waits until the main thread is surely
// blocked, notes the time and has the driver report a change, which signals
// the driver's dirty event as a display driver does.
class Waker {
public:
    Waker() : go_(CreateEventA(NULL, FALSE, FALSE, NULL)), done_(CreateEventA(NULL, FALSE, FALSE, NULL))
    {
        thread_ = CreateThread(NULL, 0, Main, this, 0, NULL);
    }
    ~Waker()
    {
        stop_ = true;
        SetEvent(go_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(go_);
        CloseHandle(done_);
    }
    // Asks for one wake-up; the caller then blocks in the wait it times.
    void Arm() { SetEvent(go_); }
    // When the driver was told, once the wake-up is over.
    LONGLONG Signalled()
    {
        WaitForSingleObject(done_, INFINITE);
        return signalled_;
    }

private:
    static DWORD WINAPI Main(LPVOID parameter)
    {
        Waker &waker = *static_cast<Waker *>(parameter);
        for (;;) {
            WaitForSingleObject(waker.go_, INFINITE);
            if (waker.stop_)
                return 0;
            // Half a millisecond is far longer than the main thread needs to
            // get into its wait.
            LONGLONG until = Ticks() + static_cast<LONGLONG>(0.0005 / TicksToSeconds(1));
            while (Ticks() < until)
                YieldProcessor();
            waker.signalled_ = Ticks();
            vsim::Sim().driver.MarkBlock(3, 3);
            SetEvent(waker.done_);
        }
    }

    HANDLE go_, done_, thread_;
    volatile bool stop_ = false;
    volatile LONGLONG signalled_ = 0;
};

int WakeUp(Table &table)
{
    DesktopOptions options;
    options.shadow = false; // the wake-up itself, without a refresh after it
    options.waitEvent = true;
    options.realClock = true;
    Desktop desktop(options);
    HANDLE dirtyEvent = vsim::Sim().driver.dirtyEvent;
    Waker waker;
    DirtyInfo info = {};
    BYTE reply[8];
    Plan plan;
    plan.warmup = 10;
    plan.samples = 201;
    // Three ways, in turn: the library's call; the bare wait; the bare wait
    // followed by the one poll the library makes after it.
    Samples library, bareWait, waitAndPoll;
    for (int i = -plan.warmup; i < plan.samples; ++i) {
        for (int way = 0; way < 3; ++way) {
            const int which = (way + i) % 3;
            waker.Arm();
            LONGLONG woken;
            if (which == 0) {
                VorlixGetDirtyInfo(desktop.handle(), &info, 2000);
                woken = Ticks();
            } else if (which == 1) {
                WaitForSingleObject(dirtyEvent, 2000);
                woken = Ticks();
                desktop.BarePoll(reply); // takes the change, as the library's poll does
            } else {
                WaitForSingleObject(dirtyEvent, 2000);
                desktop.BarePoll(reply);
                woken = Ticks();
            }
            double seconds = TicksToSeconds(woken - waker.Signalled());
            desktop.ForgetRecords();
            if (i >= 0)
                (which == 0 ? library : which == 1 ? bareWait : waitAndPoll).seconds.push_back(seconds);
        }
    }
    const char *figure = "wake-up of VorlixGetDirtyInfo (event wait), driver signals from another thread";
    Row row;
    row.figure = figure;
    row.samples = library;
    row.reference = "bare WaitForSingleObject on the same event, woken the same way";
    row.referenceSamples = bareWait;
    row.goal = Goal::AtMost(1.2);
    row.note = Format("from the driver being told of a change to the call's return; %s more than the bare wait, "
                      "which is the one ESC_POLL_DIRTY after the wait: the simulated driver resets its event there, "
                      "a round trip to the Wine server",
                      Duration(library.Median() - bareWait.Median()).c_str());
    table.Add(row);
    row = Row();
    row.figure = "the same wake-ups of VorlixGetDirtyInfo";
    row.samples = library;
    row.reference = "bare WaitForSingleObject + one bare ExtEscape(ESC_POLL_DIRTY)";
    row.referenceSamples = waitAndPoll;
    row.note = "what the library adds to the wait and the poll it must make";
    table.Add(row);
    return 1;
}

} // namespace

int main()
{
    PrintHeader("bench_dirty_info: VorlixGetDirtyInfo through Vorlix.dll on the simulated driver");
    Table table("VorlixGetDirtyInfo, 1920 x 1080");
    int goals = EmptyPoll(table);
    goals += WakeUp(table);
    return Finish(table.Print(), goals);
}
