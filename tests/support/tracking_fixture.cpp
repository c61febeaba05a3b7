#include "tracking_fixture.h"

#include "test_cursors.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace vtest {

std::string Describe(const Blocks &blocks)
{
    if (blocks.empty())
        return "none";
    std::string text;
    for (const Block &block : blocks)
        text += "(" + std::to_string(block.first) + "," + std::to_string(block.second) + ") ";
    text.pop_back();
    return text;
}

std::string Describe(const RECT &rect)
{
    char text[80];
    snprintf(text, sizeof(text), "(%ld, %ld, %ld, %ld)", rect.left, rect.top, rect.right, rect.bottom);
    return text;
}

bool SameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

Blocks BlocksUnder(std::initializer_list<RECT> imageRects)
{
    Blocks blocks;
    for (const RECT &rect : imageRects)
        for (LONG row = rect.top / 8; row <= (rect.bottom - 1) / 8; ++row)
            for (LONG column = rect.left / 8; column <= (rect.right - 1) / 8; ++column)
                blocks.insert(Block(column, row));
    return blocks;
}

Blocks MarkedIn(const BYTE *map, UINT32 mapPitch, UINT32 blockRows)
{
    Blocks blocks;
    if (map == NULL)
        return blocks;
    for (UINT32 row = 0; row < blockRows; ++row)
        for (UINT32 column = 0; column < 8 * mapPitch; ++column)
            if (map[row * mapPitch + column / 8] & (0x80 >> (column % 8)))
                blocks.insert(Block(column, row));
    return blocks;
}

void TrackingTest::TearDown()
{
    if (handle != NULL)
        EXPECT_EQ(S_OK, VorlixUninitialize(handle));
    handle = NULL;
    EXPECT_EQ(startCounts, sim.objects.Live())
        << "objects left after the instance closed: " << sim.objects.Live().Describe();
    EXPECT_EQ(0, sim.objects.strayReleases) << "releases of objects the library never made";
    EXPECT_EQ(0, sim.objects.selectedDeletes) << "bitmaps deleted while still selected (a leak on Windows)";
    SimTest::TearDown();
}

void TrackingTest::EnableShadow(UINT32 width, UINT32 height, POINT at, BOOL cursor)
{
    origin = at;
    if (sim.displays.devices.empty())
        AddExtending();
    bool listed = false;
    for (const vsim::DisplayMode &mode : Capture().modes)
        listed = listed || (mode.width == width && mode.height == height && mode.bitsPerPel != 8);
    if (!listed) {
        vsim::DisplayMode mode;
        mode.width = width;
        mode.height = height;
        Capture().modes.push_back(mode);
    }
    // Where the user last left the virtual display.
    WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosX", static_cast<DWORD>(origin.x));
    WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosY", static_cast<DWORD>(origin.y));
    sim.driver.reply.directSurface = false;
    sim.driver.reply.originX = origin.x;
    sim.driver.reply.originY = origin.y;
    sim.screen.Resize(RECT{origin.x, origin.y, origin.x + static_cast<LONG>(width),
                           origin.y + static_cast<LONG>(height)});
    if (handle == NULL)
        handle = Open();
    ASSERT_NE(handle, (VorlixHandle)NULL);
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, width, height, cursor));
    ASSERT_EQ(S_OK, VorlixGetSurfaceInfo(handle, &surface));
    ASSERT_EQ(origin.x, Capture().current->x) << "the device is not where the test put it";
}

void TrackingTest::EnableMirror(UINT32 width, UINT32 height, DWORD thread, POINT at, BOOL cursor)
{
    origin = at;
    if (sim.displays.devices.empty()) {
        sim.displays.AddPrimary(width, height);
        captureIndex = sim.displays.AddMirrorDevice();
    }
    sim.driver.reply.directSurface = true;
    sim.driver.reply.originX = origin.x;
    sim.driver.reply.originY = origin.y;
    sim.screen.Resize(RECT{origin.x, origin.y, origin.x + static_cast<LONG>(width),
                           origin.y + static_cast<LONG>(height)});
    if (handle == NULL)
        handle = Open(thread);
    ASSERT_NE(handle, (VorlixHandle)NULL);
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, width, height, cursor));
    ASSERT_EQ(S_OK, VorlixGetSurfaceInfo(handle, &surface));
}

HRESULT TrackingTest::Poll(DWORD timeout)
{
    return VorlixGetDirtyInfo(handle, &info, timeout);
}

Blocks TrackingTest::Marked() const
{
    return MarkedIn(sim.driver.BlockMap(), sim.driver.MapPitch(), sim.driver.BlockRows());
}

void TrackingTest::Paint(const RECT &desktopRect, unsigned seed)
{
    sim.screen.Pattern(desktopRect, seed);
    sim.driver.ScreenDrawn(desktopRect);
}

RECT TrackingTest::ToDesktop(RECT imageRect) const
{
    OffsetRect(&imageRect, origin.x, origin.y);
    return imageRect;
}

POINT TrackingTest::ToDesktop(POINT imagePoint) const
{
    return POINT{imagePoint.x + origin.x, imagePoint.y + origin.y};
}

RECT TrackingTest::BlockRect(const Block &block) const
{
    RECT rect = {static_cast<LONG>(8 * block.first), static_cast<LONG>(8 * block.second),
                 static_cast<LONG>(8 * block.first + 8), static_cast<LONG>(8 * block.second + 8)};
    rect.right = std::min(rect.right, static_cast<LONG>(surface.surfaceWidth));
    rect.bottom = std::min(rect.bottom, static_cast<LONG>(surface.surfaceHeight));
    return rect;
}

