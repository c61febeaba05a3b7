// Leaves the layered windows of one thread out of the picture: the screen
// under them, copied without CAPTUREBLT (which leaves layered windows out),
// is written over the driver's image. Each capture is read in bands through
// a small 32-bit image, and each band is merged while it is in the caches,
// so that a pass touches each pixel once more than a grab does, not twice.
#include <string.h>

#include <algorithm>

#include "../instance/capture_instance.h"
#include "byte_order.h"
#include "copy_plan.h"

namespace {

LONG AlignDown(LONG value)
{
    return value < 0 ? 0 : (value & ~7);
}

LONG AlignUp(LONG value, LONG limit)
{
    LONG aligned = (value + 7) & ~7;
    return aligned < limit ? aligned : limit;
}

// Captures are 32-bit images: lines of 4 bytes a pixel, no padding.
UINT32 CapturePitch(LONG width)
{
    return 4 * static_cast<UINT32>(width);
}

// Bands of whole block rows in less than 128 KB: about half the shadow
// refresh's bands for windows wider than 512 pixels. Wine's display driver
// takes each copy's pixels into a buffer of the C library's heap, whose
// default thresholds are 128 KB: with larger copies the heap grows and
// shrinks in the copies of a pass (three times the time in brk under
// strace), and a real screen copied 800-pixel bands of 48 lines or more at
// twice the cost of bands of 40.
LONG CaptureBandLines(LONG width)
{
    const LONG CAPTURE_BAND_BYTES = 128 * 1024;
    const LONG fit = (CAPTURE_BAND_BYTES - 1) / (4 * std::max(width, 1L)) & ~7L;
    return std::min(BandLines(width), std::max(8L, fit));
}

// Writes one line of capture pixels (blue, green, red, unused) as image
// pixels (red, green, blue).
inline void WriteLine(BYTE *image, const BYTE *capture, LONG pixels)
{
    ConvertFrom32(image, capture, static_cast<unsigned>(pixels));
}

// Pixels are equal when their three colour bytes are, under the same exchange.
inline bool LineEqual(const BYTE *image, const BYTE *capture, LONG pixels)
{
    return EqualFrom32(image, capture, static_cast<unsigned>(pixels));
}

} // namespace

BOOL CALLBACK CollectLayeredWindow(HWND window, LPARAM parameter)
{
    LayeredWindowSet &set = *reinterpret_cast<LayeredWindowSet *>(parameter);
    if (window == NULL)
        return TRUE;
    if (!(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE))
        return TRUE;
    if (!(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYERED))
        return TRUE;
    // A window that closed since the enumeration has no rectangle; its slot
    // would hold whatever the stack held.
    if (!GetWindowRect(window, &set.windowRects[set.count]))
        return TRUE;
    set.windows[set.count] = window;
    ++set.count;
    return set.count < MAX_LAYERED_WINDOWS;
}

HRESULT CaptureInstance::SetLayeredThread(DWORD threadId)
{
    DWORD old = layeredThreadId;
    if (!isMirrorDevice || !handshake.directSurface) {
        layeredActive = 0;
        return S_OK;
    }
    DWORD chosen = threadId == 0 ? GetCurrentThreadId() : threadId == 0xFFFFFFFF ? 0 : threadId;
    layeredThreadId = chosen;
    layeredActive = chosen != 0;
    if (chosen == old)
        return S_OK;
    if (chosen != 0) {
        layeredFullCompare = 1;
        layeredPrevious.count = 0;
    } else {
        // The driver reports the whole image again, so the host rereads what
        // the overlay had covered.
        RECT whole = {0, 0, static_cast<LONG>(handshake.surfaceWidth), static_cast<LONG>(handshake.surfaceHeight)};
        SetDirtyRect(&whole);
    }
    return S_OK;
}

