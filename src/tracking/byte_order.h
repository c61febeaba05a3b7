// Turns pixels that arrive from the screen in a DIB's blue-green-red order
// into the red-green-blue order of the image the host reads.
#pragma once

#include <windows.h>

// Exchanges the first and third bytes of each of count pixels at pixels.
void SwapRedBlue(BYTE *pixels, unsigned count);

// Writes count pixels of source into target with the first and third bytes
// of each exchanged. The two must not overlap.
void CopySwapped(BYTE *target, const BYTE *source, unsigned count);

// Whether the count pixels at image equal those at source with the first
// and third bytes of each exchanged.
bool EqualSwapped(const BYTE *image, const BYTE *source, unsigned count);

// Copies from the screen arrive as 32-bit pixels (blue, green, red, unused
// byte): GDI copies into a 32-bit bitmap at memory speed, where a copy into
// a 24-bit one repacks every pixel. This writes count of them at source into
// target as 24-bit pixels (red, green, blue): exactly 4 * count bytes read
// and 3 * count written.
void ConvertFrom32(BYTE *target, const BYTE *source, unsigned count);

// Pixels of a line from left on, count of them.
struct PixelSpan {
    UINT32 left, count;
};

// ConvertFrom32 of each span on each of lines lines, in one call: the span's
// pixels of source (4 bytes a pixel, lines sourcePitch apart) into the same
// pixels of target (3 bytes a pixel, targetPitch apart). Spans of a line
// must not overlap. Many short spans (a block's line is 8 pixels) cost a
// call each of ConvertFrom32 more than their conversion.
void ConvertSpansFrom32(BYTE *target, size_t targetPitch, const BYTE *source, size_t sourcePitch, unsigned lines,
                        const PixelSpan *spans, unsigned count);

// Whether the count pixels at image are what ConvertFrom32 makes of source.
bool EqualFrom32(const BYTE *image, const BYTE *source, unsigned count);

// The ways the functions above can run. Each gives the same bytes and
// touches no byte outside the 3 * count it is given; the plain one runs on
// any processor, the others only where the processor has the instructions.
// The functions above take the fastest this processor has, chosen on first use.
enum ByteOrderPath {
    BYTE_ORDER_PLAIN,
    BYTE_ORDER_SSE2,
    BYTE_ORDER_SSSE3,
    BYTE_ORDER_AVX2,
    BYTE_ORDER_PATH_COUNT
};

ByteOrderPath FastestByteOrderPath();
const char *ByteOrderPathName(ByteOrderPath path);
// One path for comparisons; path must not be faster than FastestByteOrderPath().
void SwapRedBlueWith(ByteOrderPath path, BYTE *pixels, unsigned count);
void CopySwappedWith(ByteOrderPath path, BYTE *target, const BYTE *source, unsigned count);
bool EqualSwappedWith(ByteOrderPath path, const BYTE *image, const BYTE *source, unsigned count);
void ConvertFrom32With(ByteOrderPath path, BYTE *target, const BYTE *source, unsigned count);
void ConvertSpansFrom32With(ByteOrderPath path, BYTE *target, size_t targetPitch, const BYTE *source,
                            size_t sourcePitch, unsigned lines, const PixelSpan *spans, unsigned count);
bool EqualFrom32With(ByteOrderPath path, const BYTE *image, const BYTE *source, unsigned count);