BYTE *TrackingTest::ImagePixel(LONG x, LONG y) const
{
    return surface.pixels + y * surface.surfacePitch + 3 * x;
}

std::vector<BYTE> TrackingTest::Snapshot() const
{
    GdiFlush();
    return std::vector<BYTE>(surface.pixels, surface.pixels + surface.surfacePitch * surface.surfaceHeight);
}

std::string TrackingTest::ImageDiff(const RECT &imageRect, const DrawnPointer *pointer) const
{
    GdiFlush();
    const vsim::PointerPattern &shape = sim.pointer.shape;
    for (LONG y = imageRect.top; y < imageRect.bottom; ++y)
        for (LONG x = imageRect.left; x < imageRect.right; ++x) {
            COLORREF expected = sim.screen.Pixel(origin.x + x, origin.y + y);
            const char *what = "the screen's";
            if (pointer != nullptr) {
                LONG u = x - pointer->at.x, v = y - pointer->at.y;
                if (u >= 0 && v >= 0 && u <= v && u < shape.width && v < shape.height) {
                    expected = vsim::PointerOver(shape, expected);
                    what = "the pointer's";
                }
            }
            const BYTE *pixel = ImagePixel(x, y);
            if (pixel[0] == GetRValue(expected) && pixel[1] == GetGValue(expected) && pixel[2] == GetBValue(expected))
                continue;
            char text[200];
            snprintf(text, sizeof(text), "pixel (%ld, %ld) reads %u,%u,%u where %s is %u,%u,%u (red, green, blue)%s", x,
                     y, pixel[0], pixel[1], pixel[2], what, GetRValue(expected), GetGValue(expected),
                     GetBValue(expected),
                     pixel[0] == GetBValue(expected) && pixel[2] == GetRValue(expected) ? ": bytes left blue-green-red"
                                                                                       : "");
            return text;
        }
    return "";
}

std::string TrackingTest::ImageDiff(const Blocks &blocks, const DrawnPointer *pointer) const
{
    for (const Block &block : blocks) {
        std::string diff = ImageDiff(BlockRect(block), pointer);
        if (!diff.empty())
            return diff;
    }
    return "";
}

std::string TrackingTest::DiffFromDrawIconEx(HCURSOR cursor, const RECT &bounds) const
{
    const RECT image = {0, 0, static_cast<LONG>(surface.surfaceWidth), static_cast<LONG>(surface.surfaceHeight)};
    RECT v;
    if (!IntersectRect(&v, &image, &bounds))
        return "the pointer lies outside the image";
    const LONG width = v.right - v.left, height = v.bottom - v.top;
    void *bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap = TopDownDib(width, height, 32, bits);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    BYTE *pixels = static_cast<BYTE *>(bits);
    GdiFlush();
    for (LONG y = 0; y < height; ++y)
        memcpy(pixels + 4 * width * y,
               sim.screen.Bits() + 4 * ((v.top + y) * (sim.screen.bounds.right - sim.screen.bounds.left) + v.left),
               4 * width);
    DrawIconEx(dc, bounds.left - v.left, bounds.top - v.top, cursor, 0, 0, 0, NULL, DI_NORMAL);
    GdiFlush();
    std::string diff;
    for (LONG y = 0; y < height && diff.empty(); ++y)
        for (LONG x = 0; x < width && diff.empty(); ++x) {
            const BYTE *want = pixels + 4 * (width * y + x), *got = ImagePixel(v.left + x, v.top + y);
            if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0])
                diff = "pixel (" + std::to_string(v.left + x) + ", " + std::to_string(v.top + y) + ") reads " +
                       std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2]) +
                       " where DrawIconEx gives " + std::to_string(want[2]) + "," + std::to_string(want[1]) + "," +
                       std::to_string(want[0]);
        }
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return diff;
}

std::string TrackingTest::ChangedOutside(const std::vector<BYTE> &before, const std::vector<RECT> &rects) const
{
    GdiFlush();
    for (UINT32 offset = 0; offset < before.size(); ++offset) {
        if (surface.pixels[offset] == before[offset])
            continue;
        LONG y = offset / surface.surfacePitch;
        LONG x = (offset % surface.surfacePitch) / 3;
        bool inside = false;
        for (const RECT &rect : rects)
            inside = inside || (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom &&
                                offset % surface.surfacePitch < 3 * surface.surfaceWidth);
        if (inside)
            continue;
        char text[160];
        snprintf(text, sizeof(text), "byte %u of line %ld (pixel %ld) changed from %u to %u", offset % surface.surfacePitch,
                 y, x, before[offset], surface.pixels[offset]);
        return text;
    }
    return "";
}

std::vector<vsim::IconDraw> TrackingTest::PlacedDraws() const
{
    std::vector<vsim::IconDraw> placed;
    for (const vsim::IconDraw &draw : sim.pointer.draws)
        if (draw.x != 0)
            placed.push_back(draw);
    return placed;
}

void TrackingTest::SquarePointer(int size)
{
    sim.pointer.systemWidth = size;
    sim.pointer.systemHeight = size;
    sim.pointer.shape.width = size;
    sim.pointer.shape.height = size;
    sim.pointer.shape.xHotspot = 0;
    sim.pointer.shape.yHotspot = 0;
}

} // namespace vtest
