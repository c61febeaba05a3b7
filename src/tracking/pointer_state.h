// The mouse pointer as the system shows it, for drawing it into an image.
#pragma once

#include <windows.h>

struct PointerState {
    HCURSOR cursor;
    POINT position; // desktop coordinates
    DWORD xHotspot, yHotspot;
    SIZE size; // as DrawIconEx draws it at its own size
    BOOL alpha; // its colour has alpha: DrawIconEx blends it rather than masks it
    BOOL shapeRead; // this read took the shape from the icon afresh
};

// False when no pointer is shown or it cannot be read. Of the pointer's
// icon the hot spot, the size and whether its colour has alpha are kept; the
// bitmaps the system hands out are freed. With known, the pointer read
// before: its hot spot, size and kind are
// taken over without reading the icon while the system shows the same
// cursor, unless the driver reported a pointer change (reported) that no
// move explains, which only a new shape under the same handle makes.
bool ReadPointer(PointerState &pointer, const PointerState *known = NULL, bool reported = false);

// The shape of cursor from its icon: hot spot, size and kind; the position
// is left as it was.
bool ReadPointerShape(HCURSOR cursor, PointerState &pointer);

// Where DrawIconEx draws the pointer, in desktop coordinates.
RECT PointerBounds(const PointerState &pointer);
