// Runs docs/examples/library_host.cpp (its main renamed library_host_main)
// against the simulated system: a scripted scene on a mirroring device with a
// shadow image. Exit code 0 when the host captured its frames and left the
// desktop as it found it.
#include <windows.h>

#include <stdio.h>

#include "vsim.h"

int library_host_main(int argc, char **argv);

int main()
{
    HMODULE vorlix = LoadLibraryA("Vorlix.dll");
    VsimSetup setup = {};
    setup.shadow = 1;
    setup.width = 640;
    setup.height = 480;
    setup.source = VSIM_SOURCE_SCENE;
    // The DLL's imports, and the host library's.
    if (vorlix == NULL || vsim_attach(vorlix) != 0 || vsim_attach(GetModuleHandleA("VorlixHost.dll")) != 0 ||
        vsim_setup(&setup) != 0) {
        printf("the simulator did not start\n");
        return 2;
    }
    char program[] = "library_host", frames[] = "30";
    char *argv[] = {program, frames, NULL};
    int result = library_host_main(2, argv);
    int attached = vsim_device_attached(), live = vsim_live_objects();
    printf("library host: exit code %d; simulated desktop: device %s, %d library objects left\n", result,
           attached ? "still attached" : "detached", live);
    return result != 0 ? 1 : attached || live ? 3 : 0;
}
