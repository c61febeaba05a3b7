// The library's owning types release what they hold once, in the order the
// teardown needs: a DIB image puts its bitmap back out of its context,
// deletes the context and only then the bitmap, whether it is released, made
// again, destroyed or fails half-made; a handle is closed when replaced or
// destroyed, and an empty one closes nothing. This program's own GDI and
// kernel calls are logged through its import table.
#include "../src/tracking/dib_image.cpp" // the library's image, built into the test

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vorlix_sim.h"

namespace {

struct Call {
    std::string function;
    const void *object;   // the context, bitmap or handle the call is given
    const void *selected; // SelectObject's object
    bool operator==(const Call &other) const
    {
        return function == other.function && object == other.object && selected == other.selected;
    }
};

std::ostream &operator<<(std::ostream &out, const Call &call)
{
    return out << call.function << "(" << call.object << ", " << call.selected << ")";
}

std::vector<Call> calls;
std::vector<HGDIOBJ> selectResults; // what each SelectObject returned
int failContexts = 0, failSections = 0; // calls to refuse from now on

HGDIOBJ(WINAPI *RealSelectObject)(HDC, HGDIOBJ);
BOOL(WINAPI *RealDeleteDC)(HDC);
BOOL(WINAPI *RealDeleteObject)(HGDIOBJ);
HDC(WINAPI *RealCreateCompatibleDC)(HDC);
HBITMAP(WINAPI *RealCreateDIBSection)(HDC, const BITMAPINFO *, UINT, void **, HANDLE, DWORD);
BOOL(WINAPI *RealCloseHandle)(HANDLE);

HGDIOBJ WINAPI LogSelectObject(HDC dc, HGDIOBJ object)
{
    calls.push_back({"SelectObject", dc, object});
    selectResults.push_back(RealSelectObject(dc, object));
    return selectResults.back();
}

BOOL WINAPI LogDeleteDC(HDC dc)
{
    calls.push_back({"DeleteDC", dc, NULL});
    return RealDeleteDC(dc);
}

BOOL WINAPI LogDeleteObject(HGDIOBJ object)
{
    calls.push_back({"DeleteObject", object, NULL});
    return RealDeleteObject(object);
}

HDC WINAPI RefusingCreateCompatibleDC(HDC dc)
{
    if (failContexts > 0) {
        --failContexts;
        return NULL;
    }
    return RealCreateCompatibleDC(dc);
}

HBITMAP WINAPI RefusingCreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section,
                                        DWORD offset)
{
    if (failSections > 0) {
        --failSections;
        *bits = NULL;
        return NULL;
    }
    return RealCreateDIBSection(dc, info, usage, bits, section, offset);
}

BOOL WINAPI LogCloseHandle(HANDLE handle)
{
    calls.push_back({"CloseHandle", handle, NULL});
    return RealCloseHandle(handle);
}

template <typename Function> void Rebind(const char *dll, const char *name, Function &real, Function replacement)
{
    void **slot = vsim::ImportSlot(GetModuleHandleA(NULL), dll, name);
    ASSERT_NE(nullptr, slot) << "this program does not import " << name;
    if (real == nullptr)
        real = reinterpret_cast<Function>(*slot);
    DWORD old;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    *slot = reinterpret_cast<void *>(replacement);
    VirtualProtect(slot, sizeof(*slot), old, &old);
}

class OwnedHandlesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Rebind("GDI32.dll", "SelectObject", RealSelectObject, LogSelectObject);
        Rebind("GDI32.dll", "DeleteDC", RealDeleteDC, LogDeleteDC);
        Rebind("GDI32.dll", "DeleteObject", RealDeleteObject, LogDeleteObject);
        Rebind("GDI32.dll", "CreateCompatibleDC", RealCreateCompatibleDC, RefusingCreateCompatibleDC);
        Rebind("GDI32.dll", "CreateDIBSection", RealCreateDIBSection, RefusingCreateDIBSection);
        Rebind("KERNEL32.dll", "CloseHandle", RealCloseHandle, LogCloseHandle);
        Forget();
        failContexts = failSections = 0;
        screen = GetDC(NULL);
        ASSERT_NE((HDC)NULL, screen);
    }
    void TearDown() override { ReleaseDC(NULL, screen); }

    static void Forget()
    {
        calls.clear();
        selectResults.clear();
    }

    // Makes the image, checking that it selected its bitmap once; what the
    // context held before, for the release to put back.
    static HGDIOBJ Made(DibImage &image)
    {
        EXPECT_EQ(1u, calls.size());
        EXPECT_EQ((Call{"SelectObject", image.Dc(), image.Bitmap()}), calls.at(0));
        EXPECT_EQ(image.Bitmap(), GetCurrentObject(image.Dc(), OBJ_BITMAP));
        HGDIOBJ previous = selectResults.at(0);
        Forget();
        return previous;
    }

    // A made image's release: its bitmap put back out of the context, the
    // context deleted, then the bitmap.
    static std::vector<Call> ReleaseOf(HDC dc, HGDIOBJ previous, HBITMAP bitmap)
    {
        return {{"SelectObject", dc, previous}, {"DeleteDC", dc, NULL}, {"DeleteObject", bitmap, NULL}};
    }

    HDC screen = NULL;
};

