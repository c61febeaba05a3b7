// Brings the shadow image up to date: the changed blocks are joined into
// rectangles band by band, read from the screen through 32-bit band images
// in as few copies as pay, and converted into the 24-bit red-green-blue
// image; the pointer is drawn into it where the host wants it.
#include <string.h>

#include <algorithm>

#include "../instance/capture_instance.h"
#include "byte_order.h"
#include "copy_plan.h"

namespace {

// The pointer's part inside the image, in image coordinates.
bool VisiblePart(const SurfaceHandshake &surface, const RECT &bounds, RECT &visible)
{
    RECT image = {0, 0, static_cast<LONG>(surface.surfaceWidth), static_cast<LONG>(surface.surfaceHeight)};
    return IntersectRect(&visible, &image, &bounds) != FALSE;
}

// IntersectRect without the call: pieces are many where a band is dense.
bool Overlap(const RECT &a, const RECT &b, RECT &both)
{
    both.left = std::max(a.left, b.left);
    both.top = std::max(a.top, b.top);
    both.right = std::min(a.right, b.right);
    both.bottom = std::min(a.bottom, b.bottom);
    return both.left < both.right && both.top < both.bottom;
}

// Whether the pieces of a copy, covering covered pixels of it, cover an
// eighth of its bound or more. Each line of a piece misses the caches; from
// about that share on, those misses cost as much as converting the bound's
// whole lines, whose writes the processor's prefetching streams.
bool DenseGroup(LONG covered, const RECT &bound)
{
    return 8 * covered >= (bound.right - bound.left) * (bound.bottom - bound.top);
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

// Where the pointer is drawn, in image coordinates; its shape is read again
// only when it may have changed (ReadPointer), and drawn again for the
// composition only then.
bool CaptureInstance::ProbePointer(bool reported, RECT &bounds)
{
    PointerState state;
    if (!ReadPointer(state, pointerKnown ? &pointerSeen : NULL, reported)) {
        pointerKnown = 0;
        return false;
    }
    if (state.shapeRead)
        pointerShape.Forget();
    pointerSeen = state;
    pointerKnown = 1;
    bounds = PointerBounds(state);
    ToImageCoordinates(bounds);
    return true;
}

// Into a 32-bit image whose viewport starts where its first pixel lies in
// the image, so the copy lands at its image coordinates: GDI copies into 32
// bits a pixel at memory speed, where a copy into the 24-bit shadow image
// repacks every pixel on the way; the conversion below then does that once,
// with SIMD.
HRESULT CaptureInstance::CopyFromScreen(HDC into, const RECT &r)
{
    if (!BitBlt(into, r.left, r.top, r.right - r.left, r.bottom - r.top, screenDc.Get(), handshake.originX + r.left,
                handshake.originY + r.top, SRCCOPY))
        return E_ACCESSDENIED;
    return S_OK;
}

// Pixels of r copied into from, whose first pixel is at origin of the
// image, into the shadow image in red-green-blue order.
void CaptureInstance::ConvertToRgb(const DibImage &from, POINT origin, const RECT &r)
{
    const size_t fromPitch = from.Pitch();
    const BYTE *source = from.Bits() + (r.top - origin.y) * fromPitch + 4 * (r.left - origin.x);
    BYTE *target = shadowImage.Bits() + r.top * handshake.surfacePitch + 3 * r.left;
    const PixelSpan line = {0, static_cast<UINT32>(r.right - r.left)};
    const unsigned lines = static_cast<unsigned>(r.bottom - r.top);
    ConvertSpansFrom32(target, handshake.surfacePitch, source, fromPitch, lines, &line, 1);
}

// The pointer's blocks are read with the changed ones, so that it is drawn
// over the screen's pixels, never over the pointer drawn before: composed
// into the shadow image from its kept drawing, or, for a shape that cannot
// be, drawn by DrawIconEx over those pixels, kept aside as they pass through
// the band.
HRESULT CaptureInstance::RefreshShadow(const DirtyPollReply &reply)
{
    RECT bounds, visible;
    bool drawPointer = false;
    if (cursorEnabled && ProbePointer(reply.pointerChanged != 0, bounds) && VisiblePart(handshake, bounds, visible))
        drawPointer = reply.pointerChanged != 0 || AnyBlockDirty(visible);

    // A pointer drawn where it no longer is goes when it is drawn elsewhere,
    // report or not: the system may show it moved before the driver says so,
    // and its old picture would stay in the image until its blocks change.
    const bool drawnElsewhere = drawPointer && !EqualRect(&cursorRect, &visible);
    if (cursorPending && (reply.pointerChanged || !cursorEnabled || drawnElsewhere)) {
        MarkBlocks(cursorRect);
        cursorPending = 0;
    }

    const bool composed = drawPointer && pointerShape.Ready(pointerSeen);
    const bool pointerRoom = !drawPointer || composed || KeepPointerRoom(visible);
    HRESULT copied = CopyChangedBlocks(drawPointer && pointerRoom ? &visible : NULL, !composed);
    if (FAILED(copied) || !drawPointer)
        return copied;
    if (!pointerRoom)
        return E_ACCESSDENIED;
    DrawPointer(bounds, visible, composed);
    MarkBlocks(visible);
    cursorPending = 1;
    cursorRect = visible;
    return S_OK;
}

// The 32-bit image the pointer is drawn in grows to the largest pointer
// seen; its viewport starts at the pointer's visible part.
bool CaptureInstance::KeepPointerRoom(const RECT &visible)
{
    const LONG width = visible.right - visible.left, height = visible.bottom - visible.top;
    if ((pointerCopy.Width() < width || pointerCopy.Height() < height) &&
        !pointerCopy.Make(screenDc.Get(), std::max(width, pointerCopy.Width()),
                          std::max(height, pointerCopy.Height()), 32))
        return false;
    SetViewportOrgEx(pointerCopy.Dc(), -visible.left, -visible.top, NULL);
    return true;
}

// The pixels of r, part of the pointer's visible part, as the band holds
// them from the screen, into the pointer's image.
void CaptureInstance::KeepPointerPixels(const DibImage &band, POINT origin, const RECT &r, const RECT &visible)
{
    const size_t fromPitch = band.Pitch(), toPitch = pointerCopy.Pitch();
    const BYTE *source = band.Bits() + (r.top - origin.y) * fromPitch + 4 * (r.left - origin.x);
    BYTE *target = pointerCopy.Bits() + (r.top - visible.top) * toPitch + 4 * (r.left - visible.left);
    for (LONG y = r.top; y < r.bottom; ++y, source += fromPitch, target += toPitch)
        memcpy(target, source, 4 * (r.right - r.left));
}

// Either way the result is DrawIconEx's own: the composition's, proved
// against it for this shape, or the system's, drawn over the screen's pixels
// in 32 bits, then converted.
void CaptureInstance::DrawPointer(const RECT &bounds, const RECT &visible, bool composed)
{
    if (composed) {
        const POINT at = {bounds.left, bounds.top};
        pointerShape.ComposeRgb(shadowImage.Bits(), handshake.surfacePitch, at, visible);
        return;
    }
    DrawIconEx(pointerCopy.Dc(), bounds.left, bounds.top, pointerSeen.cursor, 0, 0, 0, NULL, DI_NORMAL);
    const POINT origin = {visible.left, visible.top};
    ConvertToRgb(pointerCopy, origin, visible);
}

WalkGeometry CaptureInstance::Geometry() const
{
    WalkGeometry geometry;
    geometry.width = static_cast<LONG>(handshake.surfaceWidth);
    geometry.height = static_cast<LONG>(handshake.surfaceHeight);
    geometry.columns = std::min(handshake.blockColumns, BlocksCovering(handshake.surfaceWidth));
    geometry.rows = std::min(handshake.blockRows, BlocksCovering(handshake.surfaceHeight));
    geometry.pitch = handshake.mapPitch;
    return geometry;
}

// The walk consumes bits in a private copy; the shared map keeps every mark
// for the host. Marks the driver sets from here on wait for a later call.
// The map is walked a band of whole lines at a time; while bands hold few
// rectangles, those of several are read together, up to the tallest band
// image's lines, so that a narrow change is read in tall copies and a dense
// one band by band. No image of the whole screen is kept beside the shadow
// image. The blocks of the pointer's visible part are read as well, though
// not noted as reported: the caller marks them for the host once it has
// drawn there; their pixels are kept for DrawIconEx where it draws.
HRESULT CaptureInstance::CopyChangedBlocks(const RECT *pointer, bool keepPointerPixels)
{
    const RECT *const keep = keepPointerPixels ? pointer : NULL;
    const WalkGeometry geometry = Geometry();
    BYTE *const walk = walkCopy.Get();
    memcpy(walk, reinterpret_cast<const void *>(handshake.blockMap), walkCopySize);
    RECT *const pieces = reinterpret_cast<RECT *>(bandPieces.Get());
    // The band holds whole block rows, or the whole of an image less tall.
    const UINT32 bandRows = BlocksCovering(static_cast<UINT32>(screenBands.WholeLines()));
    const UINT32 heldRows = BlocksCovering(static_cast<UINT32>(screenBands.TallestLines()));
    unsigned held = 0;
    UINT32 heldTop = 0;
    for (UINT32 top = 0; top < geometry.rows; top += bandRows) {
        const UINT32 bottom = std::min(geometry.rows, top + bandRows);
        if (held != 0 && bottom > heldTop + heldRows) {
            HRESULT copied = CopyBand(geometry, pieces, held, keep);
            if (FAILED(copied))
                return copied;
            held = 0;
        }
        if (held == 0)
            heldTop = top;
        if (unreportedBlocks != 0)
            unreportedBlocks -= NoteReported(walk, reportedBlocks.Get(), geometry, top, bottom);
        RECT extra;
        const RECT band = {0, static_cast<LONG>(8 * top), geometry.width, static_cast<LONG>(8 * bottom)};
        if (pointer != NULL && Overlap(*pointer, band, extra))
            MarkBlocksIn(walk, extra);
        const unsigned before = held;
        held += WalkBand(walk, geometry, top, bottom, pieces + held);
        if (held >= HELD_PIECES) {
            // The bands held are read apart from this one, so that a dense
            // band is read as it would be on its own.
            HRESULT copied = CopyBand(geometry, pieces, before, keep);
            if (SUCCEEDED(copied))
                copied = CopyBand(geometry, pieces + before, held - before, keep);
            if (FAILED(copied))
                return copied;
            held = 0;
        }
    }
    return CopyBand(geometry, pieces, held, keep);
}

// A copy's bound is converted whole where its pieces are dense and every
// block under it has been reported to the host, now or before: the host
// holds those blocks already and reads only the marked ones. Once every
// block of the image has been, that holds for any bound, as after the first
// whole frame. Otherwise only the changed blocks are, so no block the host
// was never told of takes pixels from the screen before the host asks for a
// whole frame, and sparse pieces cost only their own lines.
HRESULT CaptureInstance::CopyBand(const WalkGeometry &geometry, RECT *walked, unsigned count, const RECT *pointer)
{
    const RECT *const pieces = OrderByLeft(walked, count, reinterpret_cast<RECT *>(bandPieces.Get()) + piecesRoom);
    for (unsigned first = 0; first < count;) {
        RECT bound;
        LONG covered;
        const unsigned end = NextCopyGroup(pieces, count, first, bound, covered);
        const bool whole = end - first == 1 ||
                           (DenseGroup(covered, bound) &&
                            (unreportedBlocks == 0 || AllBlocksSet(reportedBlocks.Get(), geometry, bound)));
        HRESULT copied = CopyGroup(bound, pieces + first, whole ? 0 : end - first, pointer);
        if (FAILED(copied))
            return copied;
        first = end;
    }
    return S_OK;
}

// The bound read in parts of as many lines as the band image of its width
// holds, each converted while it is in the caches: whole, with no pieces, or
// the pieces' parts in it; what it holds of the pointer's part is kept.
HRESULT CaptureInstance::CopyGroup(const RECT &bound, const RECT *pieces, unsigned count, const RECT *pointer)
{
    const DibImage &band = screenBands.For(bound.right - bound.left);
    RECT part = bound;
    for (; part.top < bound.bottom; part.top = part.bottom) {
        part.bottom = std::min(bound.bottom, part.top + band.Height());
        SetViewportOrgEx(band.Dc(), -part.left, -part.top, NULL);
        HRESULT copied = CopyFromScreen(band.Dc(), part);
        if (FAILED(copied))
            return copied;
        const POINT origin = {part.left, part.top};
        RECT inside;
        if (pointer != NULL && Overlap(*pointer, part, inside))
            KeepPointerPixels(band, origin, inside, *pointer);
        if (count == 0)
            ConvertToRgb(band, origin, part);
        else
            ConvertPieces(band, origin, part, pieces, count);
    }
    return S_OK;
}

// The pieces of one copy converted a line at a time across all of them, a
// block row's lines in one call: the image is written at rising addresses,
// where a piece at a time strides down the image a line a call, and each
// line's cache lines are asked for while the one above is converted.
// Pieces start on block rows and end on one or at the image's last line, as
// do the parts of a copy, whose lines the band holds from origin on.
void CaptureInstance::ConvertPieces(const DibImage &band, POINT origin, const RECT &part, const RECT *pieces,
                                    unsigned count)
{
    PixelSpan *const spans = reinterpret_cast<PixelSpan *>(rowPieces.Get());
    const size_t fromPitch = band.Pitch(), toPitch = handshake.surfacePitch;
    for (LONG rowTop = part.top; rowTop < part.bottom; rowTop += 8) {
        unsigned covered = 0;
        for (unsigned i = 0; i < count; ++i)
            if (pieces[i].top <= rowTop && rowTop < pieces[i].bottom) {
                spans[covered].left = static_cast<UINT32>(pieces[i].left - origin.x);
                spans[covered++].count = static_cast<UINT32>(pieces[i].right - pieces[i].left);
            }
        const LONG rowBottom = std::min(rowTop + 8, part.bottom);
        ConvertSpansFrom32(shadowImage.Bits() + rowTop * toPitch + 3 * origin.x, toPitch,
                           band.Bits() + (rowTop - origin.y) * fromPitch, fromPitch,
                           static_cast<unsigned>(rowBottom - rowTop), spans, covered);
    }
}