// The snapshot of a pass: the windows, the rectangle each one's capture
// covers, a band image for each and the pointer to draw into them. The
// screen is read in MergeLayeredWindows, band by band. The pointer's shape
// is read again only when it may have changed, as in the shadow refresh:
// reported says the poll reported the pointer.
void CaptureInstance::CaptureLayeredWindows(LayeredWindowSet &set, bool reported)
{
    set.count = 0;
    set.pointer = NULL;
    EnumThreadWindows(layeredThreadId, CollectLayeredWindow, reinterpret_cast<LPARAM>(&set));
    if (set.count == 0)
        return;

    if (cursorEnabled && ProbePointer(reported, set.pointerRect))
        set.pointer = pointerSeen.cursor;
    const bool screen = KeepDesktopDc();
    for (unsigned i = 0; i < set.count; ++i) {
        RECT r = CaptureRect(set, i);
        if (!screen || r.left >= r.right || r.top >= r.bottom) {
            set.windows[i] = 0;
            continue;
        }
        set.captureRects[i] = r;
        // A capture that cannot be made is dropped like a window outside the
        // image; the other slots go on.
        if (!KeepLayeredCapture(i, r.right - r.left, r.bottom - r.top)) {
            set.windows[i] = 0;
            continue;
        }
        set.bitmaps[i] = layeredCaptures[i].Bitmap();
        set.bitmapBits[i] = layeredCaptures[i].Bits();
    }
}

// The window's rectangle, with its old place where it moved, in image
// coordinates, widened to whole blocks and clipped to the image.
RECT CaptureInstance::CaptureRect(const LayeredWindowSet &set, unsigned slot) const
{
    RECT r = set.windowRects[slot];
    for (unsigned j = 0; j < layeredPrevious.count; ++j) {
        if (layeredPrevious.windows[j] == set.windows[slot]) {
            const RECT &old = layeredPrevious.windowRects[j];
            r.left = std::min(r.left, old.left);
            r.top = std::min(r.top, old.top);
            r.right = std::max(r.right, old.right);
            r.bottom = std::max(r.bottom, old.bottom);
            break;
        }
    }
    ToImageCoordinates(r);
    r.left = AlignDown(r.left);
    r.right = AlignUp(r.right, static_cast<LONG>(handshake.surfaceWidth));
    r.top = AlignDown(r.top);
    r.bottom = AlignUp(r.bottom, static_cast<LONG>(handshake.surfaceHeight));
    return r;
}

// The desktop's context from CreateDC, as the shadow refresh keeps it: any
// thread may use it, and taking the screen's context in each pass costs a
// real screen more than merging a small window. Made on the first pass
// with a window, kept until the surface closes.
bool CaptureInstance::KeepDesktopDc()
{
    if (!screenDc.Valid())
        screenDc.Reset(CreateDCA("DISPLAY", NULL, NULL, NULL));
    return screenDc.Valid();
}

// Each slot keeps its band image from one pass to the next, the costly part
// of a pass to make; one of another size is made afresh. Its bands are whole
// block rows, so that no block of the compare merge spans two bands.
bool CaptureInstance::KeepLayeredCapture(unsigned slot, LONG width, LONG height)
{
    DibImage &capture = layeredCaptures[slot];
    const LONG lines = std::min(height, CaptureBandLines(width));
    if (capture.Made() && capture.Width() == width && capture.Height() == lines)
        return true;
    return capture.Make(screenDc.Get(), width, lines, 32);
}

void CaptureInstance::ReleaseLayeredCaptures(unsigned firstSlot)
{
    for (unsigned i = firstSlot; i < MAX_LAYERED_WINDOWS; ++i)
        layeredCaptures[i].Release();
}

void CaptureInstance::MergeLayeredWindows(LayeredWindowSet &set, MergeMode mode)
{
    for (unsigned i = 0; i < set.count; ++i) {
        if (set.windows[i] == 0)
            continue;
        // A band that cannot be read drops the slot, as a capture that cannot
        // be made does; the bands merged before it show the screen and stay.
        if (!MergeCapture(set, i, mode))
            set.windows[i] = 0;
    }
}

