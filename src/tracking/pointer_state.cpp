#include "pointer_state.h"

#include <string.h>

#include "../handles/owned.h"

namespace {

bool BitmapSize(HBITMAP bitmap, SIZE &size)
{
    BITMAP header;
    if (bitmap == NULL || GetObjectA(bitmap, sizeof(header), &header) == 0)
        return false;
    size.cx = header.bmWidth;
    size.cy = header.bmHeight;
    return true;
}

// DrawIconEx without a size draws the pointer at the size of its bitmaps,
// which is larger than the system's pointer size for enlarged pointers and
// pointers scaled for a high DPI. A monochrome pointer has no colour bitmap
// and a mask of two halves, one above the other.
SIZE PointerSize(const ICONINFO &icon)
{
    SIZE size;
    if (BitmapSize(icon.hbmColor, size))
        return size;
    if (BitmapSize(icon.hbmMask, size)) {
        size.cy /= 2;
        return size;
    }
    size.cx = GetSystemMetrics(SM_CXCURSOR);
    size.cy = GetSystemMetrics(SM_CYCURSOR);
    return size;
}

// DrawIconEx blends a shape whose colour is 32 bits a pixel with any
// non-zero alpha, and masks any other. The pixels are read a few lines at a
// time through the stack: pointers are at most 256 pixels wide, and one
// wider than the room counts as masked, which the composition's check then
// turns down if it is not.
bool HasAlpha(HBITMAP colour)
{
    BITMAP header;
    if (colour == NULL || GetObjectA(colour, sizeof(header), &header) == 0 || header.bmBitsPixel != 32)
        return false;
    const LONG ROOM = 512; // pixels: under a page of stack, which needs no probe
    DWORD pixels[ROOM];
    const LONG width = header.bmWidth, height = header.bmHeight;
    if (width <= 0 || width > ROOM || height <= 0)
        return false;
    const LONG lines = ROOM / width;
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    OwnedDc dc(CreateCompatibleDC(NULL));
    bool found = false;
    for (LONG first = 0; first < height && !found && dc.Valid(); first += lines) {
        const LONG count = first + lines < height ? lines : height - first;
        if (GetDIBits(dc.Get(), colour, static_cast<UINT>(first), static_cast<UINT>(count), pixels, &info,
                      DIB_RGB_COLORS) != count)
            return false;
        for (LONG i = 0; i < count * width && !found; ++i)
            found = (pixels[i] >> 24) != 0;
    }
    return found;
}

// The shape read before still holds: the same cursor, and no report the
// move does not explain.
bool SameShape(const CURSORINFO &info, const PointerState *known, bool reported)
{
    if (known == NULL || known->cursor != info.hCursor)
        return false;
    const bool moved = known->position.x != info.ptScreenPos.x || known->position.y != info.ptScreenPos.y;
    return moved || !reported;
}

} // namespace

RECT PointerBounds(const PointerState &pointer)
{
    RECT bounds;
    bounds.left = pointer.position.x - static_cast<LONG>(pointer.xHotspot);
    bounds.top = pointer.position.y - static_cast<LONG>(pointer.yHotspot);
    bounds.right = bounds.left + pointer.size.cx;
    bounds.bottom = bounds.top + pointer.size.cy;
    return bounds;
}

bool ReadPointerShape(HCURSOR cursor, PointerState &pointer)
{
    ICONINFO icon;
    if (!GetIconInfo(cursor, &icon))
        return false;
    pointer.size = PointerSize(icon);
    pointer.alpha = HasAlpha(icon.hbmColor);
    pointer.shapeRead = TRUE;
    if (icon.hbmMask != NULL)
        DeleteObject(icon.hbmMask);
    if (icon.hbmColor != NULL)
        DeleteObject(icon.hbmColor);
    pointer.cursor = cursor;
    pointer.xHotspot = icon.xHotspot;
    pointer.yHotspot = icon.yHotspot;
    return true;
}

// GetIconInfo makes two bitmaps that are deleted at once: three calls, a
// quarter of a typical refresh with the pointer moving, for a shape that
// rarely changes.
bool ReadPointer(PointerState &pointer, const PointerState *known, bool reported)
{
    CURSORINFO info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    if (!GetCursorInfo(&info) || info.flags == 0)
        return false;
    if (SameShape(info, known, reported)) {
        pointer = *known;
        pointer.position = info.ptScreenPos;
        pointer.shapeRead = FALSE;
        return true;
    }
    if (!ReadPointerShape(info.hCursor, pointer))
        return false;
    pointer.position = info.ptScreenPos;
    return true;
}
