// library_host.cpp: a Vorlix host written with the host library. It
// captures a number of frames from the first capture device, keeps its own
// copy of the desktop from each frame's moves and updated rectangles, and
// follows the pointer apart from the image; given a file name, it writes its copy there
// at the end as a binary PPM picture.
//
//     library_host [FRAMES [PICTURE.ppm]]
//
// Exit code 0 when it captured all the frames (and wrote the picture), 1
// otherwise.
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

// Moves a rectangle of our copy (lines `line` bytes apart): what showed at
// move.source now shows at move.destination. The two may overlap.
static void ApplyMove(std::vector<BYTE> &copy, size_t line, const vorlix::Move &move)
{
    const vorlix::Rect &to = move.destination;
    size_t width = static_cast<size_t>(to.Width()) * 3;
    std::vector<BYTE> moved(width * to.Height());
    for (LONG y = 0; y < to.Height(); ++y)
        memcpy(&moved[y * width], &copy[(move.source.y + y) * line + move.source.x * 3], width);
    for (LONG y = 0; y < to.Height(); ++y)
        memcpy(&copy[(to.top + y) * line + to.left * 3], &moved[y * width], width);
}

// Writes our copy (RGB, lines width * 3 apart) as a binary PPM picture.
static bool WritePicture(const char *path, const std::vector<BYTE> &copy, vorlix::Size size)
{
    FILE *file = fopen(path, "wb");
    if (file == nullptr)
        return false;
    fprintf(file, "P6\n%ld %ld\n255\n", static_cast<long>(size.width), static_cast<long>(size.height));
    bool written = copy.empty() || fwrite(copy.data(), copy.size(), 1, file) == 1;
    return fclose(file) == 0 && written;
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
    vorlix::Size size;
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
        size = image.size;
        for (const vorlix::Move &move : frame.moves) // first the moves, in order
            ApplyMove(copy, line, move);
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
    bool pictured = argc < 3 || WritePicture(argv[2], copy, size);
    if (!pictured)
        fprintf(stderr, "cannot write %s\n", argv[2]);
    return frames == wanted && pictured ? 0 : 1;
}
