/* The simulated desktop the bundle test's scene hosts run against, written
 * in C against the bundle's vsim.h: linked with libvsim.a (MinGW) or
 * VorlixSim.lib (the MSVC ABI). */
#include <stdio.h>
#include <string.h>

#include "vsim.h"

/* 0 once the simulator has the loaded Vorlix.dll and a scripted scene of
 * width x height, on a mirroring device with a shadow image when shadow is 1. */
int sim_session_start(int shadow, int width, int height)
{
    HMODULE vorlix = GetModuleHandleA("Vorlix.dll");
    VsimSetup setup;
    memset(&setup, 0, sizeof(setup));
    setup.shadow = shadow;
    setup.width = width;
    setup.height = height;
    setup.source = VSIM_SOURCE_SCENE;
    if (vorlix == NULL || vsim_attach(vorlix) != 0 || vsim_setup(&setup) != 0) {
        printf("sim_session: the simulator did not start\n");
        return -1;
    }
    return 0;
}

const char *sim_session_device(void)
{
    return vsim_device_name();
}

/* The simulator also takes over the calls of a host library module (by
 * name, such as "VorlixHost.dll"); 0 on success. */
int sim_session_attach(const char *module)
{
    HMODULE loaded = GetModuleHandleA(module);
    return loaded != NULL ? vsim_attach(loaded) : -1;
}

/* The scene's step now, and its picture at a step as 24-bit RGB lines. */
unsigned sim_session_step(void)
{
    return vsim_scene_step();
}

void sim_session_render(unsigned step, int width, int height, unsigned char *rgb, int pitch)
{
    vsim_render_scene(step, width, height, 0, rgb, pitch);
}

/* 0 when the host put the desktop back and released everything. */
int sim_session_finish(void)
{
    int attached = vsim_device_attached(), live = vsim_live_objects();
    printf("simulated desktop: device %s, %d library objects left\n", attached ? "still attached" : "detached", live);
    return attached == 0 && live == 0 ? 0 : 1;
}
