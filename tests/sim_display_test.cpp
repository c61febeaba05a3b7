// The simulated screen shown on the system's display, as the benchmarks'
// real-screen figures use it: the X server's own picture (xwd, read by
// netpbm's xwdtopnm) shows the simulator's image, and copies from the
// screen's device context read the display, not the simulator's memory.
// Runs under a private Xvfb (ctest -R sim_display_test_x); skipped without
// an X display.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "unix_command.h"
#include "vorlix_sim.h"

namespace {

const LONG WIDTH = 256, HEIGHT = 128;
const RECT FILLED = {37, 21, 101, 59};
const COLORREF FILL = RGB(12, 200, 77);

struct Picture {
    int width = 0, height = 0;
    std::vector<BYTE> rgb;
    COLORREF At(int x, int y) const
    {
        const BYTE *p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
        return RGB(p[0], p[1], p[2]);
    }
};

// The root window as the X server has it, through xwd and xwdtopnm.
bool XServerPicture(Picture &picture)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof(folder), folder);
    const std::string file = std::string(folder) + "root.ppm";
    if (!RunUnixCommand("xwd -root -silent | xwdtopnm > '" + UnixPath(file) + "' 2>/dev/null", folder))
        return false;
    FILE *in = fopen(file.c_str(), "rb");
    if (in == NULL)
        return false;
    int maximum = 0;
    bool read = fscanf(in, "P6 %d %d %d", &picture.width, &picture.height, &maximum) == 3 && maximum == 255 &&
                fgetc(in) != EOF;
    if (read) {
        picture.rgb.resize(3 * static_cast<size_t>(picture.width) * picture.height);
        read = fread(picture.rgb.data(), 1, picture.rgb.size(), in) == picture.rgb.size();
    }
    fclose(in);
    return read;
}

class SimDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (GetEnvironmentVariableA("DISPLAY", NULL, 0) == 0)
            GTEST_SKIP() << "no X display: run under xvfb-run (ctest -R sim_display_test_x)";
        vsim::Sim().Reset();
        screen.onDisplay = true;
        screen.Resize(RECT{0, 0, WIDTH, HEIGHT});
        screen.Fill(FILLED, FILL);
    }
    void TearDown() override { vsim::Sim().Reset(); }
    vsim::Screen &screen = vsim::Sim().screen;
};

TEST_F(SimDisplayTest, TheXServerShowsThePatternAndWhatWasFilled)
{
    Picture picture;
    ASSERT_TRUE(XServerPicture(picture));
    ASSERT_GE(picture.width, WIDTH);
    ASSERT_GE(picture.height, HEIGHT);
    int differ = 0;
    for (LONG y = 0; y < HEIGHT; ++y)
        for (LONG x = 0; x < WIDTH; ++x) {
            POINT at = {x, y};
            COLORREF expected = PtInRect(&FILLED, at) ? FILL : vsim::Screen::PatternColour(x, y, 0);
            differ += picture.At(x, y) != expected;
        }
    EXPECT_EQ(differ, 0);
}

TEST_F(SimDisplayTest, CopiesFromTheScreenReadTheDisplay)
{
    // Drawn on the display alone: the simulator's image does not have it.
    HDC display = CreateDCA("DISPLAY", NULL, NULL, NULL);
    RECT drawn = {5, 90, 13, 98};
    HBRUSH brush = CreateSolidBrush(RGB(250, 1, 3));
    FillRect(display, &drawn, brush);
    DeleteObject(brush);
    DeleteDC(display);
    ASSERT_NE(screen.Pixel(8, 93), RGB(250, 1, 3));

    HDC copy = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreateCompatibleBitmap(screen.Dc(), 16, 16);
    HGDIOBJ previous = SelectObject(copy, bitmap);
    ASSERT_TRUE(BitBlt(copy, 0, 0, 16, 16, screen.Dc(), 0, 88, SRCCOPY));
    EXPECT_EQ(GetPixel(copy, 8, 5), RGB(250, 1, 3));                       // inside what was drawn
    EXPECT_EQ(GetPixel(copy, 15, 15), vsim::Screen::PatternColour(15, 103, 0)); // the pattern beside it
    SelectObject(copy, previous);
    DeleteObject(bitmap);
    DeleteDC(copy);
}

} // namespace
