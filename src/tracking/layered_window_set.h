// A snapshot of the visible layered windows of the overlay thread, taken
// once per pass that reports a change.
#pragma once

#include <windows.h>

const unsigned MAX_LAYERED_WINDOWS = 5;

struct LayeredWindowSet {
    unsigned count;
    HWND windows[MAX_LAYERED_WINDOWS];      // 0 marks a dropped slot
    RECT windowRects[MAX_LAYERED_WINDOWS];  // desktop coordinates
    RECT captureRects[MAX_LAYERED_WINDOWS]; // image coordinates, block-aligned
    HBITMAP bitmaps[MAX_LAYERED_WINDOWS];
    BYTE *bitmapBits[MAX_LAYERED_WINDOWS];  // a band of the capture, see MergeLayeredWindows
    HCURSOR pointer;                        // drawn into the captures; NULL for none
    RECT pointerRect;                       // where, image coordinates
};

// The EnumThreadWindows callback that fills a set with the thread's visible
// layered windows, stopping at the fifth.
BOOL CALLBACK CollectLayeredWindow(HWND window, LPARAM set);

enum MergeMode {
    MERGE_COPY = 0,
    MERGE_COMPARE = 1,
};
