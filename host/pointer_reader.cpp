#include "pointer_reader.h"

#include <mmsystem.h>
#include <string.h>

namespace vorlix::engine {

namespace {

// A bitmap's bits as top-down DIB lines of the given depth (1 or 32).
bool ReadBits(HDC dc, HBITMAP bitmap, LONG width, LONG height, WORD depth, std::vector<BYTE> &bits, LONG &pitch)
{
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info;
    memset(&info, 0, sizeof(info));
    info.header.biSize = sizeof(info.header);
    info.header.biWidth = width;
    info.header.biHeight = -height;
    info.header.biPlanes = 1;
    info.header.biBitCount = depth;
    info.header.biCompression = BI_RGB;
    pitch = ((width * depth + 31) / 32) * 4;
    bits.assign(static_cast<size_t>(pitch) * height, 0);
    return GetDIBits(dc, bitmap, 0, height, bits.data(), reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS) ==
           height;
}

bool Bit(const std::vector<BYTE> &bits, LONG pitch, LONG x, LONG y)
{
    return (bits[static_cast<size_t>(y) * pitch + x / 8] & (0x80 >> (x % 8))) != 0;
}

void Put(PointerShape &shape, LONG x, LONG y, BYTE red, BYTE green, BYTE blue, BYTE alpha)
{
    BYTE *pixel = &shape.pixels[(static_cast<size_t>(y) * shape.size.width + x) * 4];
    pixel[0] = red;
    pixel[1] = green;
    pixel[2] = blue;
    pixel[3] = alpha;
}

// Pixels with alpha cannot say that a pixel inverts the screen: it is
// opaque black there, and marked in the shape's inverts.
void MarkInverting(PointerShape &shape, LONG x, LONG y)
{
    if (shape.inverts.empty())
        shape.inverts.assign(static_cast<size_t>(shape.InvertsPitch()) * shape.size.height, 0);
    shape.inverts[static_cast<size_t>(y) * shape.InvertsPitch() + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
}

// AND 0 XOR 0 black, AND 0 XOR 1 white, AND 1 XOR 0 transparent; AND 1
// XOR 1 inverts the screen.
void FromMasks(const std::vector<BYTE> &mask, LONG pitch, PointerShape &shape)
{
    for (LONG y = 0; y < shape.size.height; ++y)
        for (LONG x = 0; x < shape.size.width; ++x) {
            bool andBit = Bit(mask, pitch, x, y), xorBit = Bit(mask, pitch, x, y + shape.size.height);
            BYTE level = !andBit && xorBit ? 255 : 0;
            Put(shape, x, y, level, level, level, andBit && !xorBit ? 0 : 255);
            if (andBit && xorBit)
                MarkInverting(shape, x, y);
        }
}

void FromColour(const std::vector<BYTE> &colour, const std::vector<BYTE> &mask, LONG maskPitch, PointerShape &shape)
{
    size_t pixels = static_cast<size_t>(shape.size.width) * shape.size.height;
    bool hasAlpha = false;
    for (size_t i = 0; i < pixels && !hasAlpha; ++i)
        hasAlpha = colour[i * 4 + 3] != 0;
    for (LONG y = 0; y < shape.size.height; ++y)
        for (LONG x = 0; x < shape.size.width; ++x) {
            const BYTE *bgra = &colour[(static_cast<size_t>(y) * shape.size.width + x) * 4];
            BYTE alpha = bgra[3];
            BYTE red = bgra[2], green = bgra[1], blue = bgra[0];
            if (!hasAlpha) {
                // No alpha of its own: the mask says what shows, and a
                // masked pixel with colour would invert the screen.
                bool masked = !mask.empty() && Bit(mask, maskPitch, x, y);
                bool inverts = masked && (red | green | blue) != 0;
                alpha = !masked || inverts ? 255 : 0;
                if (inverts) {
                    red = green = blue = 0;
                    MarkInverting(shape, x, y);
                }
            }
            Put(shape, x, y, red, green, blue, alpha);
        }
}

} // namespace

bool ReadIconShape(HICON icon, HDC dc, PointerShape &shape)
{
    ICONINFO info;
    memset(&info, 0, sizeof(info));
    if (!GetIconInfo(icon, &info))
        return false;
    bool ok = false;
    BITMAP maskBitmap, colourBitmap;
    // The bitmaps' own sizes, not the system's pointer size: a pointer may
    // be larger (accessibility settings, applications' own cursors).
    if (dc != NULL && info.hbmMask != NULL && GetObjectA(info.hbmMask, sizeof(maskBitmap), &maskBitmap) != 0) {
        std::vector<BYTE> mask, colour;
        LONG maskPitch = 0, colourPitch = 0;
        shape.hotSpot = Point{static_cast<LONG>(info.xHotspot), static_cast<LONG>(info.yHotspot)};
        if (info.hbmColor != NULL && GetObjectA(info.hbmColor, sizeof(colourBitmap), &colourBitmap) != 0) {
            shape.monochrome = false;
            shape.size = Size{colourBitmap.bmWidth, colourBitmap.bmHeight};
            shape.pixels.assign(static_cast<size_t>(shape.size.width) * shape.size.height * 4, 0);
            ok = ReadBits(dc, info.hbmColor, shape.size.width, shape.size.height, 32, colour, colourPitch);
            if (ok && !ReadBits(dc, info.hbmMask, maskBitmap.bmWidth, maskBitmap.bmHeight, 1, mask, maskPitch))
                mask.clear();
            if (ok && maskBitmap.bmWidth < shape.size.width)
                mask.clear();
            if (ok)
                FromColour(colour, mask, maskPitch, shape);
        } else {
            shape.monochrome = true;
            shape.size = Size{maskBitmap.bmWidth, maskBitmap.bmHeight / 2};
            shape.pixels.assign(static_cast<size_t>(shape.size.width) * shape.size.height * 4, 0);
            ok = ReadBits(dc, info.hbmMask, maskBitmap.bmWidth, maskBitmap.bmHeight, 1, mask, maskPitch);
            if (ok)
                FromMasks(mask, maskPitch, shape);
        }
    }
    if (info.hbmMask != NULL)
        DeleteObject(info.hbmMask);
    if (info.hbmColor != NULL)
        DeleteObject(info.hbmColor);
    return ok && !shape.size.Empty();
}

PointerReader::~PointerReader()
{
    if (dc_ != NULL)
        DeleteDC(dc_);
}

void PointerReader::Reset()
{
    known_ = readable_ = shapeKnown_ = shown_ = false;
    position_ = Point();
    shape_ = PointerShape();
    cursor_ = NULL;
}

bool PointerReader::ReadShape(HCURSOR cursor, PointerShape &shape)
{
    if (dc_ == NULL)
        dc_ = CreateCompatibleDC(NULL);
    return cursor != NULL && dc_ != NULL && ReadIconShape(cursor, dc_, shape);
}

// One cursor handle can show another picture (a system cursor replaced in
// place), also in the report of a move: any report that may be the
// pointer's has it read again.
bool PointerReader::ShapeDue(const CURSORINFO &info, bool reported, DWORD now) const
{
    return !shapeKnown_ || info.hCursor != cursor_ || !shown_ || reported || now - shapeReadAt_ >= RECHECK_MS;
}

void PointerReader::Read(Pointer &pointer, bool reported)
{
    CURSORINFO info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    bool known = GetCursorInfo(&info) != FALSE;
    Point position = known ? Point{info.ptScreenPos.x, info.ptScreenPos.y} : position_;
    pointer.known = known;
    pointer.visible = known && (info.flags & CURSOR_SHOWING) != 0;
    pointer.position = position;
    pointer.moved = known && (!known_ || position.x != position_.x || position.y != position_.y);
    pointer.shapeChanged = false;
    DWORD now = timeGetTime();
    if (pointer.visible && ShapeDue(info, reported, now)) {
        PointerShape shape;
        if (ReadShape(info.hCursor, shape)) {
            pointer.shapeChanged = !shapeKnown_ || shape.size.width != shape_.size.width ||
                                   shape.size.height != shape_.size.height || shape.hotSpot.x != shape_.hotSpot.x ||
                                   shape.hotSpot.y != shape_.hotSpot.y || shape.monochrome != shape_.monochrome ||
                                   shape.pixels != shape_.pixels || shape.inverts != shape_.inverts;
            if (pointer.shapeChanged)
                shape_ = std::move(shape);
            shapeKnown_ = true;
            cursor_ = info.hCursor;
            shapeReadAt_ = now;
        }
    }
    shown_ = pointer.visible;
    readable_ = known;
    readAt_ = now;
    if (known) {
        known_ = true;
        position_ = position;
    }
    pointer.shapeKnown = shapeKnown_;
    pointer.shape = shape_;
}

void PointerReader::ReadUnreported(Pointer &pointer)
{
    if (!known_ || timeGetTime() - readAt_ >= RECHECK_MS) {
        Read(pointer, false);
        return;
    }
    Fill(pointer);
}

// The last call's pointer, unchanged since.
void PointerReader::Fill(Pointer &pointer) const
{
    pointer.known = readable_;
    pointer.visible = shown_;
    pointer.position = position_;
    pointer.moved = pointer.shapeChanged = false;
    pointer.shapeKnown = shapeKnown_;
    pointer.shape = shape_;
}

} // namespace vorlix::engine
