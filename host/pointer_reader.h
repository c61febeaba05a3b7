// The pointer apart from the image: where it is, whether it shows, and its
// shape as 32-bit pixels with alpha, read from the system for each frame.
#pragma once

#include "engine_types.h"

namespace vorlix::engine {

class PointerReader {
public:
    PointerReader() = default;
    ~PointerReader();
    PointerReader(const PointerReader &) = delete;
    PointerReader &operator=(const PointerReader &) = delete;
    // Fills pointer with what the system shows now, and says what changed
    // since the last call.
    void Read(Pointer &pointer);
    void Reset();

private:
    bool ReadShape(HCURSOR cursor, PointerShape &shape);

    // A memory DC for reading the shape's bitmaps, kept from frame to frame:
    // the screen's DC would cost a GetDC and a ReleaseDC (round trips to
    // the server under Wine) every frame, on whatever thread captures.
    HDC dc_ = NULL;
    bool known_ = false;
    Point position_;
    bool shapeKnown_ = false;
    PointerShape shape_;
};

// The shape of an icon or cursor: a colour bitmap (with its own alpha, or
// the mask's) or a monochrome AND/XOR pair, its bits read through dc (any
// DC: a memory DC does). false when unreadable.
bool ReadIconShape(HICON icon, HDC dc, PointerShape &shape);

} // namespace vorlix::engine
