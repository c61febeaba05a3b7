// Simulated time: timeGetTime reads it, and only Sleep and the waits on the
// driver's events move it on, so back-off sequences and time-outs are
// checked exactly and no test waits for real time.
#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

DWORD(WINAPI *RealtimeGetTime)();
VOID(WINAPI *RealSleep)(DWORD);
DWORD(WINAPI *RealWaitForSingleObject)(HANDLE, DWORD);

// Simulated time that passed in pauses since something last happened; a
// library that pauses this long without end would hang the test.
DWORD idleTime = 0;

void NoteIdle(DWORD milliseconds)
{
    Clock &clock = Sim().clock;
    idleTime += milliseconds;
    if (idleTime > clock.hangLimit)
        Fatal("the library kept pausing for %lu simulated ms without anything happening", idleTime);
}

DWORD WINAPI SimtimeGetTime()
{
    Clock &clock = Sim().clock;
    if (!clock.simulated)
        return RealtimeGetTime();
    ++clock.timeReads;
    return clock.now;
}

VOID WINAPI SimSleep(DWORD milliseconds)
{
    Clock &clock = Sim().clock;
    if (!clock.simulated) {
        RealSleep(milliseconds);
        return;
    }
    clock.sleeps.push_back(milliseconds);
    NoteIdle(milliseconds);
    clock.Advance(milliseconds);
}

bool Signalled(HANDLE handle)
{
    return RealWaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

DWORD WINAPI SimWaitForSingleObject(HANDLE handle, DWORD timeout)
{
    System &sim = Sim();
    Clock &clock = sim.clock;
    bool driverEvent = handle != NULL && (handle == sim.driver.dirtyEvent || handle == sim.driver.movieEvent);
    if (!clock.simulated || !driverEvent)
        return RealWaitForSingleObject(handle, timeout);

    // Let simulated time run up to the time-out, stopping as soon as
    // something scheduled on the way signals the event.
    DWORD waited = 0;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (Signalled(handle)) {
            result = WAIT_OBJECT_0;
            break;
        }
        DWORD next;
        bool pending = ClockAccess::NextScheduled(clock, next);
        DWORD remaining = timeout == INFINITE ? INFINITE : timeout - waited;
        if (pending && (remaining == INFINITE || next - clock.now <= remaining)) {
            DWORD step = next - clock.now;
            waited += step;
            clock.Advance(step);
            continue;
        }
        if (remaining == INFINITE)
            Fatal("the library waits without a time-out on an event nothing will signal");
        NoteIdle(remaining);
        clock.Advance(remaining);
        break;
    }
    clock.waits.push_back({handle, timeout, result});
    return result;
}

} // namespace

void NoteActivity()
{
    idleTime = 0;
}

bool ClockAccess::NextScheduled(const Clock &clock, DWORD &at)
{
    if (clock.scheduled_.empty())
        return false;
    at = clock.scheduled_.begin()->first;
    if (static_cast<LONG>(at - clock.now) < 0)
        at = clock.now;
    return true;
}

void Clock::At(DWORD at, std::function<void()> action)
{
    scheduled_.emplace(at, std::move(action));
}

void Clock::Advance(DWORD milliseconds)
{
    DWORD target = now + milliseconds;
    while (!scheduled_.empty() && static_cast<LONG>(scheduled_.begin()->first - target) <= 0) {
        auto first = scheduled_.begin();
        if (static_cast<LONG>(first->first - now) > 0)
            now = first->first;
        std::function<void()> action = std::move(first->second);
        scheduled_.erase(first);
        idleTime = 0;
        action();
    }
    now = target;
}

void Clock::Clear()
{
    simulated = true;
    now = 1000;
    sleeps.clear();
    waits.clear();
    timeReads = 0;
    hangLimit = 600000;
    scheduled_.clear();
    idleTime = 0;
}

// A host's time-outs run on the library's clock, which the library's own
// waits move on. The host's Sleep stays real: its other threads pause too.
void AddHostClockHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("WINMM.dll", timeGetTime);
}

void AddClockHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("WINMM.dll", timeGetTime);
    VSIM_HOOK("KERNEL32.dll", Sleep);
    VSIM_HOOK("KERNEL32.dll", WaitForSingleObject);
}

} // namespace vsim
