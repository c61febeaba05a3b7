// The pointer's shape kept as the system draws it, over black and over
// white, so that a refresh composes it into an image without DrawIconEx:
// cold, DrawIconEx and the system's code behind it cost most of a small
// refresh, for a shape that rarely changes.
#pragma once

#include <windows.h>

#include "dib_image.h"
#include "pointer_state.h"

class PointerShape {
public:
    PointerShape() : width(0), height(0), alpha(false), tried(false), kept(false) {}
    PointerShape(const PointerShape &) = delete;
    PointerShape &operator=(const PointerShape &) = delete;

    // The shape read afresh: the next Ready draws it again.
    void Forget() { tried = false; }
    // Whether pointer's shape can be composed: drawn once per shape, then
    // kept while the composition equals DrawIconEx's drawing over every
    // background of the check. Otherwise the image is released and the
    // caller draws with DrawIconEx.
    bool Ready(const PointerState &pointer);
    // Composes the shape with its top-left at `at` into the part of an
    // image inside clip: a 24-bit red-green-blue image, or a 32-bit one in
    // the system's blue-green-red order. image is its pixel (0, 0).
    void ComposeRgb(BYTE *image, size_t pitch, POINT at, const RECT &clip) const;
    void ComposeBgrx(BYTE *image, size_t pitch, POINT at, const RECT &clip) const;
    void Release();

private:
    bool Draw(HCURSOR cursor);
    bool DrawAt(HCURSOR cursor, int which);
    bool Proved(HCURSOR cursor);
    // The first line of the drawing's third which (see drawing).
    BYTE *Lines(int which) const { return drawing.Bits() + which * height * drawing.Pitch(); }
    BYTE Composed(BYTE under, BYTE black, BYTE white) const;
    template <typename Pixel> void Compose(BYTE *image, size_t pitch, POINT at, const RECT &clip) const;

    // Lines [0, height): the shape over black; [height, 2 height): over
    // white; [2 height, 3 height): room for the check. Grown to the largest
    // shape drawn.
    DibImage drawing;
    LONG width, height;
    bool alpha; // blended by its alpha channel, not masked
    bool tried, kept;
};

// What DrawIconEx makes of one colour byte under the shape, from what it
// makes of black (0) and of white (255) there. A masked shape is an AND and
// an exclusive-or on every bit; a shape with alpha adds its premultiplied
// colour (black's result) to under times one less its alpha (white's result
// less black's), rounded to the nearest.
inline BYTE MaskedByte(BYTE under, BYTE black, BYTE white)
{
    return static_cast<BYTE>((under & (black ^ white)) ^ black);
}

inline BYTE BlendedByte(BYTE under, BYTE black, BYTE white)
{
    return static_cast<BYTE>(black + (under * (white - black) + 127) / 255);
}

inline BYTE PointerShape::Composed(BYTE under, BYTE black, BYTE white) const
{
    return alpha ? BlendedByte(under, black, white) : MaskedByte(under, black, white);
}
