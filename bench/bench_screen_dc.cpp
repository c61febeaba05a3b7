// Two ways to read the screen from whichever thread the host calls on: a
// device context of the display that the process owns (CreateDCA("DISPLAY"),
// made once, usable from any thread), or the screen's context taken with
// GetDC(NULL) and released within each call. Measured on the system's own
// GDI, not the simulator: a block copied from the screen the one way and
// the other, and the cost of the GetDC/ReleaseDC pair itself against one
// refresh-sized copy.
#include "bench_support.h"

namespace {

using namespace bench;

// A memory context with a top-down 24-bit DIB, as the shadow image is.
struct Target {
    HDC dc = NULL;
    HBITMAP bitmap = NULL;
    HGDIOBJ previous = NULL;

    Target(HDC compatible, LONG width, LONG height)
    {
        BITMAPINFO info = {{sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, {}};
        void *bits = NULL;
        dc = CreateCompatibleDC(compatible);
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
        previous = SelectObject(dc, bitmap);
    }
    ~Target()
    {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

} // namespace

int main()
{
    PrintHeader("bench_screen_dc: a process-owned display context against GetDC/ReleaseDC in each call");
    HDC owned = CreateDCA("DISPLAY", NULL, NULL, NULL);
    if (owned == NULL) {
        printf("no display device context on this system\n");
        return 0;
    }
    Target target(owned, 256, 256);

    Plan plan;
    plan.warmup = 20;
    plan.samples = 41;
    plan.batch = 50;
    Table table("Screen reads on the system's GDI");
    for (LONG side : {8L, 64L, 256L}) {
        Operation throughOwned = {nullptr, [&] { BitBlt(target.dc, 0, 0, side, side, owned, 0, 0, SRCCOPY); }};
        Operation throughPerCall = {nullptr, [&] {
                                        HDC screen = GetDC(NULL);
                                        BitBlt(target.dc, 0, 0, side, side, screen, 0, 0, SRCCOPY);
                                        ReleaseDC(NULL, screen);
                                    }};
        Row row;
        row.figure = Format("%ld x %ld copy, GetDC and ReleaseDC around it", side, side);
        row.reference = "the same copy from a process-owned display context";
        MeasurePair(plan, throughPerCall, throughOwned, row.samples, row.referenceSamples);
        table.Add(row);
    }
    {
        Operation pair = {nullptr, [&] { ReleaseDC(NULL, GetDC(NULL)); }};
        Operation copy = {nullptr, [&] { BitBlt(target.dc, 0, 0, 64, 64, owned, 0, 0, SRCCOPY); }};
        Row row;
        row.figure = "GetDC(NULL) and ReleaseDC alone";
        row.reference = "one 64 x 64 copy from the screen";
        MeasurePair(plan, pair, copy, row.samples, row.referenceSamples);
        table.Add(row);
    }
    int missed = table.Print();
    DeleteDC(owned);
    return Finish(missed, 0);
}
