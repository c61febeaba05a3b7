// The pointer apart from the image: where it is, whether it shows, and its
// shape as 32-bit pixels with alpha, read from the system for each frame.
#pragma once

#include "engine_types.h"

namespace vorlix::engine {

class PointerReader {
public:
    // Fills pointer with what the system shows now, and says what changed
    // since the last call.
    void Read(Pointer &pointer);
    void Reset() { *this = PointerReader(); }

private:
    bool ReadShape(HCURSOR cursor, PointerShape &shape);

    bool known_ = false;
    Point position_;
    bool shapeKnown_ = false;
    PointerShape shape_;
};

// The shape of an icon or cursor: a colour bitmap (with its own alpha, or
// the mask's) or a monochrome AND/XOR pair. false when unreadable.
bool ReadIconShape(HICON icon, PointerShape &shape);

} // namespace vorlix::engine
