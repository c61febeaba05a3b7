// vorlix-record's ZMBV encoder, AVI writer and video writer against Debian's
// ffmpeg, which decodes what they wrote: each story of frames must come back
// pixel for pixel, and frames whose pixels only moved must be coded as moves.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "avi_file.h"
#include "unix_command.h"
#include "video_writer.h"
#include "zmbv_encoder.h"

using namespace apps::record;

namespace {

struct Frame32 {
    int width, height;
    std::vector<UINT32> pixels;
    Frame32(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
    UINT32 &At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Texture with no two blocks alike, so that only the true vector matches.
UINT32 Noise(unsigned seed, int x, int y)
{
    unsigned value = seed * 2654435761u ^ static_cast<unsigned>(x) * 40503u ^ static_cast<unsigned>(y) * 2246822519u;
    value ^= value >> 13;
    value *= 0x5bd1e995u;
    return (value ^ (value >> 15)) & 0x00FFFFFF;
}

void Fill(Frame32 &image, unsigned seed)
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.At(x, y) = Noise(seed, x, y);
}

// A textured window of its own over the background, at (left, top).
void DrawWindow(Frame32 &image, int left, int top, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (left + x >= 0 && left + x < image.width && top + y >= 0 && top + y < image.height)
                image.At(left + x, top + y) = Noise(99, x, y);
}

struct Frame {
    Frame32 image;
    bool key;
    std::vector<FrameMove> moves;
    size_t limit; // the coded frame's largest size; 0: any
    const std::vector<RECT> *changed = nullptr; // the rectangles told; NULL: none
};

struct Story {
    const char *name;
    int width, height;
    std::function<std::vector<Frame>(int, int)> frames;
};

// A 40x30 window dragged (dx, dy) a frame over a plain background;
// `hinted`: the encoder is told the move.
std::vector<Frame> Dragged(int width, int height, bool hinted, int dx, int dy)
{
    std::vector<Frame> frames;
    for (int k = 0; k < 5; ++k) {
        Frame32 image(width, height);
        std::fill(image.pixels.begin(), image.pixels.end(), 0x3060A0);
        int left = 20 + k * dx, top = 16 + k * dy;
        DrawWindow(image, left, top, 40, 30);
        std::vector<FrameMove> moves;
        if (hinted && k > 0)
            moves.push_back(FrameMove{RECT{left, top, left + 40, top + 30}, -dx, -dy});
        // The window's 1,200 pixels of noise moved: as XOR blocks they take
        // 3.6 KB or more, as moves a few hundred bytes.
        frames.push_back(Frame{image, k == 0, moves, k == 0 ? 0u : 1200u});
    }
    return frames;
}

const Story STORIES[] = {
    {"size no multiple of the block, changes in the edge blocks", 50, 37,
     [](int w, int h) {
         std::vector<Frame> frames;
         Frame32 image(w, h);
         Fill(image, 7);
         frames.push_back(Frame{image, true, {}, 0});
         image.At(w - 1, h - 1) = 0x123456;
         image.At(48, 0) = 0xFFFFFF;
         image.At(0, 36) = 0x000001;
         frames.push_back(Frame{image, false, {}, 0});
         frames.push_back(Frame{image, false, {}, 0}); // unchanged
         Fill(image, 8);
         frames.push_back(Frame{image, false, {}, 0}); // every pixel new
         return frames;
     }},
    {"window dragged, the move given", 160, 120, [](int w, int h) { return Dragged(w, h, true, 12, 9); }},
    {"window dragged, the move found", 160, 120, [](int w, int h) { return Dragged(w, h, false, 3, 2); }},
    {"window dragged up and left", 160, 120, [](int w, int h) { return Dragged(w, h, false, -3, -2); }},
    {"window dragged through the short blocks at the edges", 72, 44,
     [](int w, int h) {
         std::vector<Frame> frames;
         for (int k = 0; k < 6; ++k) {
             Frame32 image(w, h);
             std::fill(image.pixels.begin(), image.pixels.end(), 0x3060A0);
             DrawWindow(image, 30 + 3 * k, 20 + 3 * k, 24, 18);
             frames.push_back(Frame{image, k == 0, {}, 0});
         }
         return frames;
     }},
    {"moves out of range or wrong are only hints", 96, 64,
     [](int w, int h) {
         std::vector<Frame> frames;
         Frame32 image(w, h);
         Fill(image, 3);
         frames.push_back(Frame{image, true, {}, 0});
         Fill(image, 4);
         std::vector<FrameMove> moves = {{RECT{0, 0, w, h}, 100, 0}, {RECT{0, 0, w, h}, 5, -7},
                                         {RECT{0, 0, w, h}, -64, 63}};
         frames.push_back(Frame{image, false, moves, 0});
         return frames;
     }},
    {"changed rectangles told: the pixels on their edges, in the blocks beyond", 100, 70,
     [](int w, int h) {
         // Each rectangle's first and last pixels lie in other blocks than
         // its inside: a block short at either end is not coded.
         static const std::vector<RECT> edges = {{15, 15, 17, 33}, {47, 0, 49, 1}, {99, 69, 100, 70}};
         static const std::vector<RECT> none;
         std::vector<Frame> frames;
         Frame32 image(w, h);
         Fill(image, 5);
         frames.push_back(Frame{image, true, {}, 0});
         for (const RECT &r : edges) {
             image.At(r.left, r.top) ^= 0x808080;
             image.At(r.right - 1, r.bottom - 1) ^= 0x404040;
         }
         frames.push_back(Frame{image, false, {}, 0, &edges});
         frames.push_back(Frame{image, false, {}, 0, &none}); // nothing told, nothing changed
         Fill(image, 6);
         static const std::vector<RECT> all = {{-5, -5, 200, 200}};
         frames.push_back(Frame{image, false, {}, 0, &all}); // a rectangle past the edges
         return frames;
     }},
    {"key frames amid delta frames", 64, 48,
     [](int w, int h) {
         std::vector<Frame> frames;
         for (int k = 0; k < 6; ++k) {
             Frame32 image(w, h);
             Fill(image, 10);
             DrawWindow(image, k * 2, k, 20, 10);
             frames.push_back(Frame{image, k % 2 == 0, {}, 0});
         }
         return frames;
     }},
};

std::string TempFolder(const std::string &name)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    std::string folder = std::string(temp) + name;
    CreateDirectoryA(folder.c_str(), NULL);
    return folder;
}

std::vector<BYTE> ReadAll(const std::string &path)
{
    std::vector<BYTE> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == NULL)
        return bytes;
    BYTE buffer[65536];
    size_t read;
    while ((read = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + read);
    fclose(file);
    return bytes;
}

TEST(Zmbv, FfmpegDecodesEveryStoryPixelForPixel)
{
    ASSERT_TRUE(GetFileAttributesA("Z:\\usr\\bin\\ffmpeg") != INVALID_FILE_ATTRIBUTES)
        << "Debian's ffmpeg is missing; tools/bootstrap.sh installs it";
    for (const Story &story : STORIES) {
        SCOPED_TRACE(story.name);
        std::string folder = TempFolder("zmbv-" + std::to_string(&story - STORIES));
        std::string video = folder + "\\story.avi", decoded = folder + "\\frames.bgr0";
        std::vector<Frame> frames = story.frames(story.width, story.height);

        ZmbvEncoder encoder;
        ASSERT_TRUE(encoder.Start(story.width, story.height));
        AviFormat format;
        format.width = story.width;
        format.height = story.height;
        format.fps = 10;
        format.handler = format.compression = mmioFOURCC('Z', 'M', 'B', 'V');
        format.bitCount = 32;
        format.chunkId = mmioFOURCC('0', '0', 'd', 'c');
        AviFile file;
        std::string error;
        ASSERT_TRUE(file.Create(video, format, error)) << error;
        std::vector<BYTE> coded;
        for (size_t k = 0; k < frames.size(); ++k) {
            const Frame &frame = frames[k];
            const UINT32 *previous = k > 0 ? frames[k - 1].image.pixels.data() : NULL;
            ZmbvFrame input = {frame.image.pixels.data(), story.width, previous, story.width, &frame.moves, frame.changed};
            ASSERT_TRUE(encoder.Encode(input, frame.key, coded));
            EXPECT_EQ(coded[0] & 1, frame.key ? 1 : 0) << "frame " << k << ": the key-frame flag";
            if (frame.limit != 0)
                EXPECT_LE(coded.size(), frame.limit) << "frame " << k << " was not coded as a move";
            ASSERT_TRUE(file.Write(coded.data(), coded.size(), frame.key, error)) << error;
        }
        ASSERT_TRUE(file.Close(error)) << error;

        ASSERT_TRUE(RunUnixCommand("ffmpeg -v error -y -i '" + UnixPath(video) + "' -f rawvideo -pix_fmt bgr0 '" +
                                       UnixPath(decoded) + "' 2> '" + UnixPath(folder + "\\ffmpeg.txt") + "'",
                                   folder));
        std::vector<BYTE> pixels = ReadAll(decoded);
        const size_t frameBytes = static_cast<size_t>(story.width) * story.height * 4;
        ASSERT_EQ(pixels.size(), frameBytes * frames.size())
            << "ffmpeg decoded another number of frames; it said: "
            << std::string(reinterpret_cast<const char *>(ReadAll(folder + "\\ffmpeg.txt").data()),
                           ReadAll(folder + "\\ffmpeg.txt").size());
        for (size_t k = 0; k < frames.size(); ++k) {
            unsigned differing = 0;
            int firstX = -1, firstY = -1;
            for (int y = 0; y < story.height; ++y)
                for (int x = 0; x < story.width; ++x) {
                    const BYTE *got = &pixels[k * frameBytes + (static_cast<size_t>(y) * story.width + x) * 4];
                    UINT32 value = got[0] | got[1] << 8 | got[2] << 16;
                    if (value != (frames[k].image.pixels[static_cast<size_t>(y) * story.width + x] & 0xFFFFFF) &&
                        differing++ == 0)
                        firstX = x, firstY = y;
                }
            EXPECT_EQ(differing, 0u) << "frame " << k << " differs in " << differing << " pixels, first at (" << firstX
                                     << ", " << firstY << ")";
        }
    }
}

// ffmpeg's frames of a video as 32-bit pixels; empty with a failure added.
std::vector<BYTE> DecodeBgr0(const std::string &video, const std::string &folder)
{
    std::string decoded = folder + "\\frames.bgr0";
    if (!RunUnixCommand("ffmpeg -v error -y -i '" + UnixPath(video) + "' -f rawvideo -pix_fmt bgr0 '" +
                            UnixPath(decoded) + "' 2> '" + UnixPath(folder + "\\ffmpeg.txt") + "'",
                        folder))
        ADD_FAILURE() << "ffmpeg did not decode " << video;
    return ReadAll(decoded);
}

// ffmpeg decodes every frame of the video pixel for pixel as shown.
void ExpectDecodedAsShown(const std::string &video, const std::string &folder, const std::vector<Frame32> &shown)
{
    std::vector<BYTE> pixels = DecodeBgr0(video, folder);
    const size_t frameBytes = shown.empty() ? 0 : shown[0].pixels.size() * 4;
    ASSERT_EQ(pixels.size(), frameBytes * shown.size()) << "ffmpeg decoded another number of frames";
    for (size_t k = 0; k < shown.size(); ++k) {
        unsigned differing = 0;
        for (size_t i = 0; i < shown[k].pixels.size(); ++i) {
            const BYTE *got = &pixels[k * frameBytes + i * 4];
            differing += (got[0] | got[1] << 8 | got[2] << 16) != static_cast<int>(shown[k].pixels[i] & 0xFFFFFF);
        }
        EXPECT_EQ(differing, 0u) << "frame " << k << " differs in " << differing << " pixels";
    }
}

// A 32-bit image as the recorder hands it over; the caller keeps it alive.
HeldImage Held(const Frame32 &image)
{
    return HeldImage(reinterpret_cast<const BYTE *>(image.pixels.data()), image.width, image.height, image.width * 4);
}

// A textured window dragged `step` pixels to the right per change over a
// plain background, `changes` changes between two video frames: further in
// a frame than the encoder's own search looks.
struct VideoDrag {
    const char *name;
    int changes, step;
    bool told;    // the changes' moves are passed with them
    size_t limit; // a delta frame's largest size; 0: any
};

const VideoDrag VIDEO_DRAGS[] = {
    // The first drag's frame: the window's 1,536 pixels of noise take 6 KB as
    // XOR blocks, as vectors next to nothing; what the drag uncovered (the
    // old window XORed against the background) about 1.3 KB either way.
    {"one move of 40 px a frame, told", 1, 40, true, 2000},
    {"two moves of 20 px a frame, told: their sum is the frame's vector", 2, 20, true, 2000},
    {"moves not told: coded without them", 1, 40, false, 0},
};

TEST(ZmbvVideo, TheMovesToldWithAChangeBecomeTheFramesVectors)
{
    // 8 fps: the frames' times are exact in binary.
    const int width = 256, height = 96, fps = 8, frames = 4;
    for (const VideoDrag &drag : VIDEO_DRAGS) {
        SCOPED_TRACE(drag.name);
        std::string folder = TempFolder("zmbv-video-" + std::to_string(&drag - VIDEO_DRAGS));
        VideoSettings settings;
        settings.path = folder + "\\drag.avi";
        settings.fps = fps;
        VideoWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(settings, width, height, error)) << error;
        int left = 48; // on a block's edge: the uncovered blocks find background 40 px left
        std::vector<Frame32> shown;
        auto image = [&]() {
            Frame32 picture(width, height);
            std::fill(picture.pixels.begin(), picture.pixels.end(), 0x3060A0);
            DrawWindow(picture, left, 24, 48, 32);
            return picture;
        };
        writer.ImageChanged(ImageChange::All());
        shown.reserve(frames);
        for (int k = 0; k < frames; ++k) {
            shown.push_back(image());
            double before = writer.Bytes();
            ASSERT_TRUE(writer.WriteUntil(static_cast<double>(k + 1) / fps, Held(shown.back()), error)) << error;
            if (k > 0 && drag.limit != 0)
                EXPECT_LE(writer.Bytes() - before, drag.limit) << "frame " << k << " was not coded as a move: " << writer.Bytes() - before << " bytes";
            for (int c = 0; c < drag.changes; ++c) {
                left += drag.step;
                // The window's old and new place changed.
                ImageChange change;
                change.changed.push_back(RECT{left - drag.step, 24, left + 48, 56});
                if (drag.told)
                    change.moves.push_back(FrameMove{RECT{left, 24, left + 48, 56}, -drag.step, 0});
                writer.ImageChanged(change);
            }
        }
        ASSERT_TRUE(writer.Close(error)) << error;

        ExpectDecodedAsShown(settings.path, folder, shown);
    }
}

