// ZRLE's tiles: 64x64, each solid, packed palette, plain RLE, palette RLE
// or raw, whichever is smallest; pixels as CPIXELs (three bytes where a
// 32-bit format's colour bits fit in three).
#include <algorithm>

#include "encoder.h"
#include "encodings.h"

namespace rfb {

namespace {

const int TILE = 64;
const int MAX_PALETTE = 127;

class CompactPixel {
public:
    explicit CompactPixel(const PixelConverter &converter) : converter_(converter)
    {
        const PixelFormat &f = converter.Format();
        size_ = f.BytesPerPixel();
        if (f.bitsPerPixel == 32 && f.depth <= 24 && f.trueColour) {
            uint32_t all = (uint32_t(f.redMax) << f.redShift) | (uint32_t(f.greenMax) << f.greenShift) |
                           (uint32_t(f.blueMax) << f.blueShift);
            if ((all & 0xFF000000u) == 0) {
                size_ = 3;
                shift_ = 0;
            } else if ((all & 0xFFu) == 0) {
                size_ = 3;
                shift_ = 8;
            }
        }
    }
    int Size() const { return size_; }
    void Put(uint32_t value, Bytes &out) const
    {
        if (size_ != 3) {
            uint8_t bytes[4];
            converter_.Store(value, bytes);
            PutBytes(out, bytes, size_);
            return;
        }
        uint32_t v = value >> shift_;
        if (converter_.Format().bigEndian) {
            Put8(out, v >> 16);
            Put8(out, v >> 8);
            Put8(out, v);
        } else {
            Put8(out, v);
            Put8(out, v >> 8);
            Put8(out, v >> 16);
        }
    }

private:
    const PixelConverter &converter_;
    int size_ = 4, shift_ = 0;
};

void PutRunLength(Bytes &out, int length)
{
    int rest = length - 1;
    while (rest >= 255) {
        Put8(out, 255);
        rest -= 255;
    }
    Put8(out, rest);
}

int RunLengthBytes(int length)
{
    return (length - 1) / 255 + 1;
}

struct TileStats {
    uint32_t palette[MAX_PALETTE];
    int paletteSize = 0; // MAX_PALETTE + 1: too many colours
    int runs = 0;
    int runLengthBytes = 0;   // plain RLE's run lengths
    int paletteRunBytes = 0;  // palette RLE's indices and run lengths
};

int PaletteIndex(const TileStats &s, uint32_t v)
{
    for (int i = 0; i < s.paletteSize; ++i)
        if (s.palette[i] == v)
            return i;
    return -1;
}

void Analyse(const std::vector<uint32_t> &values, TileStats &s)
{
    size_t n = values.size();
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && values[j] == values[i])
            ++j;
        int length = static_cast<int>(j - i);
        ++s.runs;
        s.runLengthBytes += RunLengthBytes(length);
        s.paletteRunBytes += length == 1 ? 1 : 1 + RunLengthBytes(length);
        if (s.paletteSize <= MAX_PALETTE && PaletteIndex(s, values[i]) < 0) {
            if (s.paletteSize < MAX_PALETTE)
                s.palette[s.paletteSize] = values[i];
            ++s.paletteSize;
        }
        i = j;
    }
}

void WriteTile(const std::vector<uint32_t> &values, int width, int height, const CompactPixel &cpixel, Bytes &out)
{
    TileStats s;
    Analyse(values, s);
    int cp = cpixel.Size();
    int pixels = width * height;
    if (s.paletteSize == 1) {
        Put8(out, 1);
        cpixel.Put(values[0], out);
        return;
    }
    bool paletted = s.paletteSize <= MAX_PALETTE;
    int bits = s.paletteSize <= 2 ? 1 : s.paletteSize <= 4 ? 2 : 4;
    long raw = long(pixels) * cp;
    long plainRle = long(s.runs) * cp + s.runLengthBytes;
    long paletteRle = paletted ? long(s.paletteSize) * cp + s.paletteRunBytes : raw + 1;
    long packed = paletted && s.paletteSize <= 16 ? long(s.paletteSize) * cp + long((width * bits + 7) / 8) * height
                                                  : raw + 1;
    long best = std::min(std::min(raw, plainRle), std::min(paletteRle, packed));

    if (best == packed) {
        Put8(out, s.paletteSize);
        for (int i = 0; i < s.paletteSize; ++i)
            cpixel.Put(s.palette[i], out);
        for (int y = 0; y < height; ++y) {
            uint32_t byte = 0;
            int filled = 0;
            for (int x = 0; x < width; ++x) {
                byte = byte << bits | PaletteIndex(s, values[y * width + x]);
                filled += bits;
                if (filled == 8) {
                    Put8(out, byte);
                    byte = 0;
                    filled = 0;
                }
            }
            if (filled)
                Put8(out, byte << (8 - filled));
        }
    } else if (best == paletteRle) {
        Put8(out, 128 + s.paletteSize);
        for (int i = 0; i < s.paletteSize; ++i)
            cpixel.Put(s.palette[i], out);
        for (int i = 0; i < pixels;) {
            int j = i + 1;
            while (j < pixels && values[j] == values[i])
                ++j;
            int index = PaletteIndex(s, values[i]);
            if (j - i == 1) {
                Put8(out, index);
            } else {
                Put8(out, index | 128);
                PutRunLength(out, j - i);
            }
            i = j;
        }
    } else if (best == plainRle) {
        Put8(out, 128);
        for (int i = 0; i < pixels;) {
            int j = i + 1;
            while (j < pixels && values[j] == values[i])
                ++j;
            cpixel.Put(values[i], out);
            PutRunLength(out, j - i);
            i = j;
        }
    } else {
        Put8(out, 0);
        for (int i = 0; i < pixels; ++i)
            cpixel.Put(values[i], out);
    }
}

// The tiles before compression; the update writer deflates them.
void EncodeZrleTiles(const Image &image, const Rect &rect, const PixelConverter &converter, Bytes &out)
{
    CompactPixel cpixel(converter);
    std::vector<uint32_t> values;
    values.reserve(TILE * TILE);
    for (int ty = rect.top; ty < rect.bottom; ty += TILE)
        for (int tx = rect.left; tx < rect.right; tx += TILE) {
            int w = std::min(TILE, rect.right - tx), h = std::min(TILE, rect.bottom - ty);
            values.clear();
            for (int y = 0; y < h; ++y) {
                const uint32_t *row = image.Row(ty + y) + tx;
                for (int x = 0; x < w; ++x)
                    values.push_back(converter.Value(row[x]));
            }
            WriteTile(values, w, h, cpixel, out);
        }
}

} // namespace

extern const Encoder ZRLE_ENCODER = {ENCODING_ZRLE, "ZRLE", true, false, EncodeZrleTiles};

} // namespace rfb
