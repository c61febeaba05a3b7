// The host's pixel format: the driver's 24-bit red-green-blue lines turned
// into the format a host asked for, on the changed region only.
#pragma once

#include <windows.h>

#include "byte_order.h"
#include "engine_types.h"

namespace vorlix::engine {

// Writes count pixels of 24-bit red-green-blue at source into target in
// format (the fourth byte of a 32-bit pixel 255), with the fastest path this
// processor has, as Vorlix.dll's processor check chooses it. Reads exactly
// 3 * count bytes and writes exactly count pixels: the source may end
// against an unmapped page. The two must not overlap.
void ConvertPixels(PixelFormat format, BYTE *target, const BYTE *source, unsigned count);

// The same for lines lines of count pixels, each pitch bytes after the last
// in target and in source.
void ConvertLines(PixelFormat format, BYTE *target, LONG targetPitch, const BYTE *source, LONG sourcePitch,
                  unsigned count, unsigned lines);

// FastestByteOrderPath(), asked once: the path every kernel of the host
// library takes.
ByteOrderPath ChosenByteOrderPath();

// One path, for comparisons; path must not be faster than FastestByteOrderPath().
void ConvertPixelsWith(ByteOrderPath path, PixelFormat format, BYTE *target, const BYTE *source, unsigned count);

} // namespace vorlix::engine
