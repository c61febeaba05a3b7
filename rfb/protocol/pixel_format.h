// The viewer's pixel format and the conversion of the server's 0x00RRGGBB
// pixels into it, by three tables of 256 entries, one per channel.
#pragma once

#include <stdint.h>

#include <string>

namespace vnc {

struct PixelFormat {
    uint8_t bitsPerPixel = 32;
    uint8_t depth = 24;
    bool bigEndian = false;
    bool trueColour = true;
    uint16_t redMax = 255, greenMax = 255, blueMax = 255;
    uint8_t redShift = 16, greenShift = 8, blueShift = 0;

    static constexpr size_t WIRE_SIZE = 16;
    static PixelFormat Read(const uint8_t *wire);
    void Write(uint8_t *wire) const;
    // false, with the reason for the log, for a format this server does not
    // serve: colour maps, sizes other than 8, 16, 32, channels that do not
    // fit in the pixel.
    bool Servable(std::string &why) const;
    int BytesPerPixel() const { return bitsPerPixel / 8; }
    bool operator==(const PixelFormat &o) const;
    bool operator!=(const PixelFormat &o) const { return !(*this == o); }
    std::string Describe() const;
};

// The server's own format: what its framebuffer holds.
PixelFormat ServerPixelFormat();

class PixelConverter {
public:
    explicit PixelConverter(const PixelFormat &format);
    const PixelFormat &Format() const { return format_; }
    // Whether the format is the server's own, so conversion is a copy.
    bool Native() const { return native_; }
    // Each channel is scaled from 0..255 to 0..max, rounded to nearest.
    uint32_t Value(uint32_t rgb) const
    {
        return red_[(rgb >> 16) & 0xFF] | green_[(rgb >> 8) & 0xFF] | blue_[rgb & 0xFF];
    }
    // Writes a pixel value in the format's size and byte order.
    uint8_t *Store(uint32_t value, uint8_t *out) const;
    void Convert(const uint32_t *rgb, int count, uint8_t *out) const;

private:
    PixelFormat format_;
    uint32_t red_[256], green_[256], blue_[256];
    bool native_ = false; // the server's own layout, little-endian
};

} // namespace vnc
