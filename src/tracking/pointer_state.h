// The mouse pointer as the system shows it, for drawing it into an image.
#pragma once

#include <windows.h>

struct PointerState {
    HCURSOR cursor;
    POINT position; // desktop coordinates
    DWORD xHotspot, yHotspot;
    SIZE size; // as DrawIconEx draws it at its own size
};

// False when no pointer is shown or it cannot be read. Of the pointer's
// icon the hot spot and the size are kept; the bitmaps the system hands out
// are freed.
bool ReadPointer(PointerState &pointer);
