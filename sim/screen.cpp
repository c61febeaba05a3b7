// The simulated screen behind GetDC(NULL) and the desktop's contexts from
// CreateDCA("DISPLAY", NULL): a real GDI memory device context
// holding a known image, so the library's copies move real pixels. Copies
// from it are recorded and can be made to fail.
#include <string.h>

#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

HDC(WINAPI *RealGetDC)(HWND);
int(WINAPI *RealReleaseDC)(HWND, HDC);
BOOL(WINAPI *RealBitBlt)(HDC, int, int, int, int, HDC, int, int, DWORD);

HDC WINAPI SimGetDC(HWND window)
{
    System &sim = Sim();
    if (window != NULL) {
        HDC dc = RealGetDC(window);
        sim.objects.Created(ObjectKind::DeviceContext, dc);
        return dc;
    }
    if (sim.objects.ShouldFail("GetDC"))
        return NULL;
    if (sim.screen.Dc() == NULL)
        sim.screen.Resize(sim.screen.bounds);
    sim.objects.Created(ObjectKind::DeviceContext, sim.screen.Dc());
    sim.screen.Taken(GetCurrentThreadId());
    return sim.screen.Dc();
}

int WINAPI SimReleaseDC(HWND window, HDC dc)
{
    System &sim = Sim();
    if (dc != NULL && dc == sim.screen.Dc() && !sim.screen.Release(GetCurrentThreadId())) {
        ++sim.screen.refusedReleases;
        return 0;
    }
    if (!sim.objects.Released(dc))
        ++sim.objects.strayReleases;
    if (dc == sim.screen.Dc())
        return 1;
    return RealReleaseDC(window, dc);
}

BOOL WINAPI SimBitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                      DWORD rop)
{
    Screen &screen = Sim().screen;
    if (!screen.ReadsScreen(source))
        return RealBitBlt(destination, x, y, width, height, source, sourceX, sourceY, rop);
    if (screen.Dc() == NULL)
        screen.Resize(screen.bounds);
    ScreenCopy copy = {destination, x, y, width, height, sourceX, sourceY, rop, TRUE};
    if (screen.failCopy && screen.failCopy(copy))
        copy.result = FALSE;
    else
        copy.result = RealBitBlt(destination, x, y, width, height, screen.Dc(), sourceX - screen.bounds.left,
                                 sourceY - screen.bounds.top, rop);
    screen.copies.push_back(copy);
    return copy.result;
}

} // namespace

void Screen::Resize(RECT desktopBounds)
{
    HDC oldDc = dc_;
    HBITMAP oldBitmap = bitmap_;
    HGDIOBJ oldPrevious = previous_;
    bounds = desktopBounds;
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bounds.right - bounds.left;
    info.bmiHeader.biHeight = -(bounds.bottom - bounds.top);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = NULL;
    // A DC the library holds must stay the screen's DC: keep the handle and
    // swap the bitmap when one exists already.
    dc_ = oldDc ? oldDc : CreateCompatibleDC(NULL);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    bits_ = static_cast<BYTE *>(bits);
    HGDIOBJ replaced = SelectObject(dc_, bitmap_);
    if (onDisplay && display_ == NULL)
        display_ = CreateDCA("DISPLAY", NULL, NULL, NULL);
    previous_ = oldDc ? oldPrevious : replaced;
    if (oldBitmap)
        DeleteObject(oldBitmap);
    Pattern(bounds, 0);
}

COLORREF Screen::PatternColour(LONG x, LONG y, unsigned seed)
{
    BYTE red = static_cast<BYTE>(x * 3 + y * 5 + seed * 17);
    BYTE green = static_cast<BYTE>(x * 7 + seed * 29 + (y >> 3));
    BYTE blue = static_cast<BYTE>(y * 11 + seed * 31 + (x >> 2) + 128);
    return RGB(red, green, blue);
}

COLORREF Screen::Pixel(LONG x, LONG y) const
{
    const BYTE *pixel = bits_ + 4 * ((y - bounds.top) * (bounds.right - bounds.left) + (x - bounds.left));
    return RGB(pixel[2], pixel[1], pixel[0]);
}

void Screen::Fill(const RECT &desktopRect, COLORREF colour)
{
    if (dc_ == NULL)
        Resize(bounds);
    RECT area;
    if (!IntersectRect(&area, &desktopRect, &bounds))
        return;
    const LONG width = bounds.right - bounds.left;
    for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x) {
            BYTE *pixel = bits_ + 4 * ((y - bounds.top) * width + (x - bounds.left));
            pixel[0] = GetBValue(colour);
            pixel[1] = GetGValue(colour);
            pixel[2] = GetRValue(colour);
            pixel[3] = 0;
        }
    Show(area);
}

void Screen::Pattern(const RECT &desktopRect, unsigned seed)
{
    if (dc_ == NULL)
        Resize(bounds);
    RECT area;
    if (!IntersectRect(&area, &desktopRect, &bounds))
        return;
    GdiFlush();
    const LONG width = bounds.right - bounds.left;
    for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x) {
            COLORREF colour = PatternColour(x, y, seed);
            BYTE *pixel = bits_ + 4 * ((y - bounds.top) * width + (x - bounds.left));
            pixel[0] = GetBValue(colour);
            pixel[1] = GetGValue(colour);
            pixel[2] = GetRValue(colour);
            pixel[3] = 0;
        }
    Show(area);
}

// The display holds the image at its origin, as the copies read it.
void Screen::Show(const RECT &area) const
{
    if (display_ == NULL)
        return;
    GdiFlush();
    BitBlt(display_, area.left - bounds.left, area.top - bounds.top, area.right - area.left, area.bottom - area.top,
           dc_, area.left - bounds.left, area.top - bounds.top, SRCCOPY);
    // A read is a round trip: the display has drawn it before anyone, in
    // this process or another, reads it.
    GetPixel(display_, area.left - bounds.left, area.top - bounds.top);
}

void Screen::Draw(const RECT &desktopRect, COLORREF colour)
{
    Fill(desktopRect, colour);
    Sim().driver.ScreenDrawn(desktopRect);
}

bool Screen::Release(DWORD thread)
{
    auto taker = takers_.find(thread);
    if (taker == takers_.end())
        return takers_.empty(); // a release of a DC never taken is counted as stray
    takers_.erase(taker);
    return true;
}

void Screen::Clear()
{
    takers_.clear();
    displayDcs_.clear();
    refusedReleases = 0;
    if (dc_ != NULL) {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    if (display_ != NULL)
        DeleteDC(display_);
    display_ = NULL;
    onDisplay = false;
    dc_ = NULL;
    bitmap_ = NULL;
    previous_ = NULL;
    bits_ = NULL;
    bounds = RECT{0, 0, 1024, 768};
    format = ScreenFormat::Rgb32;
    copies.clear();
    failCopy = nullptr;
}

void AddScreenHooks(std::vector<Hook> &hooks)
{
    // The library reads the screen through the desktop's context from
    // CreateDCA; a GetDC(NULL) of an older one still gets the simulated screen.
    VSIM_OPTIONAL_HOOK("USER32.dll", GetDC);
    VSIM_OPTIONAL_HOOK("USER32.dll", ReleaseDC);
    VSIM_HOOK("GDI32.dll", BitBlt);
}

} // namespace vsim
