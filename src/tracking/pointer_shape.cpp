#include "pointer_shape.h"

namespace {

// Image layouts the shape is composed into: which byte of the system's
// blue-green-red pixel each colour byte of the image takes.
struct RgbPixel {
    static const unsigned BYTES = 3;
    static unsigned Source(unsigned channel) { return 2 - channel; }
};

struct BgrxPixel {
    static const unsigned BYTES = 4;
    static unsigned Source(unsigned channel) { return channel; }
};

const unsigned CHECK_BACKGROUNDS = 4;
const DWORD WHITE = 0x00FFFFFF;

// Pseudo-random pixels, a fresh value in every colour byte, so that the
// check meets many pairs of background and alpha; the fourth byte is 0, as
// in a copy from the screen.
struct Background {
    explicit Background(unsigned seed) : state(seed * 2654435761u) {}
    DWORD Next()
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) & WHITE;
    }
    UINT32 state;
};

// Lines of width pixels, each the next value of pixel().
template <typename Pixel> void FillLines(BYTE *lines, size_t pitch, LONG width, LONG height, Pixel pixel)
{
    for (LONG y = 0; y < height; ++y) {
        DWORD *line = reinterpret_cast<DWORD *>(lines + y * pitch);
        for (LONG x = 0; x < width; ++x)
            line[x] = pixel();
    }
}

} // namespace

bool PointerShape::Ready(const PointerState &pointer)
{
    if (tried)
        return kept;
    tried = true;
    width = pointer.size.cx;
    height = pointer.size.cy;
    alpha = pointer.alpha != FALSE;
    kept = width > 0 && height > 0 && Draw(pointer.cursor) && Proved(pointer.cursor);
    if (!kept)
        drawing.Release();
    return kept;
}

// Over black and over white, into an image of 32 bits a pixel, which is what
// DrawIconEx draws into everywhere else too.
bool PointerShape::Draw(HCURSOR cursor)
{
    if ((drawing.Width() < width || drawing.Height() < 3 * height) &&
        !drawing.Make(NULL, width > drawing.Width() ? width : drawing.Width(),
                      3 * height > drawing.Height() ? 3 * height : drawing.Height(), 32))
        return false;
    GdiFlush();
    FillLines(Lines(0), drawing.Pitch(), width, height, [] { return DWORD(0); });
    FillLines(Lines(1), drawing.Pitch(), width, height, [] { return WHITE; });
    return DrawAt(cursor, 0) && DrawAt(cursor, 1);
}

// The shape drawn by the system over the third of the drawing at which.
bool PointerShape::DrawAt(HCURSOR cursor, int which)
{
    return DrawIconEx(drawing.Dc(), 0, which * height, cursor, 0, 0, 0, NULL, DI_NORMAL) != FALSE;
}

// The system's blend and its rounding are its own, and may differ from one
// system and version to the next: the composition stands in for DrawIconEx
// only for a shape whose every pixel it matches over pseudo-random
// backgrounds, drawn by DrawIconEx here once.
bool PointerShape::Proved(HCURSOR cursor)
{
    const size_t pitch = drawing.Pitch();
    const BYTE *black = Lines(0), *white = Lines(1);
    BYTE *drawn = Lines(2);
    for (unsigned seed = 1; seed <= CHECK_BACKGROUNDS; ++seed) {
        GdiFlush();
        Background filling(seed);
        FillLines(drawn, pitch, width, height, [&] { return filling.Next(); });
        if (!DrawAt(cursor, 2))
            return false;
        GdiFlush();
        Background background(seed);
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x) {
                const DWORD under = background.Next();
                const size_t at = y * pitch + 4 * x;
                for (unsigned c = 0; c < 3; ++c)
                    if (drawn[at + c] != Composed(static_cast<BYTE>(under >> (8 * c)), black[at + c], white[at + c]))
                        return false;
            }
    }
    return true;
}

template <typename Pixel> void PointerShape::Compose(BYTE *image, size_t pitch, POINT at, const RECT &clip) const
{
    const RECT shape = {at.x, at.y, at.x + width, at.y + height};
    RECT part;
    if (!kept || !IntersectRect(&part, &shape, &clip))
        return;
    const size_t from = drawing.Pitch(), toWhite = height * from;
    for (LONG y = part.top; y < part.bottom; ++y) {
        const BYTE *black = drawing.Bits() + (y - at.y) * from + 4 * (part.left - at.x);
        BYTE *target = image + y * pitch + Pixel::BYTES * part.left;
        for (LONG x = part.left; x < part.right; ++x, black += 4, target += Pixel::BYTES)
            for (unsigned c = 0; c < 3; ++c) {
                const unsigned s = Pixel::Source(c);
                target[c] = Composed(target[c], black[s], black[toWhite + s]);
            }
    }
}

void PointerShape::ComposeRgb(BYTE *image, size_t pitch, POINT at, const RECT &clip) const
{
    Compose<RgbPixel>(image, pitch, at, clip);
}

void PointerShape::ComposeBgrx(BYTE *image, size_t pitch, POINT at, const RECT &clip) const
{
    Compose<BgrxPixel>(image, pitch, at, clip);
}

void PointerShape::Release()
{
    drawing.Release();
    tried = kept = false;
}
