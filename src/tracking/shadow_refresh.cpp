// Brings the shadow image up to date: the changed blocks are joined into
// rectangles, copied from the screen through a 32-bit image and converted
// into the 24-bit red-green-blue image, and the pointer is drawn in where
// the host wants it.
#include <string.h>

#include <algorithm>

#include "../handles/gdi_scopes.h"
#include "../instance/capture_instance.h"
#include "byte_order.h"
#include "pointer_state.h"

namespace {

struct PointerPlacement {
    HCURSOR cursor;
    RECT bounds;  // where the pointer is drawn, image coordinates
    RECT visible; // its part inside the image
};

inline bool BitSet(const BYTE *row, UINT32 column)
{
    return (row[column >> 3] & (0x80 >> (column & 7))) != 0;
}

inline void ClearBit(BYTE *row, UINT32 column)
{
    row[column >> 3] &= static_cast<BYTE>(~(0x80 >> (column & 7)));
}

// Masks of the bits of columns from first on, and up to last, in their bytes.
inline BYTE FromColumn(UINT32 first)
{
    return static_cast<BYTE>(0xFF >> (first & 7));
}

inline BYTE ToColumn(UINT32 last)
{
    return static_cast<BYTE>(0xFF00 >> ((last & 7) + 1));
}

// Runs of changed blocks span whole bytes of the map; these go a byte at a
// time where they can and give what a bit-by-bit loop gives.
bool AllBitsSet(const BYTE *row, UINT32 first, UINT32 last)
{
    const UINT32 firstByte = first >> 3, lastByte = last >> 3;
    const BYTE head = FromColumn(first), tail = ToColumn(last);
    if (firstByte == lastByte)
        return (row[firstByte] & head & tail) == (head & tail);
    if ((row[firstByte] & head) != head || (row[lastByte] & tail) != tail)
        return false;
    for (UINT32 b = firstByte + 1; b < lastByte; ++b)
        if (row[b] != 0xFF)
            return false;
    return true;
}

void ClearBits(BYTE *row, UINT32 first, UINT32 last)
{
    const UINT32 firstByte = first >> 3, lastByte = last >> 3;
    const BYTE head = FromColumn(first), tail = ToColumn(last);
    if (firstByte == lastByte) {
        row[firstByte] &= static_cast<BYTE>(~(head & tail));
        return;
    }
    row[firstByte] &= static_cast<BYTE>(~head);
    memset(row + firstByte + 1, 0, lastByte - firstByte - 1);
    row[lastByte] &= static_cast<BYTE>(~tail);
}

// How far the run that starts at column c reaches to the right: the set
// bits from c + 1 on, each cleared as the run takes it.
UINT32 Widen(BYTE *row, UINT32 c, UINT32 columns)
{
    UINT32 n = 0;
    while (c + n + 1 < columns && BitSet(row, c + n + 1)) {
        const UINT32 next = c + n + 1;
        if ((next & 7) == 0 && next + 8 <= columns && row[next >> 3] == 0xFF) {
            row[next >> 3] = 0;
            n += 8;
            continue;
        }
        ClearBit(row, next);
        ++n;
    }
    return n;
}

// Most of a map is zero: the walk skips it four bytes at a time.
inline bool ZeroWord(const BYTE *bytes)
{
    UINT32 word;
    memcpy(&word, bytes, sizeof(word)); // rows need not start on a word
    return word == 0;
}

// Where the pointer is drawn, in image coordinates, and whether any of it
// lies in the image.
bool ProbePointer(const SurfaceHandshake &surface, PointerPlacement &pointer)
{
    PointerState state;
    if (!ReadPointer(state))
        return false;
    pointer.cursor = state.cursor;
    pointer.bounds.left = state.position.x - surface.originX - static_cast<LONG>(state.xHotspot);
    pointer.bounds.top = state.position.y - surface.originY - static_cast<LONG>(state.yHotspot);
    pointer.bounds.right = pointer.bounds.left + state.size.cx;
    pointer.bounds.bottom = pointer.bounds.top + state.size.cy;
    RECT image = {0, 0, static_cast<LONG>(surface.surfaceWidth), static_cast<LONG>(surface.surfaceHeight)};
    return IntersectRect(&pointer.visible, &image, &pointer.bounds) != FALSE;
}

} // namespace

// Pointer and window positions are desktop coordinates; the image starts at
// the surface's origin on the desktop, as the copies from the screen do.
void CaptureInstance::ToImageCoordinates(POINT &position) const
{
    position.x -= handshake.originX;
    position.y -= handshake.originY;
}

void CaptureInstance::ToImageCoordinates(RECT &rect) const
{
    OffsetRect(&rect, -handshake.originX, -handshake.originY);
}

