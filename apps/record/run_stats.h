// What a run counts, for the progress line and the summary. The whole images
// the recorder asks for (the first frame, and the refill after a repair) are
// not changes of the desktop and are counted apart.
#pragma once

#include <windows.h>

#include "run_clock.h"

struct RunStats {
    RunClock clock;
    bool started = false;
    bool firstFrame = false;        // the first whole image arrived
    double firstFrameSeconds = 0;   // when, since the start
    unsigned firstFrameBlocks = 0;
    unsigned refills = 0;           // whole images after a repair
    unsigned frames = 0;            // changes after the first frame (movie mode: frames)
    unsigned long long blocks = 0;  // changed blocks over those changes
    unsigned idleWaits = 0;         // waits that ended without a change
    unsigned surfaceLost = 0;       // E_SURFACE_LOST results
    unsigned repaired = 0;          // surfaces brought back after a loss
    unsigned refreshFailures = 0;   // E_ACCESSDENIED results
    unsigned snapshots = 0;

    double Seconds() const { return clock.Seconds(); }
    // Over the time since the first frame, when changes can be seen.
    double ChangesPerSecond() const
    {
        double seconds = firstFrame ? Seconds() - firstFrameSeconds : 0;
        return seconds > 0 ? frames / seconds : 0;
    }
    double BlocksPerChange() const { return frames ? static_cast<double>(blocks) / frames : 0; }
};