TEST_F(OwnedHandlesTest, ImageHasTheLinesGdiGivesItsDepthAndReleasesSelectionContextBitmap)
{
    const struct {
        LONG width, height;
        WORD bits;
    } cases[] = {{1, 1, 24}, {3, 2, 24}, {5, 7, 24}, {1, 1, 32}, {5, 3, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.bits));
        Forget();
        DibImage image;
        ASSERT_TRUE(image.Make(screen, c.width, c.height, c.bits));
        const HGDIOBJ previous = Made(image);
        DIBSECTION section;
        ASSERT_EQ(static_cast<int>(sizeof(section)), GetObjectA(image.Bitmap(), sizeof(section), &section));
        EXPECT_EQ(c.bits, section.dsBm.bmBitsPixel);
        EXPECT_EQ(c.width, section.dsBm.bmWidth);
        EXPECT_EQ(c.height, section.dsBm.bmHeight);
        // Lines from the top: the top-left pixel is the first in memory.
        SetPixelV(image.Dc(), 0, 0, RGB(1, 2, 3));
        GdiFlush();
        EXPECT_EQ(3, image.Bits()[0]);
        EXPECT_EQ(2, image.Bits()[1]);
        EXPECT_EQ(1, image.Bits()[2]);
        EXPECT_EQ(static_cast<size_t>(section.dsBm.bmWidthBytes), image.Pitch());
        EXPECT_EQ(section.dsBm.bmBits, image.Bits());

        const HDC dc = image.Dc();
        const HBITMAP bitmap = image.Bitmap();
        image.Release();
        EXPECT_EQ(ReleaseOf(dc, previous, bitmap), calls);
        EXPECT_FALSE(image.Made());
        EXPECT_EQ(nullptr, image.Bits());
        Forget();
        image.Release();
        EXPECT_TRUE(calls.empty()) << "a released image releases nothing again";
    }
}

TEST_F(OwnedHandlesTest, ImageReleasesTheOldBeforeMakingAgainAndWhenDestroyed)
{
    HDC firstDc, secondDc;
    HBITMAP firstBitmap, secondBitmap;
    HGDIOBJ firstPrevious, secondPrevious;
    {
        DibImage image;
        ASSERT_TRUE(image.Make(screen, 16, 8, 32));
        firstPrevious = Made(image);
        firstDc = image.Dc();
        firstBitmap = image.Bitmap();
        ASSERT_TRUE(image.Make(screen, 8, 16, 32));
        std::vector<Call> expected = ReleaseOf(firstDc, firstPrevious, firstBitmap);
        expected.push_back({"SelectObject", image.Dc(), image.Bitmap()});
        EXPECT_EQ(expected, calls) << "the old image goes before the new one is selected";
        secondPrevious = selectResults.back();
        secondDc = image.Dc();
        secondBitmap = image.Bitmap();
        Forget();
    }
    EXPECT_EQ(ReleaseOf(secondDc, secondPrevious, secondBitmap), calls) << "destruction releases as Release does";
}

TEST_F(OwnedHandlesTest, ImageThatCannotBeMadeHoldsNothing)
{
    {
        failContexts = 1;
        DibImage image;
        EXPECT_FALSE(image.Make(screen, 4, 4, 24));
        EXPECT_FALSE(image.Made());
        EXPECT_TRUE(calls.empty()) << "without a context nothing else is made or released";
    }
    EXPECT_TRUE(calls.empty());
    {
        failSections = 1;
        DibImage image;
        EXPECT_FALSE(image.Make(screen, 4, 4, 24));
        EXPECT_FALSE(image.Made());
        ASSERT_EQ(1u, calls.size()) << "without a bitmap only the context is deleted";
        EXPECT_EQ("DeleteDC", calls[0].function);
        Forget();
    }
    EXPECT_TRUE(calls.empty()) << "the failed image's destruction releases nothing again";
}

TEST_F(OwnedHandlesTest, HandleIsClosedOnceWhenReplacedOrDestroyedAndAnEmptyOneClosesNothing)
{
    HANDLE first = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE second = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_TRUE(first != NULL && second != NULL);
    {
        OwnedHandle handle(first);
        handle.Reset(second);
        EXPECT_EQ((std::vector<Call>{{"CloseHandle", first, NULL}}), calls);
        EXPECT_EQ(second, handle.Get());
        Forget();
    }
    EXPECT_EQ((std::vector<Call>{{"CloseHandle", second, NULL}}), calls);
    Forget();
    {
        OwnedHandle noHandle;
        OwnedFile noFile;
        EXPECT_FALSE(noHandle.Valid());
        EXPECT_EQ(INVALID_HANDLE_VALUE, noFile.Get()) << "CreateFile's failure is the empty file";
        noFile.Reset(INVALID_HANDLE_VALUE);
        noHandle.Reset();
    }
    EXPECT_TRUE(calls.empty()) << "neither NULL nor INVALID_HANDLE_VALUE is closed";
}

} // namespace
