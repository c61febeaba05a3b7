/* A C host on VorlixHost.dll's C interface, built by bundle_test.sh with
 * every toolchain: captures the simulated scene in BGRX32 and checks each
 * frame pixel for pixel against the scene's step, holding the frame before
 * while it takes the next. Exit code 0 when all SCENE_FRAMES frames were
 * exact and the desktop was put back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scene_host.h"
#include "vorlix_host_c.h"

static unsigned char scene[SCENE_WIDTH * SCENE_HEIGHT * 3];

/* 0 when the frame shows the scene at step. */
static int Differs(const VorlixHostFrameInfo *info, unsigned step)
{
    int x, y;
    if (info->pixels == NULL || info->width != SCENE_WIDTH || info->height != SCENE_HEIGHT ||
        info->format != VORLIX_HOST_BGRX32)
        return 1;
    sim_session_render(step, SCENE_WIDTH, SCENE_HEIGHT, scene, SCENE_WIDTH * 3);
    for (y = 0; y < SCENE_HEIGHT; ++y)
        for (x = 0; x < SCENE_WIDTH; ++x) {
            const BYTE *got = info->pixels + y * info->pitch + x * 4;
            const unsigned char *want = scene + (y * SCENE_WIDTH + x) * 3;
            if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != 255)
                return 1;
        }
    return 0;
}

int main(void)
{
    VorlixHostCapturer *capturer = NULL;
    VorlixHostOptions options;
    VorlixHostFrame *held = NULL;
    char message[512];
    VorlixHostResult result;
    int exact = 0, attempts = 0, finished;

    /* The simulator takes over Vorlix.dll's calls before the library loads it. */
    if (LoadLibraryA("Vorlix.dll") == NULL || sim_session_start(1, SCENE_WIDTH, SCENE_HEIGHT) != 0 ||
        sim_session_attach("VorlixHost.dll") != 0)
        return 2;
    memset(&result, 0, sizeof(result));
    result.size = sizeof(result);
    result.message = message;
    result.messageCapacity = sizeof(message);
    VorlixHostDefaultOptions(&options, sizeof(options));
    options.device = sim_session_device();
    options.format = VORLIX_HOST_BGRX32;
    if (VorlixHostCreate(&capturer, &result) != VORLIX_HOST_SUCCESS ||
        VorlixHostOpen(capturer, &options, &result) != VORLIX_HOST_SUCCESS) {
        printf("open: %s\n", message);
        return 1;
    }
    while (exact < SCENE_FRAMES && attempts++ < 200) {
        VorlixHostFrame *frame = NULL;
        VorlixHostFrameInfo info;
        if (VorlixHostCapture(capturer, 100, &frame, &result) != VORLIX_HOST_SUCCESS) {
            printf("capture: %s\n", message);
            break;
        }
        memset(&info, 0, sizeof(info));
        info.size = sizeof(info);
        VorlixHostGetFrameInfo(frame, &info);
        if (info.kind != VORLIX_HOST_FRAME_CHANGES) {
            VorlixHostRelease(frame);
            continue;
        }
        if (Differs(&info, sim_session_step())) {
            printf("frame %lu differs from the scene\n", (unsigned long)info.counter);
            VorlixHostRelease(frame);
            break;
        }
        ++exact;
        VorlixHostRelease(held);
        held = frame;
    }
    VorlixHostRelease(held);
    VorlixHostDestroy(capturer);
    finished = sim_session_finish();
    printf("C host: %d frames pixel-exact\n", exact);
    return exact == SCENE_FRAMES ? finished : 1;
}