// Each video packet as ffprobe reads it: its size and whether it is a key frame.
struct Packet {
    size_t size;
    bool key;
};

std::vector<Packet> ProbePackets(const std::string &video, const std::string &folder)
{
    std::string listing = folder + "\\packets.csv";
    if (!RunUnixCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size,flags -of csv=p=0 '" +
                            UnixPath(video) + "' > '" + UnixPath(listing) + "'",
                        folder))
        ADD_FAILURE() << "ffprobe did not read " << video;
    std::vector<Packet> packets;
    std::vector<BYTE> text = ReadAll(listing);
    std::string all(text.begin(), text.end());
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? all.size() : end + 1;
        size_t comma = line.find(',');
        if (comma != std::string::npos)
            packets.push_back(Packet{strtoul(line.c_str(), NULL, 10), line[comma + 1] == 'K'});
    }
    return packets;
}

// A window that changes for the first second, then a still image for four
// seconds, then a change: a key frame a second while there are changes;
// then one key frame for the still image, after which the frames of
// nothing cost fewer bytes, and no key frame until the change, which is one.
// ffprobe counts every frame and ffmpeg decodes each pixel for pixel.
TEST(ZmbvVideo, AStillImageGetsOneKeyFrameOfItsOwnAndFramesOfAFewBytes)
{
    const int width = 640, height = 480, fps = 4, frames = 24, changeAt = 22;
    std::string folder = TempFolder("zmbv-still");
    VideoSettings settings;
    settings.path = folder + "\\still.avi";
    settings.fps = fps;
    settings.keyFrameSeconds = 1;
    VideoWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(settings, width, height, error)) << error;
    std::vector<Frame32> shown;
    shown.reserve(frames);
    int left = 100;
    writer.ImageChanged(ImageChange::All());
    for (int k = 0; k < frames; ++k) {
        const bool changes = (k > 0 && k < fps) || k >= changeAt;
        if (changes) {
            ImageChange change;
            change.changed.push_back(RECT{left, 200, left + 58, 240});
            writer.ImageChanged(change);
            left += 10;
        }
        Frame32 picture(width, height);
        std::fill(picture.pixels.begin(), picture.pixels.end(), 0x3060A0);
        DrawWindow(picture, left, 200, 48, 40);
        shown.push_back(picture);
        ASSERT_TRUE(writer.WriteUntil(static_cast<double>(k + 1) / fps, Held(shown.back()), error)) << error;
    }
    ASSERT_TRUE(writer.Close(error)) << error;

    std::vector<Packet> packets = ProbePackets(settings.path, folder);
    ASSERT_EQ(packets.size(), static_cast<size_t>(frames)) << "ffprobe counts another number of frames";
    std::string keys;
    for (size_t k = 0; k < packets.size(); ++k)
        if (packets[k].key)
            keys += " " + std::to_string(k);
    EXPECT_EQ(keys, " 0 4 8 22") << "key frames: at the start, a second later after changes, for the still image "
                                    "a second after that, and at the first change";
    for (int before = 5; before < 8; ++before)
        for (int after = 9; after < changeAt; ++after)
            EXPECT_LT(packets[after].size, packets[before].size)
                << "frame " << after << " of nothing after the still key frame against frame " << before;

    ExpectDecodedAsShown(settings.path, folder, shown);
}

} // namespace
