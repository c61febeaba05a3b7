#include "progress.h"

#include <stdio.h>
#include <string.h>

std::string Progress::Text(const RunStats &stats)
{
    char line[160];
    snprintf(line, sizeof(line), "changes %u | %.1f changes/s | %.1f blocks/change | %.1f s", stats.frames,
             stats.ChangesPerSecond(), stats.BlocksPerChange(), stats.Seconds());
    if (stats.surfaceLost)
        snprintf(line + strlen(line), sizeof(line) - strlen(line), " | surface lost %u", stats.surfaceLost);
    return line;
}
