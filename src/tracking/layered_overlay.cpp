// Leaves the layered windows of one thread out of the picture: the screen
// under them, copied without CAPTUREBLT (which leaves layered windows out),
// is written over the driver's image.
#include <string.h>

#include <algorithm>

#include "../handles/gdi_scopes.h"
#include "../instance/capture_instance.h"
#include "pointer_state.h"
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

// A tall capture is read in bands, as the shadow refresh reads the screen:
// a real screen copies a band of a few hundred KB faster a pixel than one
// large copy.
bool CopyInBands(HDC into, LONG width, LONG height, HDC screen, LONG x, LONG y)
{
    const LONG lines = BandLines(width);
    for (LONG top = 0; top < height; top += lines)
        if (!BitBlt(into, 0, top, width, std::min(lines, height - top), screen, x, y + top, SRCCOPY))
            return false;
    return true;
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

void CaptureInstance::CaptureLayeredWindows(LayeredWindowSet &set)
{
    set.count = 0;
    EnumThreadWindows(layeredThreadId, CollectLayeredWindow, reinterpret_cast<LPARAM>(&set));
    if (set.count == 0)
        return;

    PointerState pointer;
    const bool drawPointer = cursorEnabled && ReadPointer(pointer);
    ScreenDc screen;
    const LONG width = static_cast<LONG>(handshake.surfaceWidth);
    const LONG height = static_cast<LONG>(handshake.surfaceHeight);

    for (unsigned i = 0; i < set.count; ++i) {
        RECT r = set.windowRects[i];
        for (unsigned j = 0; j < layeredPrevious.count; ++j) {
            if (layeredPrevious.windows[j] == set.windows[i]) {
                // A moved window is captured over its old place as well.
                const RECT &old = layeredPrevious.windowRects[j];
                r.left = std::min(set.windowRects[i].left, old.left);
                r.top = std::min(set.windowRects[i].top, old.top);
                r.right = std::max(set.windowRects[i].right, old.right);
                r.bottom = std::max(set.windowRects[i].bottom, old.bottom);
                break;
            }
        }
        ToImageCoordinates(r);
        r.left = AlignDown(r.left);
        r.right = AlignUp(r.right, width);
        r.top = AlignDown(r.top);
        r.bottom = AlignUp(r.bottom, height);
        if (!screen.Valid() || r.left >= r.right || r.top >= r.bottom) {
            set.windows[i] = 0;
            continue;
        }
        set.captureRects[i] = r;
        const LONG w = r.right - r.left, h = r.bottom - r.top;
        // A capture that cannot be made or filled is dropped like a window
        // outside the image; the other slots go on.
        if (!KeepLayeredCapture(i, screen.Get(), w, h) ||
            !CopyInBands(layeredCaptures[i].Dc(), w, h, screen.Get(), handshake.originX + r.left,
                         handshake.originY + r.top)) {
            set.windows[i] = 0;
            continue;
        }
        if (drawPointer) {
            POINT at = pointer.position;
            ToImageCoordinates(at);
            DrawIconEx(layeredCaptures[i].Dc(), at.x - r.left - static_cast<LONG>(pointer.xHotspot),
                       at.y - r.top - static_cast<LONG>(pointer.yHotspot), pointer.cursor, 0, 0, 0, NULL, DI_NORMAL);
        }
        set.bitmaps[i] = layeredCaptures[i].Bitmap();
        set.bitmapBits[i] = layeredCaptures[i].Bits();
    }
}

// Each slot keeps its capture image from one pass to the next, the costly
// part of a pass to make; one of another size is made afresh.
bool CaptureInstance::KeepLayeredCapture(unsigned slot, HDC screen, LONG width, LONG height)
{
    DibImage &capture = layeredCaptures[slot];
    if (capture.Made() && capture.Width() == width && capture.Height() == height)
        return true;
    return capture.Make(screen, width, height, 32);
}

void CaptureInstance::ReleaseLayeredCaptures(unsigned firstSlot)
{
    for (unsigned i = firstSlot; i < MAX_LAYERED_WINDOWS; ++i)
        layeredCaptures[i].Release();
}

void CaptureInstance::MergeLayeredWindows(const LayeredWindowSet &set, MergeMode mode)
{
    for (unsigned i = 0; i < set.count; ++i) {
        if (set.windows[i] == 0)
            continue;
        if (mode == MERGE_COMPARE)
            MergeCompare(set, i);
        else
            MergeCopy(set, i);
    }
}

void CaptureInstance::MergeCopy(const LayeredWindowSet &set, unsigned slot)
{
    const RECT &r = set.captureRects[slot];
    const UINT32 imagePitch = handshake.surfacePitch;
    const UINT32 capturePitch = CapturePitch(r.right - r.left);
    BYTE *image = reinterpret_cast<BYTE *>(handshake.surfaceBits) + r.top * imagePitch + 3 * r.left;
    const BYTE *capture = set.bitmapBits[slot];
    for (LONG y = r.top; y < r.bottom; ++y, image += imagePitch, capture += capturePitch)
        WriteLine(image, capture, r.right - r.left);
}

void CaptureInstance::MergeCompare(const LayeredWindowSet &set, unsigned slot)
{
    const RECT &r = set.captureRects[slot];
    const LONG width = static_cast<LONG>(handshake.surfaceWidth);
    const LONG height = static_cast<LONG>(handshake.surfaceHeight);
    const UINT32 imagePitch = handshake.surfacePitch;
    const UINT32 capturePitch = CapturePitch(r.right - r.left);
    BYTE *imageBase = reinterpret_cast<BYTE *>(handshake.surfaceBits);
    for (LONG y = r.top; y < r.bottom; y += 8) {
        const LONG lines = std::min(y + 8, height) - y;
        // Whole lines first: a line of the capture that equals the image
        // across the window has no differing pixel in any of its blocks, and
        // most lines of a pass are such lines.
        bool lineEqual[8];
        bool bandEqual = true;
        for (LONG line = 0; line < lines; ++line) {
            lineEqual[line] = LineEqual(imageBase + (y + line) * imagePitch + 3 * r.left,
                                        set.bitmapBits[slot] + (y - r.top + line) * capturePitch, r.right - r.left);
            bandEqual = bandEqual && lineEqual[line];
        }
        if (bandEqual)
            continue;
        for (LONG x = r.left; x < r.right; x += 8) {
            const LONG pixels = std::min(x + 8, width) - x;
            BYTE *image = imageBase + y * imagePitch + 3 * x;
            const BYTE *capture = set.bitmapBits[slot] + (y - r.top) * capturePitch + 4 * (x - r.left);
            LONG line = 0;
            while (line < lines &&
                   (lineEqual[line] || LineEqual(image + line * imagePitch, capture + line * capturePitch, pixels)))
                ++line;
            if (line == lines)
                continue;
            for (; line < lines; ++line)
                WriteLine(image + line * imagePitch, capture + line * capturePitch, pixels);
            RECT block = {x, y, x + pixels, y + lines};
            MarkBlocks(block);
        }
    }
}

// The captures stay for the next pass; those of slots no window fills now
// are released, so a thread's windows that closed hold no memory.
void CaptureInstance::ReleaseLayeredWindows(LayeredWindowSet &set)
{
    ReleaseLayeredCaptures(set.count);
}
