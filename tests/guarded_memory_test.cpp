// The memory the library works in ends against memory that faults: the
// driver's image and block map, the library's own shadow image and the view
// of the movie file. Every other test then catches a read or write past any
// of them at the place it happens, not as a corruption found later.
#include <stdio.h>

#include <string>
#include <vector>

#include "sim_test.h"

namespace {

// How an address is mapped, for failure messages.
std::string Region(const void *address)
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof(info)) == 0)
        return "not queryable";
    char text[96];
    snprintf(text, sizeof(text), "state 0x%lx, protection 0x%lx", static_cast<unsigned long>(info.State),
             static_cast<unsigned long>(info.Protect));
    return text;
}

// Nothing usable is mapped at the address: an access there faults.
bool Faults(const void *address)
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof(info)) == 0)
        return true;
    bool unusable = info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0;
    return unusable && IsBadReadPtr(address, 1);
}

bool Usable(BYTE *address)
{
    return !IsBadReadPtr(address, 1) && !IsBadWritePtr(address, 1);
}

struct Surface {
    const char *name;
    bool direct;
    UINT32 width, height;
};

const Surface SURFACES[] = {
    {"direct 1024x768", true, 1024, 768},   {"direct 1366x768", true, 1366, 768}, {"direct 7x3", true, 7, 3},
    {"shadow 1001x77", false, 1001, 77},    {"shadow 1366x768", false, 1366, 768}, {"shadow 1x1", false, 1, 1},
    {"shadow 1024x768", false, 1024, 768},
};

class GuardedMemoryTest : public vtest::SimTest {
protected:
    // Opens a surface on an extending device, whose image the host reads
    // whichever way the driver answers.
    VorlixHandle Enable(const Surface &surface)
    {
        AddExtending();
        Capture().modes.push_back(vsim::DisplayMode{surface.width, surface.height, 32, 0, 0});
        sim.driver.reply.directSurface = surface.direct;
        sim.screen.Resize(RECT{0, 0, static_cast<LONG>(surface.width), static_cast<LONG>(surface.height)});
        VorlixHandle handle = Open();
        EXPECT_EQ(S_OK, VorlixEnableSurface(handle, surface.width, surface.height, TRUE)) << surface.name;
        return handle;
    }
};

TEST_F(GuardedMemoryTest, DriversImageAndBlockMapEndAgainstANoAccessPage)
{
    for (const Surface &surface : SURFACES) {
        SCOPED_TRACE(surface.name);
        VorlixHandle handle = Enable(surface);
        SurfaceInfo info;
        ASSERT_EQ(S_OK, VorlixGetSurfaceInfo(handle, &info));
        sim.driver.MarkChanged(RECT{0, 0, static_cast<LONG>(surface.width), static_cast<LONG>(surface.height)});
        DirtyInfo dirty = {};
        ASSERT_EQ(S_OK, VorlixGetDirtyInfo(handle, &dirty, 0));
        ASSERT_EQ(1u, dirty.dirty);

        BYTE *mapEnd = dirty.map + info.mapPitch * info.blockRows;
        EXPECT_TRUE(Usable(mapEnd - 1)) << "the block map's last byte: " << Region(mapEnd - 1);
        EXPECT_TRUE(Faults(mapEnd)) << "the byte past the block map is usable: " << Region(mapEnd);
        if (surface.direct) {
            BYTE *imageEnd = info.pixels + info.surfacePitch * info.surfaceHeight;
            EXPECT_EQ(sim.driver.Image(), info.pixels);
            EXPECT_TRUE(Usable(imageEnd - 1)) << "the image's last byte: " << Region(imageEnd - 1);
            EXPECT_TRUE(Faults(imageEnd)) << "the byte past the driver's image is usable: " << Region(imageEnd);
        }
        EXPECT_EQ(S_OK, VorlixUninitialize(handle));
        TearDown();
        SetUp();
    }
}

// The shadow image is a DIB section the library makes; the simulator lays
// it over a section whose end is the image's end. The layout must not change
// what GDI does with it: a full refresh still brings in the screen's pixels.
TEST_F(GuardedMemoryTest, ShadowImageEndsAgainstUnmappedMemoryAndStillTakesTheScreen)
{
    for (const Surface &surface : SURFACES) {
        if (surface.direct)
            continue;
        SCOPED_TRACE(surface.name);
        VorlixHandle handle = Enable(surface);
        SurfaceInfo info;
        ASSERT_EQ(S_OK, VorlixGetSurfaceInfo(handle, &info));
        ASSERT_NE(sim.driver.Image(), info.pixels) << "the driver answered a direct image";
        BYTE *imageEnd = info.pixels + info.surfacePitch * info.surfaceHeight;
        EXPECT_TRUE(Usable(info.pixels)) << Region(info.pixels);
        EXPECT_TRUE(Usable(imageEnd - 1)) << "the shadow image's last byte: " << Region(imageEnd - 1);
        EXPECT_TRUE(Faults(imageEnd)) << "the byte past the shadow image is usable: " << Region(imageEnd);

        sim.driver.MarkChanged(RECT{0, 0, static_cast<LONG>(surface.width), static_cast<LONG>(surface.height)});
        DirtyInfo dirty = {};
        ASSERT_EQ(S_OK, VorlixGetDirtyInfo(handle, &dirty, 0));
        const LONG x = static_cast<LONG>(surface.width) - 1, y = static_cast<LONG>(surface.height) - 1;
        COLORREF expected = sim.screen.Pixel(x, y);
        const BYTE *last = info.pixels + y * info.surfacePitch + 3 * x;
        EXPECT_EQ(expected, RGB(last[0], last[1], last[2])) << "the last pixel after a full refresh";
        EXPECT_EQ(S_OK, VorlixUninitialize(handle));
        TearDown();
        SetUp();
    }
}

// A file of whole pages is viewed in whole pages, with nothing behind: a frame
// that runs past the file faults where it is read.
TEST_F(GuardedMemoryTest, MovieViewEndsAgainstUnmappedMemory)
{
    for (DWORD size : {4096u, 3u * 4096u, 65536u + 4096u}) {
        SCOPED_TRACE(size);
        AddMirror();
        sim.driver.movieFileSize = size;
        VorlixHandle handle = Open();
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        ASSERT_EQ(S_OK, VorlixEnterFullMovieMode(handle));
        sim.driver.DeliverMovieFrame(std::vector<BYTE>{0x5A}, 1, size - 1);
        MovieImage image = {};
        ASSERT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 0));
        ASSERT_NE((BYTE *)NULL, image.frame);
        EXPECT_EQ(0x5A, *image.frame) << "the file's last byte, read through the view";
        EXPECT_TRUE(Faults(image.frame + 1)) << "the byte past the movie file's view is usable: "
                                             << Region(image.frame + 1);
        EXPECT_EQ(S_OK, VorlixUninitialize(handle));
        TearDown();
        SetUp();
    }
}

} // namespace
