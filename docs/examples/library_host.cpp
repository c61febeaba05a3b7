// library_host.cpp: a Vorlix host written with the host library. It
// captures a number of frames from the first capture device, keeps its own
// copy of the desktop from each frame's updated rectangles, and follows the
// pointer apart from the image.
//
//     library_host [FRAMES]
//
// Exit code 0 when it captured all the frames, 1 otherwise.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vorlix_host.h"

static vorlix::Capturer *running = nullptr;

// Ctrl+C only interrupts the wait; the loop closes the capturer.
static BOOL WINAPI OnConsoleEvent(DWORD)
{
    if (running != nullptr)
        running->Interrupt();
    return TRUE;
}

int main(int argc, char **argv)
{
    unsigned wanted = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 100;
    std::vector<vorlix::Device> devices = vorlix::ListCaptureDevices();
    for (const vorlix::Device &device : devices)
        printf("capture device \"%s\" (%s)\n", device.openName.c_str(),
               device.kind == vorlix::DeviceKind::Mirroring ? "mirroring" : "virtual display");

    vorlix::Capturer capturer;
    vorlix::CaptureOptions options; // the first device, at the desktop's size
    vorlix::Result result = capturer.Open(options);
    if (!result.Ok()) {
        fprintf(stderr, "cannot capture: %s\n", result.message.c_str());
        return 1;
    }
    running = &capturer;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    std::vector<BYTE> copy; // our image: 3 bytes a pixel, lines width * 3 apart
    vorlix::Frame frame;
    unsigned frames = 0, rectangles = 0, shapes = 0;
    while (frames < wanted) {
        result = capturer.Capture(100, frame);
        if (result.IsTemporary() && result.reason != vorlix::Reason::Interrupted)
            continue; // the driver is coming back: the library repairs
        if (!result.Ok())
            break;
        if (frame.pointer.shapeChanged)
            ++shapes; // frame.pointer.shape: RGBA pixels and hot spot, to draw ourselves
        if (frame.kind != vorlix::FrameKind::Changes)
            continue;
        const vorlix::Image &image = frame.image;
        size_t line = static_cast<size_t>(image.size.width) * 3;
        if (frame.sizeChanged || copy.size() != line * image.size.height)
            copy.assign(line * image.size.height, 0);
        for (const vorlix::Rect &rect : frame.updated)
            for (LONG y = rect.top; y < rect.bottom; ++y)
                memcpy(&copy[y * line + rect.left * 3], image.Row(y) + rect.left * 3, rect.Width() * 3);
        rectangles += static_cast<unsigned>(frame.updated.size());
        ++frames;
    }
    running = nullptr;
    capturer.Close(); // puts the desktop back
    printf("captured %u frames, %u rectangles, %u pointer shapes\n", frames, rectangles, shapes);
    if (frames < wanted)
        fprintf(stderr, "stopped: %s\n", result.Ok() ? "interrupted" : result.message.c_str());
    return frames == wanted ? 0 : 1;
}