// Into the 32-bit image at the same place: GDI copies into 32 bits a pixel
// at memory speed, where a copy into the 24-bit shadow image repacks every
// pixel on the way; the conversion below then does that once, with SIMD.
HRESULT CaptureInstance::CopyFromScreen(HDC screen, int x, int y, int width, int height)
{
    if (!BitBlt(screenCopy.Dc(), x, y, width, height, screen, handshake.originX + x, handshake.originY + y, SRCCOPY))
        return E_ACCESSDENIED;
    return S_OK;
}

// The copied pixels into the shadow image, in red-green-blue order.
void CaptureInstance::ConvertToRgb(int left, int top, int right, int bottom)
{
    right = std::min(right, static_cast<int>(handshake.surfaceWidth));
    bottom = std::min(bottom, static_cast<int>(handshake.surfaceHeight));
    if (left >= right)
        return;
    const size_t copyPitch = screenCopy.Pitch();
    for (int y = top; y < bottom; ++y)
        ConvertFrom32(shadowImage.Bits() + y * handshake.surfacePitch + 3 * left,
                      screenCopy.Bits() + y * copyPitch + 4 * left, right - left);
}

// The screen's device context is taken and released within the call, on the
// calling thread.
HRESULT CaptureInstance::RefreshShadow(const DirtyPollReply &reply)
{
    ScreenDc screen;
    if (!screen.Valid())
        return E_ACCESSDENIED;
    return RefreshFromScreen(reply, screen.Get());
}

HRESULT CaptureInstance::RefreshFromScreen(const DirtyPollReply &reply, HDC screen)
{
    PointerPlacement pointer;
    bool drawPointer = false;
    if (cursorEnabled && ProbePointer(handshake, pointer))
        drawPointer = reply.pointerChanged != 0 || AnyBlockDirty(pointer.visible);

    if (cursorPending && (reply.pointerChanged || !cursorEnabled)) {
        MarkBlocks(cursorRect);
        cursorPending = 0;
    }

    HRESULT copied = CopyChangedBlocks(screen);
    if (FAILED(copied) || !drawPointer)
        return copied;

    const RECT &v = pointer.visible;
    copied = CopyFromScreen(screen, v.left, v.top, v.right - v.left, v.bottom - v.top);
    if (FAILED(copied))
        return copied;
    DrawIconEx(screenCopy.Dc(), pointer.bounds.left, pointer.bounds.top, pointer.cursor, 0, 0, 0, NULL, DI_NORMAL);
    ConvertToRgb(v.left, v.top, v.right, v.bottom);
    MarkBlocks(v);
    cursorPending = 1;
    cursorRect = v;
    return S_OK;
}

// The walk consumes bits in a private copy; the shared map keeps every mark
// for the host. Marks the driver sets from here on wait for a later call.
// Each run of changed blocks is widened to the right, then deepened
// downward, and copied at once.
HRESULT CaptureInstance::CopyChangedBlocks(HDC screen)
{
    const UINT32 columns = handshake.blockColumns;
    const UINT32 rows = handshake.blockRows;
    const UINT32 pitch = handshake.mapPitch;
    BYTE *const walk = walkCopy.Get();
    memcpy(walk, reinterpret_cast<const void *>(handshake.blockMap), walkCopySize);
    for (UINT32 r = 0; r < rows; ++r) {
        BYTE *row = walk + r * pitch;
        for (UINT32 b = 0; b < pitch; ++b) {
            while (b + 4 <= pitch && ZeroWord(row + b))
                b += 4;
            if (b == pitch)
                break;
            const BYTE v = row[b];
            if (v == 0)
                continue;
            for (UINT32 i = 0; i < 8; ++i) {
                if (!(v & (0x80 >> i)))
                    continue;
                const UINT32 c = 8 * b + i;
                if (c >= columns)
                    break; // bits past the last column belong to no block
                const UINT32 n = Widen(row, c, columns);
                UINT32 m = 0;
                for (UINT32 below = r + 1; below < rows; ++below) {
                    BYTE *belowRow = walk + below * pitch;
                    if (!AllBitsSet(belowRow, c, c + n))
                        break;
                    ClearBits(belowRow, c, c + n);
                    ++m;
                }
                HRESULT copied = CopyFromScreen(screen, 8 * c, 8 * r, 8 * (n + 1), 8 * (m + 1));
                if (FAILED(copied))
                    return copied;
                ConvertToRgb(8 * c, 8 * r, 8 * (c + n + 1), 8 * (r + m + 1));
                i += n;
            }
        }
    }
    return S_OK;
}
