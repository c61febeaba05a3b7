// The mouse pointer as the system shows it, for drawing it into an image.
#pragma once

#include <windows.h>

struct PointerState {
    HCURSOR cursor;
    POINT position; // desktop coordinates
    DWORD xHotspot, yHotspot;
};

// False when no pointer is shown or it cannot be read. Only the hot spot of
// the pointer's icon is kept; the bitmaps the system hands out are freed.
bool ReadPointer(PointerState &pointer);
