/* minimal_host_runner.c: the test of the host guide's minimal host against
 * the simulator. The host (minimal_host.c beside this file, compiled in with
 * its main renamed) runs once on each kind of device and image; each run
 * must record all its frames, end with the scene's picture pixel for pixel
 * and leave the simulated desktop as it found it.
 *
 *     minimal_host_runner    (Vorlix.dll beside it; with VorlixSim.dll too
 *                             when the simulator is linked as a DLL)
 *
 * Exit code 0 when every run passed; each run prints a PASS or FAIL line. */
#define main minimal_host_main
#include "minimal_host.c"
#undef main

#include "scene_check.h"
#include "vsim.h"

struct Desktop {
    const char *name;
    int extending, shadow, waitEvent;
    int width, height;
};

/* A virtual display takes only sizes among its modes, 800x600 is one. */
static const struct Desktop desktops[] = {
    {"mirroring device, direct image, polled", 0, 0, 0, 640, 480},
    {"mirroring device, shadow image, event", 0, 1, 1, 640, 480},
    {"virtual display, shadow image, polled", 1, 1, 0, 800, 600},
};

static const char picturePath[] = "minimal_host.ppm";

/* One run of the host on the desktop; 1 when it passed. */
static int RunOn(const struct Desktop *desktop)
{
    char program[] = "minimal_host", width[16], height[16], frames[] = "40", picture[sizeof(picturePath)];
    char *arguments[7];
    VsimSetup setup;
    RECT pointer = {0, 0, 0, 0};
    int code, exact, attached, live, passed;

    memset(&setup, 0, sizeof(setup));
    setup.extending = desktop->extending;
    setup.shadow = desktop->shadow;
    setup.waitEvent = desktop->waitEvent;
    setup.width = desktop->width;
    setup.height = desktop->height;
    setup.source = VSIM_SOURCE_SCENE;
    if (vsim_setup(&setup) != 0) {
        printf("FAIL %s: the simulator did not start\n", desktop->name);
        return 0;
    }
    sprintf(width, "%d", desktop->width);
    sprintf(height, "%d", desktop->height);
    strcpy(picture, picturePath);
    remove(picturePath);
    arguments[0] = program;
    arguments[1] = (char *)vsim_device_name();
    arguments[2] = width;
    arguments[3] = height;
    arguments[4] = frames;
    arguments[5] = picture;
    arguments[6] = NULL;
    code = minimal_host_main(6, arguments);

    /* A shadow image has the pointer drawn in by the library; its rectangle
     * is in desktop coordinates, and the library attaches a virtual display
     * at (10, -16384) on the desktop. */
    if (desktop->shadow) {
        vsim_pointer_rect(&pointer);
        if (desktop->extending)
            OffsetRect(&pointer, -10, 16384);
    }
    exact = SceneCheck(picturePath, vsim_scene_step(), desktop->width, desktop->height, &pointer);
    attached = vsim_device_attached();
    live = vsim_live_objects();
    passed = code == 0 && exact && attached == 0 && live == 0;
    printf("%s %s: exit code %d (want 0), picture %s, device %s (want detached), %d library objects left (want 0)\n",
           passed ? "PASS" : "FAIL", desktop->name, code, exact ? "pixel-exact" : "differs",
           attached ? "attached" : "detached", live);
    return passed;
}

int main(void)
{
    HMODULE vorlix = GetModuleHandleA("Vorlix.dll");
    size_t i;
    int failures = 0;
    if (vorlix == NULL || vsim_attach(vorlix) != 0) {
        printf("FAIL: Vorlix.dll is not loaded; the minimal host links it\n");
        return 1;
    }
    for (i = 0; i < sizeof(desktops) / sizeof(desktops[0]); ++i)
        failures += RunOn(&desktops[i]) ? 0 : 1;
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
