// The pointer composed from the drawing kept of its shape, compiled in,
// against what the system's DrawIconEx draws over the same pixels: every
// kind of pointer, clipped at each edge, into both images the library
// composes into; and the check that turns a shape down where the system's
// drawing is not what the drawings over black and white foretell.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "pointer_shape.h"
#include "pointer_state.h"
#include "hooks.h"
#include "test_cursors.h"
#include "vorlix_sim.h"

namespace {

const LONG IMAGE = 80; // the image composed into, IMAGE x IMAGE pixels

using Kind = vtest::CursorKind;

// A top-down DIB section of IMAGE x IMAGE at 32 bits a pixel, selected into
// a context of its own.
class Dib {
public:
    Dib() : dc_(CreateCompatibleDC(NULL))
    {
        bitmap_ = vtest::TopDownDib(IMAGE, IMAGE, 32, bits_);
        previous_ = SelectObject(dc_, bitmap_);
    }
    ~Dib()
    {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Dib(const Dib &) = delete;
    Dib &operator=(const Dib &) = delete;

    HDC dc() const { return dc_; }
    BYTE *bits() const { return static_cast<BYTE *>(bits_); }
    size_t pitch() const { return 4 * IMAGE; }

private:
    HDC dc_;
    HBITMAP bitmap_ = NULL;
    HGDIOBJ previous_ = NULL;
    void *bits_ = NULL;
};

// The backgrounds the pointer is composed over: distinct pseudo-random
// values (another sequence than the library's check), black, white and a
// ramp through every value.
DWORD BackgroundPixel(int background, LONG x, LONG y)
{
    switch (background) {
    case 0: {
        UINT32 state = static_cast<UINT32>(y * IMAGE + x) * 2246822519u + 3266489917u;
        state ^= state >> 15;
        state *= 668265263u;
        return (state ^ (state >> 13)) & 0x00FFFFFF;
    }
    case 1:
        return 0;
    case 2:
        return 0x00FFFFFF;
    default: {
        const DWORD v = static_cast<DWORD>(y * IMAGE + x) & 0xFF;
        return v | ((255 - v) << 8) | (((v * 7) & 0xFF) << 16);
    }
    }
}

// "" when image (3 or 4 bytes a pixel, red first or blue first) shows
// exactly what DrawIconEx drew into want (32-bit, blue first), every pixel
// of IMAGE x IMAGE.
std::string Diff(const BYTE *image, size_t pitch, unsigned bytes, bool redFirst, const Dib &want)
{
    for (LONG y = 0; y < IMAGE; ++y)
        for (LONG x = 0; x < IMAGE; ++x) {
            const BYTE *got = image + y * pitch + bytes * x, *w = want.bits() + y * want.pitch() + 4 * x;
            for (unsigned c = 0; c < 3; ++c)
                if (got[redFirst ? 2 - c : c] != w[c])
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") byte " + std::to_string(c) +
                           " (0 blue, 2 red) is " + std::to_string(got[redFirst ? 2 - c : c]) +
                           " where DrawIconEx gives " + std::to_string(w[c]);
        }
    return "";
}

class PointerShapeTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (HCURSOR cursor : cursors_)
            DestroyCursor(cursor);
    }

    HCURSOR Cursor(Kind kind, int size)
    {
        cursors_.push_back(vtest::MakeTestCursor(kind, size, POINT{3, 4}));
        return cursors_.back();
    }

    // The shape as the library reads and proves it.
    bool Read(HCURSOR cursor, PointerShape &shape, PointerState &state)
    {
        state = PointerState();
        if (!ReadPointerShape(cursor, state))
            return false;
        shape.Forget();
        return shape.Ready(state);
    }

    std::vector<HCURSOR> cursors_;
};

