// Turns lines of a 32-bit DIB (blue, green, red, unused byte) into lines of
// the 24-bit image the host reads (red, green, blue): a copy from the screen
// into a 32-bit bitmap is plain memory traffic for GDI, where a copy into a
// 24-bit one repacks every pixel on the way.
#pragma once

#include <windows.h>

#include "byte_order.h"

// Writes count pixels: reads exactly 4 * count bytes of source and writes
// exactly 3 * count bytes of target, with the fastest kernel this processor has.
void ConvertFrom32(BYTE *target, const BYTE *source, unsigned count);

// Whether the count pixels at image are what ConvertFrom32 makes of source.
bool EqualFrom32(const BYTE *image, const BYTE *source, unsigned count);

// One kernel for comparisons; path must not be faster than FastestByteOrderPath().
void ConvertFrom32With(ByteOrderPath path, BYTE *target, const BYTE *source, unsigned count);
bool EqualFrom32With(ByteOrderPath path, const BYTE *image, const BYTE *source, unsigned count);
