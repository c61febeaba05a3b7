// A capture surface open on a simulated desktop, and what its host sees:
// the blocks marked in the block map and the pixels of the image it reads.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim_test.h"

namespace vtest {

using Block = std::pair<UINT32, UINT32>; // (column, row)
using Blocks = std::set<Block>;

std::string Describe(const Blocks &blocks);
std::string Describe(const RECT &rect);
bool SameRect(const RECT &a, const RECT &b);
// The blocks an image rectangle touches.
Blocks BlocksUnder(std::initializer_list<RECT> imageRects);
// Every set bit of a block map, including bits past the last column.
Blocks MarkedIn(const BYTE *map, UINT32 mapPitch, UINT32 blockRows);

// The simulated pointer as drawn into an image: its arrow's top-left pixel
// at `at`, image coordinates.
struct DrawnPointer {
    POINT at;
};

class TrackingTest : public SimTest {
protected:
    // Closes an instance left open, then checks that nothing leaked.
    void TearDown() override;

    // An extending device whose image lies at origin on the desktop, read
    // through a shadow image; the screen covers the device.
    void EnableShadow(UINT32 width, UINT32 height, POINT origin = {1024, 0}, BOOL cursor = TRUE);
    // A mirroring device with a direct image of the desktop from origin,
    // the overlay chosen for thread.
    void EnableMirror(UINT32 width, UINT32 height, DWORD thread = 0xFFFFFFFF, POINT origin = {0, 0},
                      BOOL cursor = TRUE);

    // VorlixGetDirtyInfo into info.
    HRESULT Poll(DWORD timeout = 0);
    // Blocks set in the driver's shared map.
    Blocks Marked() const;
    // The screen takes a new pattern there and the driver sees the drawing.
    void Paint(const RECT &desktopRect, unsigned seed);
    RECT ToDesktop(RECT imageRect) const;
    POINT ToDesktop(POINT imagePoint) const;
    // The surface's image rectangle of a block, cut at the image's edges.
    RECT BlockRect(const Block &block) const;

    BYTE *ImagePixel(LONG x, LONG y) const;
    std::vector<BYTE> Snapshot() const;
    // "" when the image shows the screen's pixels in red-green-blue order over
    // imageRect, with the pointer's arrow where pointer says; otherwise the
    // first difference.
    std::string ImageDiff(const RECT &imageRect, const DrawnPointer *pointer = nullptr) const;
    std::string ImageDiff(const Blocks &blocks, const DrawnPointer *pointer = nullptr) const;
    // "" when the image over the part inside it of a real cursor drawn at
    // bounds is what DrawIconEx draws over the screen's pixels there.
    std::string DiffFromDrawIconEx(HCURSOR cursor, const RECT &bounds) const;
    // "" when no byte of the image changed since before outside rects.
    std::string ChangedOutside(const std::vector<BYTE> &before, const std::vector<RECT> &rects) const;

    // A pointer of size x size pixels with its hot spot at its top-left
    // corner, drawn as an arrow over the whole of it.
    void SquarePointer(int size);
    // The library's DrawIconEx calls on the simulated pointer at its place
    // in an image, in order: those that draw a shape whole at the left edge
    // of an image of its own, when the library reads the shape, are left out
    // (no test's pointer is drawn at x 0).
    std::vector<vsim::IconDraw> PlacedDraws() const;

    VorlixHandle handle = NULL;
    SurfaceInfo surface = {};
    DirtyInfo info = {};
    POINT origin = {0, 0};
};

} // namespace vtest
