// A top-down DIB section selected into a memory device context of its own:
// the 32-bit image copies from the screen land in, and the overlay's
// captures, both kept from one pass to the next.
#pragma once

#include <windows.h>

struct DibImage {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous; // what dc held before the bitmap
    BYTE *bits;
    LONG width, height; // pixels; lines are 4 * width bytes apart
};

// Makes a 32-bit image of width x height compatible with screen; false,
// with nothing held, when any part of it cannot be made.
bool MakeDibImage(DibImage &image, HDC screen, LONG width, LONG height);
// Releases what the image holds (the context before its bitmap) and empties it.
void ReleaseDibImage(DibImage &image);
