// Vorlix.dll's own rate on the simulator's small changes (one 16x16 square
// a millisecond of the simulated clock): a host loop of VorlixGetDirtyInfo
// and nothing else, for as many real seconds as asked, at the desktop size
// and image kind asked. tools/bench_record.sh sets vorlix-record's changes a
// second on the same changes beside it.
//
//   bench_change_rate.exe SECONDS WIDTH HEIGHT direct|shadow
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_support.h"
#include "vsim.h"

int main(int argc, char **argv)
{
    if (argc != 5 || (strcmp(argv[4], "direct") != 0 && strcmp(argv[4], "shadow") != 0)) {
        fprintf(stderr, "usage: bench_change_rate SECONDS WIDTH HEIGHT direct|shadow\n");
        return 2;
    }
    double seconds = atof(argv[1]);
    VsimSetup setup = {};
    setup.width = atoi(argv[2]);
    setup.height = atoi(argv[3]);
    setup.shadow = strcmp(argv[4], "shadow") == 0;
    setup.source = VSIM_SOURCE_CHANGES;
    if (vsim_attach(GetModuleHandleA("Vorlix.dll")) != 0 || vsim_setup(&setup) != 0) {
        fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    VorlixHandle handle = VorlixInitialize2(vsim_device_name(), 0xFFFFFFFF, 0);
    if (handle == NULL || VorlixEnableSurface(handle, setup.width, setup.height, FALSE) != S_OK) {
        fprintf(stderr, "cannot enable a %dx%d surface on the simulated desktop\n", setup.width, setup.height);
        return 1;
    }
    DirtyInfo info = {};
    VorlixGetDirtyInfo(handle, &info, 0); // the first report: the whole surface
    // As a host waits: a time-out, so that the DLL's pauses move the
    // simulated clock on to the next square.
    unsigned long changes = 0;
    double start = bench::Seconds(), now = start;
    while (now - start < seconds) {
        for (int i = 0; i < 64; ++i)
            if (VorlixGetDirtyInfo(handle, &info, 100) == S_OK && info.dirty)
                ++changes;
        now = bench::Seconds();
        vsim::Sim().driver.log.clear();
        vsim::Sim().screen.copies.clear();
        vsim::Sim().clock.sleeps.clear();
        vsim::Sim().clock.waits.clear();
    }
    printf("changes per second: %.1f\n", changes / (now - start));
    VorlixDisableSurface(handle);
    VorlixUninitialize(handle);
    return 0;
}
