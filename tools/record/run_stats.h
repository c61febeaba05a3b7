// What a run counts, for the progress line and the summary.
#pragma once

#include <windows.h>

struct RunStats {
    DWORD startTick = 0;
    unsigned frames = 0;        // changes reported (movie mode: frames delivered)
    unsigned long long blocks = 0; // changed blocks over all frames
    unsigned idleWaits = 0;     // waits that ended without a change
    unsigned surfaceLost = 0;   // E_SURFACE_LOST results
    unsigned repaired = 0;      // surfaces brought back after a loss
    unsigned refreshFailures = 0; // E_ACCESSDENIED results
    unsigned snapshots = 0;

    double Seconds() const { return (GetTickCount() - startTick) / 1000.0; }
    double ChangesPerSecond() const
    {
        double seconds = Seconds();
        return seconds > 0 ? frames / seconds : 0;
    }
    double BlocksPerChange() const { return frames ? static_cast<double>(blocks) / frames : 0; }
};
