// A capture driver and desktop that keep to the driver's promises but
// otherwise behave at random: blocks change and the pointer moves, escapes
// fail for a while, the driver stops answering its ping and comes back,
// display modes change under the library, movie frames come with any status
// and offset, copies from the screen and object creation fail now and then.
// Everything follows from one seed, so a run repeats exactly from it.
//
// Use: construct on the simulator after it is attached, SetUpDesktop(), then
// call Step() between the host's calls; ScheduleWake() before a call that
// would otherwise wait without end.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "vorlix_sim.h"

namespace vsim {

// A small, fast generator with a 64-bit state (splitmix64).
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t Next();
    uint32_t Below(uint32_t bound) { return bound ? Next() % bound : 0; } // 0 to bound - 1
    int32_t Between(int32_t low, int32_t high);                            // low to high, both included
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

class RandomDriver {
public:
    RandomDriver(System &sim, uint32_t seed);

    // The desktop a run starts from: a primary display, a mirroring and an
    // extending capture device. Their descriptions open instances.
    void SetUpDesktop();
    const DisplayDevice &Mirror() const { return sim_.displays.devices.at(mirrorIndex_); }
    const DisplayDevice &Extending() const { return sim_.displays.devices.at(extendingIndex_); }

    // What happens between two calls of the host.
    void Step();
    // A change and a finished movie frame within the next few simulated
    // seconds, for a call whose time-out would let it wait without end.
    void ScheduleWake();
    // What the system reports to an instance built from now on (version,
    // optional modules); a system does not change this under a live instance.
    void ChooseSystem();
    // The driver answers every command again and nothing is made to fail.
    void Calm();
    // The state that shapes the driver's answers, for failure messages.
    std::string Describe() const;

    Random &random() { return random_; }

private:
    void ChangeScreen();
    void ForceResults();
    void LoseOrRegainDriver();
    void ChangeReply();
    void ChangeDisplays();
    void ChangeMovie();
    void ChangeWindows();
    void ChangePointer();
    void FailSystemCalls();
    RECT RandomImageRect();

    System &sim_;
    Random random_;
    size_t primaryIndex_ = 0, mirrorIndex_ = 0, extendingIndex_ = 0;
    DWORD thread_ = 0; // the host's thread, whose layered windows come and go
    bool lost_ = false;
    std::map<int, int> resultsBeforeLoss_;
    unsigned copyCalls_ = 0;
};

// Drops what the simulator recorded of the library's calls (escapes, settings
// changes, copies, pauses, waits, draws), keeping the state; a long run calls
// it now and then so that its memory stays flat.
void ForgetRecords(System &sim);

} // namespace vsim
