// The C++ scene host: as scene_host_c.c, through the header-only wrapper
// vorlix_host.h, keeping each frame as a shared handle until the next is
// checked.
#include <stdio.h>

#include <vector>

#include "scene_host.h"
#include "vorlix_host.h"

namespace {

bool ShowsTheScene(const vorlix::Frame &frame, unsigned step)
{
    std::vector<unsigned char> scene(SCENE_WIDTH * SCENE_HEIGHT * 3);
    if (frame.image.pixels == nullptr || frame.image.size.width != SCENE_WIDTH ||
        frame.image.size.height != SCENE_HEIGHT || frame.image.format != vorlix::PixelFormat::Bgrx32)
        return false;
    sim_session_render(step, SCENE_WIDTH, SCENE_HEIGHT, scene.data(), SCENE_WIDTH * 3);
    for (LONG y = 0; y < SCENE_HEIGHT; ++y)
        for (LONG x = 0; x < SCENE_WIDTH; ++x) {
            const BYTE *got = frame.image.Row(y) + x * 4;
            const unsigned char *want = &scene[(y * SCENE_WIDTH + x) * 3];
            if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != 255)
                return false;
        }
    return true;
}

} // namespace

int main()
{
    // The simulator takes over Vorlix.dll's calls before the library loads it.
    if (LoadLibraryA("Vorlix.dll") == NULL || sim_session_start(0, SCENE_WIDTH, SCENE_HEIGHT) != 0 ||
        sim_session_attach("VorlixHost.dll") != 0)
        return 2;
    int exact = 0;
    {
        vorlix::Capturer capturer;
        vorlix::CaptureOptions options;
        options.device = sim_session_device();
        options.format = vorlix::PixelFormat::Bgrx32;
        vorlix::Result result = capturer.Open(options);
        if (!result.Ok()) {
            printf("open: %s\n", result.message.c_str());
            return 1;
        }
        vorlix::Frame held, frame;
        for (int attempt = 0; attempt < 200 && exact < SCENE_FRAMES; ++attempt) {
            result = capturer.Capture(100, frame);
            if (!result.Ok()) {
                printf("capture: %s\n", result.message.c_str());
                break;
            }
            if (frame.kind != vorlix::FrameKind::Changes)
                continue;
            if (!ShowsTheScene(frame, sim_session_step())) {
                printf("frame %lu differs from the scene\n", static_cast<unsigned long>(frame.counter));
                break;
            }
            ++exact;
            held = frame;
        }
    }
    int finished = sim_session_finish();
    printf("C++ host: %d frames pixel-exact\n", exact);
    return exact == SCENE_FRAMES ? finished : 1;
}
