#include "test_cursors.h"

#include <string.h>

#include <vector>

namespace vtest {

HBITMAP TopDownDib(LONG width, LONG height, WORD bits, void *&pixels)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    return CreateDIBSection(NULL, &info, DIB_RGB_COLORS, &pixels, NULL, 0);
}

namespace {

HBITMAP CursorMask(CursorKind kind, int size)
{
    const int maskLine = (size + 15) / 16 * 2;
    const int maskLines = kind == CursorKind::Monochrome ? 2 * size : size;
    std::vector<BYTE> mask(static_cast<size_t>(maskLine) * maskLines, 0);
    for (int y = 0; y < maskLines; ++y)
        for (int x = 0; x < size; ++x) {
            const bool set = y < size ? kind != CursorKind::Alpha && ((x / 4 + y / 4) & 1) : ((x / 8 + y / 3) & 1);
            if (set)
                mask[y * maskLine + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
        }
    return CreateBitmap(size, maskLines, 1, 1, mask.data());
}

HBITMAP CursorColour(CursorKind kind, int size)
{
    const WORD bits = kind == CursorKind::MaskedColour24 ? 24 : kind == CursorKind::MaskedColour16 ? 16 : 32;
    void *pixels = NULL;
    HBITMAP colour = TopDownDib(size, size, bits, pixels);
    const size_t pitch = (static_cast<size_t>(size) * bits + 31) / 32 * 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            BYTE *pixel = static_cast<BYTE *>(pixels) + y * pitch + x * bits / 8;
            const DWORD alpha =
                kind == CursorKind::Alpha ? static_cast<DWORD>((x * size + y) * 255 / (size * size - 1)) : 0;
            const DWORD bgra = (alpha << 24) | (static_cast<DWORD>((x * y * 7) & 0xFF) << 16) |
                               (static_cast<DWORD>(200 - 5 * y) & 0xFF) << 8 | ((40 + 6 * x) & 0xFF);
            if (bits == 16) {
                const WORD rgb555 = static_cast<WORD>((x * 977 + y * 331) & 0x7FFF);
                memcpy(pixel, &rgb555, 2);
            } else {
                memcpy(pixel, &bgra, bits / 8);
            }
        }
    GdiFlush();
    return colour;
}

} // namespace

HCURSOR MakeTestCursor(CursorKind kind, int size, POINT hotspot)
{
    ICONINFO icon = {FALSE, static_cast<DWORD>(hotspot.x), static_cast<DWORD>(hotspot.y), NULL, NULL};
    icon.hbmMask = CursorMask(kind, size);
    icon.hbmColor = kind == CursorKind::Monochrome ? NULL : CursorColour(kind, size);
    HCURSOR made = CreateIconIndirect(&icon);
    DeleteObject(icon.hbmMask);
    if (icon.hbmColor != NULL)
        DeleteObject(icon.hbmColor);
    return made;
}

} // namespace vtest
