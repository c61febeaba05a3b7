// vorlix-record's ZMBV encoder: a typical delta frame at 1920x1080 (a
// 400x300 window redrawn and a caret) timed against zlib alone compressing
// the changed blocks' bytes at the same level, the encoder comparing every
// block and the recorder's frame (its codec taking the host library's image
// and changed rectangles as they come); and, given raw frames (rgb24, as
// ffmpeg writes them), the video our encoder makes of them for each block
// size and zlib level, for tools/bench_record.sh to set beside ffmpeg's.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "avi_file.h"
#include "bench_support.h"
#include "zmbv_codec.h"
#include "zmbv_encoder.h"

using namespace apps::record;

namespace {

// A desktop-like picture: flat areas, a gradient bar, lines of "text".
void Desktop(std::vector<UINT32> &pixels, int width, int height, unsigned seed)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            UINT32 value = y < 40 ? 0x204080 + (x * 255 / width) : 0xF0F0F0;
            unsigned h = (x / 7 * 31 + y / 12 * 17 + seed) * 2654435761u;
            if (y >= 40 && y % 12 < 9 && x % 7 < 5 && (h >> 28) < 10 && ((x * 3 + y * 5 + seed) % 4) != 0)
                value = 0x101010;
            pixels[static_cast<size_t>(y) * width + x] = value;
        }
}

void DeltaFrameTime()
{
    const int width = 1920, height = 1080, block = ZmbvEncoder::BLOCK;
    std::vector<UINT32> before(static_cast<size_t>(width) * height), after;
    Desktop(before, width, height, 1);
    after = before;
    // The window's content changes, and the caret shows.
    std::vector<UINT32> window(static_cast<size_t>(width) * height);
    Desktop(window, width, height, 2);
    const RECT box = {600, 300, 1000, 600}, caret = {1300, 700, 1302, 716};
    for (const RECT &r : {box, caret})
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                after[static_cast<size_t>(y) * width + x] = &r == &caret ? 0 : window[static_cast<size_t>(y) * width + x];
    // The changed blocks' bytes, as zlib alone would take them.
    std::vector<BYTE> changed;
    for (int by = 0; by < height; by += block)
        for (int bx = 0; bx < width; bx += block) {
            bool differs = false;
            for (int y = by; y < by + block && y < height && !differs; ++y)
                differs = memcmp(&before[static_cast<size_t>(y) * width + bx], &after[static_cast<size_t>(y) * width + bx],
                                 4 * (bx + block <= width ? block : width - bx)) != 0;
            for (int y = by; differs && y < by + block && y < height; ++y) {
                const BYTE *line = reinterpret_cast<const BYTE *>(&after[static_cast<size_t>(y) * width + bx]);
                changed.insert(changed.end(), line, line + 4 * (bx + block <= width ? block : width - bx));
            }
        }
    ZmbvEncoder encoder;
    encoder.Start(width, height);
    std::vector<BYTE> out;
    std::vector<FrameMove> moves;
    ZmbvFrame first = {before.data(), width, after.data(), width, &moves, NULL};
    ZmbvFrame second = {after.data(), width, before.data(), width, &moves, NULL};
    encoder.Encode(first, true, out);
    // The recorder's codec on the same images, held as the library's
    // frames are, told the window's and the caret's rectangles.
    ZmbvCodec codec;
    std::string error;
    codec.Start(width, height, 25, error);
    const HeldImage heldBefore(reinterpret_cast<const BYTE *>(before.data()), width, height, width * 4);
    const HeldImage heldAfter(reinterpret_cast<const BYTE *>(after.data()), width, height, width * 4);
    ImageChange change;
    change.changed = {box, caret};
    codec.Encode(heldBefore, ImageChange::All(), KeyFrame::Yes, out);
    bool showing = false;
    size_t deltaBytes = 0;
    std::vector<BYTE> packed(compressBound(static_cast<uLong>(changed.size())));
    z_stream stream = {};
    deflateInit(&stream, ZmbvEncoder::DEFAULT_LEVEL);
    const bench::Operation zlibAlone([] {}, [&] {
        deflateReset(&stream);
        stream.next_in = changed.data();
        stream.avail_in = static_cast<uInt>(changed.size());
        stream.next_out = packed.data();
        stream.avail_out = static_cast<uInt>(packed.size());
        deflate(&stream, Z_SYNC_FLUSH);
    });
    const std::string reference = "zlib alone on the changed blocks' bytes (" + std::to_string(changed.size() / 1024) +
                                  " KB)";
    bench::Plan plan;
    plan.samples = 21;
    bench::Table table("ZMBV encoder: a typical change (level " + std::to_string(ZmbvEncoder::DEFAULT_LEVEL) +
                       ", " + std::to_string(block) + "x" + std::to_string(block) + " blocks)");
    bench::Row row;
    row.figure = "ZMBV delta frame, every block compared: 400x300 window + caret at 1920x1080";
    row.reference = reference;
    // Each delta undoes the last, so every frame changes the same blocks.
    bench::MeasurePair(plan, bench::Operation([] {}, [&] {
                           showing = !showing;
                           encoder.Encode(showing ? second : first, false, out);
                           deltaBytes = out.size();
                       }),
                       zlibAlone, row.samples, row.referenceSamples);
    row.goal = bench::Goal::AtMost(1.3);
    row.note = "delta frame " + std::to_string(deltaBytes) + " bytes";
    table.Add(row);

    bench::Row frame;
    frame.figure = "vorlix-record's frame: the codec on the library's image and rectangles, same change";
    frame.reference = reference;
    showing = false;
    bench::MeasurePair(plan, bench::Operation([] {}, [&] {
                           showing = !showing;
                           codec.Encode(showing ? heldAfter : heldBefore, change, KeyFrame::No, out);
                           deltaBytes = out.size();
                       }),
                       zlibAlone, frame.samples, frame.referenceSamples);
    frame.goal = bench::Goal::AtMost(1.3);
    frame.note = "delta frame " + std::to_string(deltaBytes) + " bytes";
    table.Add(frame);
    deflateEnd(&stream);
    table.Print();
}

