// Hextile: 16x16 tiles, each raw or a background with subrectangles. The
// background and foreground carry over between tiles of one rectangle; this
// encoder re-sends both after a raw tile and the foreground after a tile of
// coloured subrectangles, so no viewer's reading of "carried over" matters.
#include <algorithm>

#include "encoder.h"
#include "encodings.h"

namespace vnc {

namespace {

enum : uint8_t { HEX_RAW = 1, HEX_BACKGROUND = 2, HEX_FOREGROUND = 4, HEX_ANY_SUBRECTS = 8, HEX_COLOURED = 16 };

struct Subrect {
    uint32_t value;
    int x, y, w, h;
};

struct Tile {
    int width, height;
    uint32_t values[256];
    uint32_t At(int x, int y) const { return values[y * width + x]; }
};

// The subrectangles that paint everything but the background: each grows
// right along a run of its colour, then down while whole rows match.
void FindSubrects(const Tile &tile, uint32_t background, std::vector<Subrect> &out)
{
    bool done[256] = {};
    for (int y = 0; y < tile.height; ++y)
        for (int x = 0; x < tile.width; ++x) {
            uint32_t v = tile.At(x, y);
            if (done[y * tile.width + x] || v == background)
                continue;
            int w = 1;
            while (x + w < tile.width && !done[y * tile.width + x + w] && tile.At(x + w, y) == v)
                ++w;
            int h = 1;
            for (; y + h < tile.height; ++h) {
                bool same = true;
                for (int i = 0; i < w && same; ++i)
                    same = !done[(y + h) * tile.width + x + i] && tile.At(x + i, y + h) == v;
                if (!same)
                    break;
            }
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    done[(y + j) * tile.width + x + i] = true;
            out.push_back(Subrect{v, x, y, w, h});
        }
}

class HextileWriter {
public:
    HextileWriter(const PixelConverter &converter, Bytes &out)
        : converter_(converter), out_(out), bpp_(converter.Format().BytesPerPixel())
    {
    }

    void Write(const Tile &tile)
    {
        // Few colours or raw: past MAX_COLOURS a tile is written raw.
        const int MAX_COLOURS = 48;
        uint32_t colours[MAX_COLOURS] = {};
        int counts[MAX_COLOURS];
        int distinct = 0;
        for (int i = 0; i < tile.width * tile.height && distinct <= MAX_COLOURS; ++i) {
            int k = 0;
            while (k < distinct && colours[k] != tile.values[i])
                ++k;
            if (k == distinct) {
                if (distinct == MAX_COLOURS) {
                    ++distinct;
                    break;
                }
                colours[k] = tile.values[i];
                counts[k] = 0;
                ++distinct;
            }
            ++counts[k];
        }
        if (distinct > MAX_COLOURS) {
            WriteRaw(tile);
            return;
        }
        uint32_t background = colours[std::max_element(counts, counts + distinct) - counts];
        std::vector<Subrect> subrects;
        if (distinct > 1)
            FindSubrects(tile, background, subrects);
        bool coloured = distinct > 2;
        size_t rawSize = static_cast<size_t>(tile.width) * tile.height * bpp_;
        size_t size = (haveBackground_ && background == background_ ? 0 : bpp_) +
                      subrects.size() * (coloured ? bpp_ + 2 : 2) + (subrects.empty() ? 0 : 1) +
                      (!coloured && !subrects.empty() ? bpp_ : 0);
        if (subrects.size() > 255 || size >= rawSize) {
            WriteRaw(tile);
            return;
        }
        uint8_t flags = 0;
        size_t flagsAt = out_.size();
        Put8(out_, 0);
        if (!haveBackground_ || background != background_) {
            flags |= HEX_BACKGROUND;
            Pixel(background);
            background_ = background;
            haveBackground_ = true;
        }
        if (!subrects.empty()) {
            flags |= HEX_ANY_SUBRECTS;
            if (coloured) {
                flags |= HEX_COLOURED;
                haveForeground_ = false;
            } else if (!haveForeground_ || subrects[0].value != foreground_) {
                flags |= HEX_FOREGROUND;
                Pixel(subrects[0].value);
                foreground_ = subrects[0].value;
                haveForeground_ = true;
            }
            Put8(out_, static_cast<uint32_t>(subrects.size()));
            for (const Subrect &s : subrects) {
                if (coloured)
                    Pixel(s.value);
                Put8(out_, static_cast<uint32_t>(s.x << 4 | s.y));
                Put8(out_, static_cast<uint32_t>((s.w - 1) << 4 | (s.h - 1)));
            }
        }
        out_[flagsAt] = flags;
    }

private:
    void Pixel(uint32_t value)
    {
        uint8_t bytes[4];
        converter_.Store(value, bytes);
        PutBytes(out_, bytes, bpp_);
    }
    void WriteRaw(const Tile &tile)
    {
        Put8(out_, HEX_RAW);
        for (int i = 0; i < tile.width * tile.height; ++i)
            Pixel(tile.values[i]);
        haveBackground_ = haveForeground_ = false;
    }

    const PixelConverter &converter_;
    Bytes &out_;
    int bpp_;
    bool haveBackground_ = false, haveForeground_ = false;
    uint32_t background_ = 0, foreground_ = 0;
};

void EncodeHextile(const Image &image, const Rect &rect, const PixelConverter &converter, Bytes &out)
{
    HextileWriter writer(converter, out);
    Tile tile;
    for (int ty = rect.top; ty < rect.bottom; ty += 16)
        for (int tx = rect.left; tx < rect.right; tx += 16) {
            tile.width = std::min(16, rect.right - tx);
            tile.height = std::min(16, rect.bottom - ty);
            for (int y = 0; y < tile.height; ++y) {
                const uint32_t *row = image.Row(ty + y) + tx;
                for (int x = 0; x < tile.width; ++x)
                    tile.values[y * tile.width + x] = converter.Value(row[x]);
            }
            writer.Write(tile);
        }
}

} // namespace

extern const Encoder HEXTILE_ENCODER = {ENCODING_HEXTILE, "Hextile", false, false, EncodeHextile};

} // namespace vnc
