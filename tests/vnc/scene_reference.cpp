// The scene as viewers should see it, for the test viewer: reads requests
// on stdin, one a line, and answers on stdout.
//   crc STEP_FROM STEP_TO SCENE_W SCENE_H VIEW_W VIEW_H FORMAT [TEXT]
// prints one line of CRC-32s (hex), one per step, of the scene's render at
// each step, cut to VIEW_W x VIEW_H and written in FORMAT:
// "bpp,bigendian,rmax,gmax,bmax,rshift,gshift,bshift". TEXT (hex) is what
// was typed into the text box, if anything.
//   frame STEP SCENE_W SCENE_H VIEW_W VIEW_H FORMAT [TEXT]
// prints the byte count on a line, then the frame's bytes.
// Each channel is scaled as (c * max + 127) / 255 and shifted, computed
// here pixel by pixel, apart from the server's tables.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "scene.h"

namespace {

struct Format {
    int bpp = 32, big = 0, rmax = 255, gmax = 255, bmax = 255, rshift = 16, gshift = 8, bshift = 0;
};

bool ParseFormat(const char *text, Format &f)
{
    return sscanf(text, "%d,%d,%d,%d,%d,%d,%d,%d", &f.bpp, &f.big, &f.rmax, &f.gmax, &f.bmax, &f.rshift, &f.gshift,
                  &f.bshift) == 8;
}

std::string Unhex(const char *hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned byte;
        sscanf(hex + i, "%2x", &byte);
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

std::vector<unsigned char> Frame(unsigned step, int sw, int sh, int vw, int vh, const Format &f, const char *text)
{
    vsim::SceneOptions options;
    options.width = sw;
    options.height = sh;
    options.layeredWindow = true;
    vsim::SceneInput input;
    if (text) {
        input.typed = true;
        input.text = Unhex(text);
    }
    std::vector<uint32_t> pixels;
    vsim::SceneScript::Render(step, options, pixels, true, text ? &input : nullptr);
    int bytes = f.bpp / 8;
    std::vector<unsigned char> out(static_cast<size_t>(vw) * vh * bytes);
    unsigned char *p = out.data();
    for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x) {
            uint32_t rgb = x < sw && y < sh ? pixels[y * sw + x] : 0;
            uint32_t r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
            uint32_t v = ((r * f.rmax + 127) / 255) << f.rshift | ((g * f.gmax + 127) / 255) << f.gshift |
                         ((b * f.bmax + 127) / 255) << f.bshift;
            for (int i = 0; i < bytes; ++i)
                *p++ = static_cast<unsigned char>(v >> (8 * (f.big ? bytes - 1 - i : i)));
        }
    return out;
}

} // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY);
    char line[8192];
    while (fgets(line, sizeof(line), stdin)) {
        char command[16], format[128], text[4096] = "";
        unsigned from = 0, to = 0;
        int sw, sh, vw, vh;
        if (sscanf(line, "crc %u %u %d %d %d %d %127s %4095s", &from, &to, &sw, &sh, &vw, &vh, format, text) >= 7) {
            Format f;
            if (!ParseFormat(format, f) || to < from || to - from > 10000)
                return 1;
            for (unsigned step = from; step <= to; ++step) {
                std::vector<unsigned char> frame = Frame(step, sw, sh, vw, vh, f, text[0] ? text : nullptr);
                printf("%08lx%s", crc32(0, frame.data(), static_cast<uInt>(frame.size())), step == to ? "\n" : " ");
            }
        } else if (sscanf(line, "frame %u %d %d %d %d %127s %4095s", &from, &sw, &sh, &vw, &vh, format, text) >= 6) {
            Format f;
            if (!ParseFormat(format, f))
                return 1;
            std::vector<unsigned char> frame = Frame(from, sw, sh, vw, vh, f, text[0] ? text : nullptr);
            printf("%u\n", static_cast<unsigned>(frame.size()));
            fwrite(frame.data(), 1, frame.size(), stdout);
        } else if (sscanf(line, "%15s", command) == 1 && strcmp(command, "quit") == 0) {
            return 0;
        } else {
            return 1;
        }
        fflush(stdout);
    }
    return 0;
}
