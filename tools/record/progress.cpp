#include "progress.h"

#include <stdio.h>
#include <string.h>

namespace {

const DWORD CONSOLE_INTERVAL_MS = 200;
const DWORD PLAIN_INTERVAL_MS = 1000;

} // namespace

Progress::Progress()
{
    DWORD mode;
    console_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void Progress::Update(const RunStats &stats)
{
    DWORD now = GetTickCount();
    if (shown_ && now - lastTick_ < (console_ ? CONSOLE_INTERVAL_MS : PLAIN_INTERVAL_MS))
        return;
    lastTick_ = now;
    Show(stats);
}

void Progress::Show(const RunStats &stats)
{
    char line[160];
    snprintf(line, sizeof(line), "frames %u | %.1f changes/s | %.1f blocks/change | %.1f s", stats.frames,
             stats.ChangesPerSecond(), stats.BlocksPerChange(), stats.Seconds());
    if (stats.surfaceLost)
        snprintf(line + strlen(line), sizeof(line) - strlen(line), " | surface lost %u", stats.surfaceLost);
    if (console_)
        printf("\r%-78s", line);
    else
        printf("%s\n", line);
    fflush(stdout);
    shown_ = true;
}

void Progress::Finish(const RunStats &stats)
{
    Show(stats);
    if (console_)
        printf("\n");
    fflush(stdout);
}
