// Which rectangles the shadow refresh reads from the screen: the changed
// blocks of a band of block rows joined into rectangles, and neighbouring
// rectangles read together in one bounding copy where that costs less.
#pragma once

#include <windows.h>

// Blocks of 8 pixels a side that cover a length of pixels.
inline UINT32 BlocksCovering(UINT32 pixels)
{
    return (pixels + 7) / 8;
}

// The block map's geometry, bounded to the blocks of the image.
struct WalkGeometry {
    UINT32 columns, rows; // block columns and rows that hold image pixels
    UINT32 pitch;         // bytes from one map row to the next
    LONG width, height;   // the image's pixels
};

// Lines of the band of whole lines the screen is read in: whole block rows
// whose 32-bit copy fits in 240 KB, which a real screen copies fastest and processor
// caches hold while the band is converted, between 8 and 64 lines (64 up to
// 960 pixels, 32 at 1920, 16 at 3840, 8 from 7680 on, where the band takes
// 1 MB at most).
LONG BandLines(LONG width);

// A band image's shape: pixels a line and lines.
struct BandShape {
    LONG width, lines;
};
const unsigned MAX_BAND_SHAPES = 8;

// The shapes one band's bytes are read in: first the image's width at
// BandLines, then each about half as wide and twice as tall (as many bytes,
// widths in whole blocks) up to 256 lines or the image's height, so that a
// narrow change is read in as few copies of that size as a wide one. A
// shape as wide as the one before takes its place. Returns how many were
// written to shapes, widest first.
unsigned BandShapes(LONG width, LONG height, BandShape *shapes);

// Rectangles of bands read together at most, beyond those of the last band:
// few enough that a copy's parts pass over them quickly.
const unsigned HELD_PIECES = 64;

// Takes the set bits of block rows top to bottom - 1 out of walk, a private
// copy of the map: each run of changed blocks widened to the right, then
// deepened downward within the band, and written to pieces as its pixels
// inside the image. Returns the number written, at most the band's blocks.
unsigned WalkBand(BYTE *walk, const WalkGeometry &geometry, UINT32 top, UINT32 bottom, RECT *pieces);

// Sets in reported the bits of blocks set in block rows top to bottom - 1 of
// map; returns how many of them were not set in reported before.
UINT32 NoteReported(const BYTE *map, BYTE *reported, const WalkGeometry &geometry, UINT32 top, UINT32 bottom);
// Whether every block under the pixels of r has its bit set in map.
bool AllBlocksSet(const BYTE *map, const WalkGeometry &geometry, const RECT &r);

// Orders pieces by their left edge, then groups them: from first on, the
// pieces up to the returned index are read in one copy of bound, and cover
// covered pixels of it. The order
// merges the runs of pieces whose left edges rise, as WalkBand writes each
// block row's, between pieces and spare, room for count more pieces; it is
// stable, and returns whichever of the two holds the ordered pieces.
const RECT *OrderByLeft(RECT *pieces, unsigned count, RECT *spare);
unsigned NextCopyGroup(const RECT *pieces, unsigned count, unsigned first, RECT &bound, LONG &covered);
