#include "pixel_format.h"

#include <windows.h>

#include <emmintrin.h>
#include <stdio.h>
#include <string.h>

namespace rfb {

namespace {

// The server's own layout is its pixels with the top byte cleared (the
// capturer sets it); four at a time where the processor has SSE2, which
// this build may not assume (Windows XP ran on processors without it).
void ClearTopBytesPlain(const uint32_t *rgb, int count, uint8_t *out)
{
    for (int i = 0; i < count; ++i) {
        uint32_t v = rgb[i] & 0x00FFFFFF;
        memcpy(out + i * 4, &v, 4);
    }
}

__attribute__((target("sse2"), force_align_arg_pointer)) void ClearTopBytesSse2(const uint32_t *rgb, int count,
                                                                               uint8_t *out)
{
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i * 4), _mm_and_si128(v, keep));
    }
    ClearTopBytesPlain(rgb + i, count - i, out + i * 4);
}

void ClearTopBytes(const uint32_t *rgb, int count, uint8_t *out)
{
    static const bool sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
    (sse2 ? ClearTopBytesSse2 : ClearTopBytesPlain)(rgb, count, out);
}

uint16_t Read16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void Write16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

int BitsOf(uint32_t max)
{
    int bits = 0;
    while (max) {
        ++bits;
        max >>= 1;
    }
    return bits;
}

void FillTable(uint32_t *table, uint16_t max, uint8_t shift)
{
    for (uint32_t c = 0; c < 256; ++c)
        table[c] = ((c * max + 127) / 255) << shift;
}

} // namespace

PixelFormat PixelFormat::Read(const uint8_t *w)
{
    PixelFormat f;
    f.bitsPerPixel = w[0];
    f.depth = w[1];
    f.bigEndian = w[2] != 0;
    f.trueColour = w[3] != 0;
    f.redMax = Read16(w + 4);
    f.greenMax = Read16(w + 6);
    f.blueMax = Read16(w + 8);
    f.redShift = w[10];
    f.greenShift = w[11];
    f.blueShift = w[12];
    return f;
}

void PixelFormat::Write(uint8_t *w) const
{
    w[0] = bitsPerPixel;
    w[1] = depth;
    w[2] = bigEndian ? 1 : 0;
    w[3] = trueColour ? 1 : 0;
    Write16(w + 4, redMax);
    Write16(w + 6, greenMax);
    Write16(w + 8, blueMax);
    w[10] = redShift;
    w[11] = greenShift;
    w[12] = blueShift;
    w[13] = w[14] = w[15] = 0;
}

bool PixelFormat::Servable(std::string &why) const
{
    if (!trueColour) {
        why = "colour-map pixel formats are not served (true colour only)";
        return false;
    }
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 32) {
        why = "bits per pixel must be 8, 16 or 32";
        return false;
    }
    const uint16_t maxima[3] = {redMax, greenMax, blueMax};
    const uint8_t shifts[3] = {redShift, greenShift, blueShift};
    for (int i = 0; i < 3; ++i)
        if (maxima[i] == 0 || shifts[i] + BitsOf(maxima[i]) > bitsPerPixel) {
            why = "a colour channel is empty or does not fit in the pixel";
            return false;
        }
    return true;
}

bool PixelFormat::operator==(const PixelFormat &o) const
{
    // The depth is informative once the maxima and shifts are known.
    return bitsPerPixel == o.bitsPerPixel && bigEndian == o.bigEndian && trueColour == o.trueColour &&
           redMax == o.redMax && greenMax == o.greenMax && blueMax == o.blueMax && redShift == o.redShift &&
           greenShift == o.greenShift && blueShift == o.blueShift;
}

std::string PixelFormat::Describe() const
{
    char text[128];
    snprintf(text, sizeof(text), "%u bpp depth %u %s-endian %s max %u/%u/%u shift %u/%u/%u", bitsPerPixel, depth,
             bigEndian ? "big" : "little", trueColour ? "true colour" : "colour map", redMax, greenMax, blueMax,
             redShift, greenShift, blueShift);
    return text;
}

PixelFormat ServerPixelFormat()
{
    return PixelFormat();
}

PixelConverter::PixelConverter(const PixelFormat &format) : format_(format)
{
    FillTable(red_, format.redMax, format.redShift);
    FillTable(green_, format.greenMax, format.greenShift);
    FillTable(blue_, format.blueMax, format.blueShift);
    native_ = format.bitsPerPixel == 32 && !format.bigEndian && format.redMax == 255 && format.greenMax == 255 &&
              format.blueMax == 255 && format.redShift == 16 && format.greenShift == 8 && format.blueShift == 0;
}

uint8_t *PixelConverter::Store(uint32_t v, uint8_t *out) const
{
    switch (format_.bitsPerPixel) {
    case 8:
        *out++ = static_cast<uint8_t>(v);
        break;
    case 16:
        if (format_.bigEndian) {
            *out++ = static_cast<uint8_t>(v >> 8);
            *out++ = static_cast<uint8_t>(v);
        } else {
            *out++ = static_cast<uint8_t>(v);
            *out++ = static_cast<uint8_t>(v >> 8);
        }
        break;
    default:
        if (format_.bigEndian) {
            *out++ = static_cast<uint8_t>(v >> 24);
            *out++ = static_cast<uint8_t>(v >> 16);
            *out++ = static_cast<uint8_t>(v >> 8);
            *out++ = static_cast<uint8_t>(v);
        } else {
            *out++ = static_cast<uint8_t>(v);
            *out++ = static_cast<uint8_t>(v >> 8);
            *out++ = static_cast<uint8_t>(v >> 16);
            *out++ = static_cast<uint8_t>(v >> 24);
        }
        break;
    }
    return out;
}

void PixelConverter::Convert(const uint32_t *rgb, int count, uint8_t *out) const
{
    if (native_) {
        // The server's own layout: only the unused top byte goes.
        ClearTopBytes(rgb, count, out);
        return;
    }
    if (format_.bitsPerPixel == 32 && !format_.bigEndian) {
        for (int i = 0; i < count; ++i) {
            uint32_t v = Value(rgb[i]);
            memcpy(out + i * 4, &v, 4);
        }
        return;
    }
    for (int i = 0; i < count; ++i)
        out = Store(Value(rgb[i]), out);
}

} // namespace rfb