TEST_F(PointerShapeTest, ComposesEachKindOfPointerAsDrawIconExDrawsIt)
{
    const struct {
        const char *name;
        Kind kind;
        int size;
    } kinds[] = {
        {"colour with alpha", Kind::Alpha, 32},
        {"32-bit colour without alpha, masked", Kind::MaskedColour32, 32},
        {"24-bit colour, masked", Kind::MaskedColour24, 32},
        {"16-bit colour, masked", Kind::MaskedColour16, 32},
        {"monochrome with inverting pixels", Kind::Monochrome, 32},
        {"colour with alpha, larger than the system's size", Kind::Alpha, 64},
        {"monochrome, larger than the system's size", Kind::Monochrome, 48},
    };
    PointerShape shape;
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        HCURSOR cursor = Cursor(kind.kind, kind.size);
        ASSERT_NE((HCURSOR)NULL, cursor);
        PointerState state;
        ASSERT_TRUE(Read(cursor, shape, state)) << "the check turned the composition down";
        EXPECT_EQ(kind.kind == Kind::Alpha, state.alpha != FALSE);
        const LONG s = kind.size, half = s / 2;
        const struct {
            const char *name;
            POINT at;
            RECT clip;
        } places[] = {
            {"inside", {6, 7}, {0, 0, IMAGE, IMAGE}},
            {"beyond the left edge", {-half, 9}, {0, 0, IMAGE, IMAGE}},
            {"beyond the top edge", {9, -half}, {0, 0, IMAGE, IMAGE}},
            {"beyond the right edge", {IMAGE - half, 5}, {0, 0, IMAGE, IMAGE}},
            {"beyond the bottom edge", {5, IMAGE - half}, {0, 0, IMAGE, IMAGE}},
            {"beyond the bottom-right corner", {IMAGE - half + 1, IMAGE - half + 3}, {0, 0, IMAGE, IMAGE}},
            {"in a band of lines across it", {4, 10}, {0, 10 + half - 5, IMAGE, 10 + half + 6}},
        };
        for (const auto &place : places)
            for (int background = 0; background < 4; ++background) {
                SCOPED_TRACE(testing::Message() << place.name << ", background " << background);
                Dib want, bgrx;
                std::vector<BYTE> rgb(IMAGE * 3 * IMAGE + 1);
                for (LONG y = 0; y < IMAGE; ++y)
                    for (LONG x = 0; x < IMAGE; ++x) {
                        const DWORD pixel = BackgroundPixel(background, x, y);
                        memcpy(want.bits() + y * want.pitch() + 4 * x, &pixel, 4);
                        memcpy(bgrx.bits() + y * bgrx.pitch() + 4 * x, &pixel, 4);
                        const BYTE red[3] = {static_cast<BYTE>(pixel >> 16), static_cast<BYTE>(pixel >> 8),
                                             static_cast<BYTE>(pixel)};
                        memcpy(&rgb[(y * IMAGE + x) * 3], red, 3);
                    }
                // DrawIconEx clipped to the band as the library clips.
                HRGN band = CreateRectRgnIndirect(&place.clip);
                SelectClipRgn(want.dc(), band);
                DeleteObject(band);
                ASSERT_TRUE(DrawIconEx(want.dc(), place.at.x, place.at.y, cursor, 0, 0, 0, NULL, DI_NORMAL));
                GdiFlush();
                shape.ComposeRgb(rgb.data(), IMAGE * 3, place.at, place.clip);
                shape.ComposeBgrx(bgrx.bits(), bgrx.pitch(), place.at, place.clip);
                EXPECT_EQ("", Diff(rgb.data(), IMAGE * 3, 3, true, want)) << "into the 24-bit red-green-blue image";
                EXPECT_EQ("", Diff(bgrx.bits(), bgrx.pitch(), 4, false, want)) << "into the 32-bit band";
            }
    }
}

// A system that draws one step brighter in blue than it should, saturating:
// neither an exclusive-or nor a blend, so no drawing over black and white
// foretells it.
BOOL(WINAPI *systemDrawIconEx)(HDC, int, int, HICON, int, int, UINT, HBRUSH, UINT);

BOOL WINAPI BrighterDrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH brush,
                               UINT flags)
{
    if (!systemDrawIconEx(dc, x, y, icon, width, height, step, brush, flags))
        return FALSE;
    DIBSECTION section = {};
    GetObjectA(GetCurrentObject(dc, OBJ_BITMAP), sizeof(section), &section);
    ICONINFO info;
    GetIconInfo(icon, &info);
    BITMAP mask;
    GetObjectA(info.hbmMask, sizeof(mask), &mask);
    const LONG size = mask.bmWidth;
    DeleteObject(info.hbmMask);
    if (info.hbmColor != NULL)
        DeleteObject(info.hbmColor);
    BYTE *bits = static_cast<BYTE *>(section.dsBm.bmBits);
    for (LONG v = y; v < y + size && v < section.dsBm.bmHeight; ++v)
        for (LONG u = x; u < x + size && u < section.dsBm.bmWidth; ++u) {
            BYTE &blue = bits[v * section.dsBm.bmWidthBytes + 4 * u];
            blue = blue == 255 ? 255 : blue + 1;
        }
    return TRUE;
}

TEST_F(PointerShapeTest, TurnsDownAShapeWhoseDrawingItCannotForetell)
{
    HMODULE program = GetModuleHandleA(NULL);
    void **slot = vsim::ImportSlot(program, "USER32.dll", "DrawIconEx");
    ASSERT_NE(nullptr, slot);
    systemDrawIconEx = reinterpret_cast<decltype(systemDrawIconEx)>(*slot);
    PointerShape shape;
    for (Kind kind : {Kind::Alpha, Kind::MaskedColour32, Kind::Monochrome}) {
        SCOPED_TRACE(static_cast<int>(kind));
        HCURSOR cursor = Cursor(kind, 32);
        PointerState state;
        ASSERT_TRUE(vsim::RebindImport(program, "USER32.dll", "DrawIconEx", reinterpret_cast<void *>(BrighterDrawIconEx)));
        const bool composed = Read(cursor, shape, state);
        vsim::RebindImport(program, "USER32.dll", "DrawIconEx", reinterpret_cast<void *>(systemDrawIconEx));
        EXPECT_FALSE(composed) << "composed where DrawIconEx draws otherwise";
        EXPECT_TRUE(Read(cursor, shape, state)) << "the same shape, drawn by the system itself";
    }
}

} // namespace
