// library_host_runner.cpp: the test of library_host.cpp (beside this file,
// compiled in with its main renamed) against the simulator: a scripted
// scene on a mirroring device with a shadow image. The host must capture
// its frames, end with the scene's picture pixel for pixel (the host
// library keeps the pointer out of the image) and leave the simulated
// desktop as it found it.
//
//     library_host_runner    (Vorlix.dll and VorlixHost.dll beside it; with
//                             VorlixSim.dll too when the simulator is a DLL)
//
// Exit code 0 when it passed.
#define main library_host_main
#include "library_host.cpp"
#undef main

#include "scene_check.h"
#include "vsim.h"

int main()
{
    const int width = 640, height = 480;
    HMODULE vorlix = LoadLibraryA("Vorlix.dll");
    VsimSetup setup;
    memset(&setup, 0, sizeof(setup));
    setup.shadow = 1;
    setup.width = width;
    setup.height = height;
    setup.source = VSIM_SOURCE_SCENE;
    // The DLL's imports, and the host library's own calls of the system.
    if (vorlix == NULL || vsim_attach(vorlix) != 0 || vsim_attach(GetModuleHandleA("VorlixHost.dll")) != 0 ||
        vsim_setup(&setup) != 0) {
        printf("FAIL: the simulator did not start\n");
        return 2;
    }
    char program[] = "library_host", frames[] = "30", picture[] = "library_host.ppm";
    char *arguments[] = {program, frames, picture, NULL};
    remove(picture);
    int code = library_host_main(3, arguments);
    RECT nothing = {0, 0, 0, 0};
    int exact = SceneCheck(picture, vsim_scene_step(), width, height, &nothing);
    int attached = vsim_device_attached(), live = vsim_live_objects();
    bool passed = code == 0 && exact && attached == 0 && live == 0;
    printf("%s library host: exit code %d (want 0), picture %s, device %s (want detached), %d library objects left "
           "(want 0)\n",
           passed ? "PASS" : "FAIL", code, exact ? "pixel-exact" : "differs", attached ? "attached" : "detached",
           live);
    fflush(stdout);
    return passed ? 0 : 1;
}
