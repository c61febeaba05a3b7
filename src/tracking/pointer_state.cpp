#include "pointer_state.h"

#include <string.h>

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
        return true;
    }
    ICONINFO icon;
    if (!GetIconInfo(info.hCursor, &icon))
        return false;
    pointer.size = PointerSize(icon);
    if (icon.hbmMask != NULL)
        DeleteObject(icon.hbmMask);
    if (icon.hbmColor != NULL)
        DeleteObject(icon.hbmColor);
    pointer.cursor = info.hCursor;
    pointer.position = info.ptScreenPos;
    pointer.xHotspot = icon.xHotspot;
    pointer.yHotspot = icon.yHotspot;
    return true;
}
