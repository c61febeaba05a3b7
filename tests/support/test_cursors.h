// Real cursors of each kind the system draws, and the 32-bit images they are
// drawn into, for comparing the library's pointer with DrawIconEx's.
#pragma once

#include <windows.h>

namespace vtest {

enum class CursorKind {
    Alpha,          // 32-bit colour with alpha from 0 to 255 across the shape
    MaskedColour32, // 32-bit colour with all-zero alpha, masked
    MaskedColour24, // 24-bit colour, masked
    MaskedColour16, // 16-bit colour, masked
    Monochrome,     // a mask of two halves, with inverting pixels
};

// A top-down DIB section of width x height at bits a pixel; pixels its bits.
HBITMAP TopDownDib(LONG width, LONG height, WORD bits, void *&pixels);

// A size x size cursor of that kind, for the caller to destroy. Every
// combination of mask and colour bits shows somewhere: mask bits in 4-pixel
// squares, colour or exclusive-or bits in other stripes; alpha takes every
// value from 0 to 255.
HCURSOR MakeTestCursor(CursorKind kind, int size, POINT hotspot);

} // namespace vtest
