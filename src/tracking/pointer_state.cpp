#include "pointer_state.h"

#include <string.h>

bool ReadPointer(PointerState &pointer)
{
    CURSORINFO info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    ICONINFO icon;
    if (!GetCursorInfo(&info) || info.flags == 0 || !GetIconInfo(info.hCursor, &icon))
        return false;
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