// Reads one rgb24 frame into 32-bit pixels; false at the end of the file.
bool ReadFrame(FILE *in, int width, int height, std::vector<BYTE> &line, std::vector<UINT32> &frame)
{
    for (int y = 0; y < height; ++y) {
        if (fread(line.data(), 1, line.size(), in) != line.size())
            return false;
        for (int x = 0; x < width; ++x)
            frame[static_cast<size_t>(y) * width + x] =
                static_cast<UINT32>(line[3 * x]) << 16 | line[3 * x + 1] << 8 | line[3 * x + 2];
    }
    return true;
}

// The raw frames as our AVI: bytes of the file, frames and encoding seconds.
bool EncodeFile(const char *rgbPath, int width, int height, unsigned fps, int block, int level,
                const std::string &path, double &bytes, unsigned &frames, double &seconds)
{
    FILE *in = fopen(rgbPath, "rb");
    if (in == NULL)
        return false;
    std::vector<BYTE> line(static_cast<size_t>(width) * 3);
    // This frame and the one before, taking turns.
    std::vector<UINT32> images[2] = {std::vector<UINT32>(static_cast<size_t>(width) * height),
                                     std::vector<UINT32>(static_cast<size_t>(width) * height)};
    ZmbvEncoder encoder;
    AviFormat format;
    format.width = width;
    format.height = height;
    format.fps = fps;
    format.handler = format.compression = mmioFOURCC('Z', 'M', 'B', 'V');
    format.bitCount = 32;
    format.chunkId = mmioFOURCC('0', '0', 'd', 'c');
    AviFile file;
    std::string error;
    bool ok = encoder.Start(width, height, level, block) && file.Create(path, format, error);
    std::vector<BYTE> out;
    std::vector<FrameMove> moves;
    seconds = 0;
    frames = 0;
    for (; ok && ReadFrame(in, width, height, line, images[frames % 2]); ++frames) {
        ZmbvFrame frame = {images[frames % 2].data(), width, images[(frames + 1) % 2].data(), width, &moves, NULL};
        bool key = frames % (10 * fps) == 0;
        double start = bench::Seconds();
        ok = encoder.Encode(frame, key, out);
        seconds += bench::Seconds() - start;
        ok = ok && file.Write(out.data(), out.size(), key, error);
    }
    fclose(in);
    ok = ok && file.Close(error);
    bytes = file.Bytes();
    return ok;
}

int SameFrames(const char *rgbPath, int width, int height, unsigned fps, const char *outPath)
{
    double bytes = 0, seconds = 0;
    unsigned frames = 0;
    printf("\n### ZMBV block size and zlib level on the same frames\n\n");
    printf("| block | level | bytes | encoding ms a frame |\n|---|---|---|---|\n");
    for (int block : {8, 16, 32})
        for (int level : {1, 6, 9}) {
            std::string path = std::string(outPath) + ".try";
            if (!EncodeFile(rgbPath, width, height, fps, block, level, path, bytes, frames, seconds)) {
                fprintf(stderr, "cannot encode %s\n", rgbPath);
                return 1;
            }
            printf("| %d | %d | %.0f | %.2f |\n", block, level, bytes, frames ? 1000 * seconds / frames : 0);
            DeleteFileA(path.c_str());
        }
    return EncodeFile(rgbPath, width, height, fps, ZmbvEncoder::BLOCK, ZmbvEncoder::DEFAULT_LEVEL, outPath, bytes,
                      frames, seconds)
               ? 0
               : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6)
        return SameFrames(argv[1], atoi(argv[2]), atoi(argv[3]), static_cast<unsigned>(atoi(argv[4])), argv[5]);
    DeltaFrameTime();
    return 0;
}