// Reads the slot's capture from the screen a band at a time, draws the
// pointer into the bands it covers and merges each band at once.
bool CaptureInstance::MergeCapture(const LayeredWindowSet &set, unsigned slot, MergeMode mode)
{
    const RECT &r = set.captureRects[slot];
    const DibImage &band = layeredCaptures[slot];
    for (RECT part = {r.left, r.top, r.right, r.top}; part.bottom < r.bottom; part.top = part.bottom) {
        part.bottom = std::min(part.top + band.Height(), r.bottom);
        if (!BitBlt(band.Dc(), 0, 0, part.right - part.left, part.bottom - part.top, screenDc.Get(),
                    handshake.originX + part.left, handshake.originY + part.top, SRCCOPY))
            return false;
        RECT covered;
        if (set.pointer != NULL && IntersectRect(&covered, &part, &set.pointerRect))
            DrawPointerInBand(set, band, part);
        if (mode == MERGE_COMPARE)
            MergeCompare(band.Bits(), part);
        else
            MergeCopy(band.Bits(), part);
    }
    return true;
}

// The pointer over a band's pixels as DrawIconEx draws it: composed from its
// kept drawing where that is proved for the shape, else by DrawIconEx.
void CaptureInstance::DrawPointerInBand(const LayeredWindowSet &set, const DibImage &band, const RECT &part)
{
    const POINT at = {set.pointerRect.left - part.left, set.pointerRect.top - part.top};
    if (!pointerShape.Ready(pointerSeen)) {
        DrawIconEx(band.Dc(), at.x, at.y, set.pointer, 0, 0, 0, NULL, DI_NORMAL);
        return;
    }
    const RECT lines = {0, 0, part.right - part.left, part.bottom - part.top};
    pointerShape.ComposeBgrx(band.Bits(), band.Pitch(), at, lines);
}

// Captures are 32-bit images of the rectangle's width: lines of 4 bytes a
// pixel, no padding. part's first line is the capture's first.
void CaptureInstance::MergeCopy(const BYTE *capture, const RECT &part)
{
    const UINT32 imagePitch = handshake.surfacePitch;
    const UINT32 capturePitch = CapturePitch(part.right - part.left);
    BYTE *image = reinterpret_cast<BYTE *>(handshake.surfaceBits) + part.top * imagePitch + 3 * part.left;
    for (LONG y = part.top; y < part.bottom; ++y, image += imagePitch, capture += capturePitch)
        WriteLine(image, capture, part.right - part.left);
}

// part starts on a block row; its bottom is one too or the image's.
void CaptureInstance::MergeCompare(const BYTE *capture, const RECT &part)
{
    const UINT32 imagePitch = handshake.surfacePitch;
    const UINT32 capturePitch = CapturePitch(part.right - part.left);
    BYTE *imageBase = reinterpret_cast<BYTE *>(handshake.surfaceBits);
    for (LONG y = part.top; y < part.bottom; y += 8) {
        const LONG lines = std::min(y + 8, part.bottom) - y;
        const BYTE *captureRow = capture + (y - part.top) * capturePitch;
        // Whole lines first: a line of the capture that equals the image
        // across the window has no differing pixel in any of its blocks, and
        // most lines of a pass are such lines.
        bool lineEqual[8];
        bool bandEqual = true;
        for (LONG line = 0; line < lines; ++line) {
            lineEqual[line] = LineEqual(imageBase + (y + line) * imagePitch + 3 * part.left,
                                        captureRow + line * capturePitch, part.right - part.left);
            bandEqual = bandEqual && lineEqual[line];
        }
        if (bandEqual)
            continue;
        for (LONG x = part.left; x < part.right; x += 8) {
            const LONG pixels = std::min(x + 8, part.right) - x;
            BYTE *image = imageBase + y * imagePitch + 3 * x;
            const BYTE *block = captureRow + 4 * (x - part.left);
            LONG line = 0;
            while (line < lines &&
                   (lineEqual[line] || LineEqual(image + line * imagePitch, block + line * capturePitch, pixels)))
                ++line;
            if (line == lines)
                continue;
            for (; line < lines; ++line)
                WriteLine(image + line * imagePitch, block + line * capturePitch, pixels);
            RECT marked = {x, y, x + pixels, y + lines};
            MarkBlocks(marked);
        }
    }
}

// The captures stay for the next pass; those of slots no window fills now
// are released, so a thread's windows that closed hold no memory.
void CaptureInstance::ReleaseLayeredWindows(LayeredWindowSet &set)
{
    ReleaseLayeredCaptures(set.count);
}
