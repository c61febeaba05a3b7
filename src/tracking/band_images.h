// The 32-bit images copies from the screen land in before their conversion:
// one band's bytes of memory, seen as images of several shapes (BandShapes),
// so that a copy narrower than the screen takes more lines in one call while
// the memory, and what the caches hold of it, stays one band.
#pragma once

#include <windows.h>

#include "../handles/owned.h"
#include "copy_plan.h"
#include "dib_image.h"

class BandImages {
public:
    BandImages() : count(0) {}
    BandImages(const BandImages &) = delete;
    BandImages &operator=(const BandImages &) = delete;

    // The shapes for an image of width x height, compatible with screen,
    // after releasing what was held; false, with nothing held, on a failure.
    bool Make(HDC screen, LONG width, LONG height);
    // The images before the memory they show.
    void Release();

    // The shape with the most lines among those at least width wide.
    const DibImage &For(LONG width) const;
    // Lines of the image of whole lines, and of the tallest shape.
    LONG WholeLines() const { return count ? images[0].Height() : 0; }
    LONG TallestLines() const { return count ? images[count - 1].Height() : 0; }

private:
    // Declared so that destruction releases the images first.
    OwnedHandle memory;
    DibImage images[MAX_BAND_SHAPES];
    unsigned count;
};
