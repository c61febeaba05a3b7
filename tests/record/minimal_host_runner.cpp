// Runs the minimal host of docs/host-guide.md, compiled as the guide shows
// it, against the simulator: once per kind of device and image. The host
// must record all its frames and leave the simulated desktop as it found it.
//
// Exit code 0 when every run passed; each failure is printed.
#include <windows.h>

#include <stdio.h>

#include "vsim.h"

extern "C" int minimal_host_main(int argc, char **argv);

namespace {

struct Desktop {
    const char *name;
    int extending, shadow, waitEvent;
    int width, height;
};

// A virtual display takes only sizes among its modes, 800x600 is one.
const Desktop DESKTOPS[] = {
    {"mirroring device, direct image, polled", 0, 0, 0, 640, 480},
    {"mirroring device, shadow image, event", 0, 1, 1, 640, 480},
    {"virtual display, shadow image, polled", 1, 1, 0, 800, 600},
};

const char FRAMES[] = "40";

} // namespace

int main()
{
    HMODULE vorlix = GetModuleHandleA("Vorlix.dll");
    if (vorlix == NULL || vsim_attach(vorlix) != 0) {
        printf("FAIL: Vorlix.dll is not loaded; the minimal host links it\n");
        return 1;
    }
    int failures = 0;
    for (const Desktop &desktop : DESKTOPS) {
        VsimSetup setup = {};
        setup.extending = desktop.extending;
        setup.shadow = desktop.shadow;
        setup.waitEvent = desktop.waitEvent;
        setup.width = desktop.width;
        setup.height = desktop.height;
        setup.source = VSIM_SOURCE_SCENE;
        if (vsim_setup(&setup) != 0) {
            printf("FAIL %s: the simulator did not start\n", desktop.name);
            ++failures;
            continue;
        }
        char width[16], height[16];
        snprintf(width, sizeof(width), "%d", desktop.width);
        snprintf(height, sizeof(height), "%d", desktop.height);
        char program[] = "minimal_host";
        char *arguments[] = {program, const_cast<char *>(vsim_device_name()), width, height,
                             const_cast<char *>(FRAMES), NULL};
        int code = minimal_host_main(5, arguments);
        int attached = vsim_device_attached();
        int live = vsim_live_objects();
        bool passed = code == 0 && attached == 0 && live == 0;
        printf("%s %s: exit code %d (want 0), device %s (want detached), %d library objects left (want 0)\n",
               passed ? "PASS" : "FAIL", desktop.name, code, attached ? "attached" : "detached", live);
        failures += passed ? 0 : 1;
    }
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
