// A top-down DIB section selected into a memory device context of its own:
// the 24-bit shadow image, the 32-bit images copies from the screen land in,
// and the overlay's captures, each kept from one pass to the next.
#pragma once

#include <windows.h>

#include "../handles/gdi_scopes.h"
#include "../handles/owned.h"

class DibImage {
public:
    DibImage() : bits(NULL), width(0), height(0), bitsPerPixel(0) {}
    DibImage(const DibImage &) = delete;
    DibImage &operator=(const DibImage &) = delete;

    // Makes an image of width x height at bitsPerPixel (24 or 32) compatible
    // with screen, after releasing what the image held; false, with nothing
    // held, when any part of it cannot be made. Its pixels are the system's
    // own memory, or the start of the file mapping memory, which its owner
    // keeps open while the image lives.
    bool Make(HDC screen, LONG width, LONG height, WORD bitsPerPixel, HANDLE memory = NULL);
    // The bitmap put back out of the context, the context deleted, then the
    // bitmap: a bitmap still selected into a context cannot be deleted.
    void Release();

    bool Made() const { return dc.Valid(); }
    HDC Dc() const { return dc.Get(); }
    HBITMAP Bitmap() const { return bitmap.Get(); }
    BYTE *Bits() const { return bits; }
    LONG Width() const { return width; }
    LONG Height() const { return height; }
    // Bytes from one line to the next: DIB lines end on a 4-byte boundary.
    size_t Pitch() const { return (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4; }

private:
    // Declared so that destruction releases them in Release's order.
    OwnedBitmap bitmap;
    OwnedDc dc;
    SelectedObject selection;
    BYTE *bits;
    LONG width, height;
    WORD bitsPerPixel;
};
