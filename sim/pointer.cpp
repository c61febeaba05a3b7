// The simulated mouse pointer: its position, shape and hot spot, the monitor
// test the attach path makes, and the system parameters it touches.
#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

// Each shape of the simulated pointer is a cursor of its own, as the
// system's cursors are: its handle lies in this range, one for each shape.
const UINT_PTR POINTER_HANDLE_BASE = 0x7E530000;
const UINT_PTR POINTER_HANDLE_MASK = 0xFFFF0000;

bool IsPointerHandle(HICON icon)
{
    return (reinterpret_cast<UINT_PTR>(icon) & POINTER_HANDLE_MASK) == POINTER_HANDLE_BASE;
}
HMONITOR const MONITOR_HANDLE_BASE = reinterpret_cast<HMONITOR>(0x7E540000);

BOOL(WINAPI *RealGetCursorPos)(LPPOINT);
BOOL(WINAPI *RealSetCursorPos)(int, int);
HMONITOR(WINAPI *RealMonitorFromPoint)(POINT, DWORD);
BOOL(WINAPI *RealSystemParametersInfoA)(UINT, UINT, PVOID, UINT);
BOOL(WINAPI *RealGetCursorInfo)(PCURSORINFO);
BOOL(WINAPI *RealGetIconInfo)(HICON, PICONINFO);
BOOL(WINAPI *RealDrawIconEx)(HDC, int, int, HICON, int, int, UINT, HBRUSH, UINT);
int(WINAPI *RealGetSystemMetrics)(int);

BOOL WINAPI SimGetCursorPos(LPPOINT point)
{
    Pointer &pointer = Sim().pointer;
    if (!pointer.positionReadable || point == NULL)
        return FALSE;
    *point = pointer.position;
    return TRUE;
}

BOOL WINAPI SimSetCursorPos(int x, int y)
{
    Pointer &pointer = Sim().pointer;
    pointer.moves.push_back(POINT{x, y});
    pointer.position = POINT{x, y};
    return TRUE;
}

HMONITOR WINAPI SimMonitorFromPoint(POINT point, DWORD flags)
{
    System &sim = Sim();
    sim.pointer.monitorQueries.push_back(point);
    for (size_t i = 0; i < sim.displays.devices.size(); ++i) {
        const DisplayDevice &device = sim.displays.devices[i];
        if (device.Mirroring() || !device.current)
            continue;
        RECT bounds = Displays::Bounds(device);
        if (PtInRect(&bounds, point))
            return reinterpret_cast<HMONITOR>(reinterpret_cast<UINT_PTR>(MONITOR_HANDLE_BASE) + 16 * i);
    }
    return flags == MONITOR_DEFAULTTONULL ? NULL : MONITOR_HANDLE_BASE;
}

BOOL WINAPI SimSystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT winIni)
{
    Pointer &pointer = Sim().pointer;
    switch (action) {
    case SPI_SETCURSORS:
        pointer.parameterCalls.push_back({action, uiParam, reinterpret_cast<UINT_PTR>(pvParam), winIni});
        return TRUE;
    case SPI_GETCURSORSHADOW:
        pointer.parameterCalls.push_back({action, uiParam, reinterpret_cast<UINT_PTR>(pvParam), winIni});
        if (!pointer.cursorShadowReadable)
            return FALSE;
        if (pvParam)
            *static_cast<BOOL *>(pvParam) = pointer.cursorShadow;
        return TRUE;
    case SPI_SETCURSORSHADOW:
        pointer.parameterCalls.push_back({action, uiParam, reinterpret_cast<UINT_PTR>(pvParam), winIni});
        pointer.cursorShadow = static_cast<BOOL>(reinterpret_cast<UINT_PTR>(pvParam));
        return TRUE;
    default:
        return RealSystemParametersInfoA(action, uiParam, pvParam, winIni);
    }
}

BOOL WINAPI SimGetCursorInfo(PCURSORINFO info)
{
    Pointer &pointer = Sim().pointer;
    if (!pointer.infoReadable || info == NULL || info->cbSize != sizeof(CURSORINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->flags = pointer.shown ? CURSOR_SHOWING : 0;
    info->hCursor = pointer.cursor != NULL ? pointer.cursor : pointer.Handle();
    info->ptScreenPos = pointer.position;
    return TRUE;
}

// The simulated pointer's hot spot; false when its shape is unreadable.
bool IconInfoHead(PICONINFO info)
{
    const Pointer &pointer = Sim().pointer;
    if (!pointer.iconReadable || info == NULL)
        return false;
    info->fIcon = FALSE;
    info->xHotspot = pointer.shape.xHotspot;
    info->yHotspot = pointer.shape.yHotspot;
    return true;
}

BOOL WINAPI SimGetIconInfo(HICON icon, PICONINFO info)
{
    System &sim = Sim();
    if (!IsPointerHandle(icon)) {
        // A real cursor's bitmaps are the library's to delete, as the
        // simulated one's are.
        if (!RealGetIconInfo(icon, info))
            return FALSE;
        for (HBITMAP bitmap : {info->hbmMask, info->hbmColor})
            if (bitmap != NULL)
                sim.objects.Created(ObjectKind::Bitmap, bitmap);
        return TRUE;
    }
    ++sim.pointer.iconReads;
    if (!IconInfoHead(info))
        return FALSE;
    // Like the real call, it hands over two bitmaps that the caller deletes.
    const Pointer &pointer = sim.pointer;
    const int width = pointer.iconWidth ? pointer.iconWidth : pointer.systemWidth;
    const int height = pointer.iconHeight ? pointer.iconHeight : pointer.systemHeight;
    if (pointer.monochromeIcon) {
        info->hbmMask = CreateBitmap(width, 2 * height, 1, 1, NULL);
        info->hbmColor = NULL;
    } else {
        info->hbmMask = CreateBitmap(width, height, 1, 1, NULL);
        info->hbmColor = CreateBitmap(width, height, 1, 32, NULL);
        sim.objects.Created(ObjectKind::Bitmap, info->hbmColor);
    }
    sim.objects.Created(ObjectKind::Bitmap, info->hbmMask);
    return TRUE;
}

// Draws an arrow: the pixels (u, v) of the shape with u <= v, so that both
// its place and its orientation show in a captured image.
BOOL WINAPI SimDrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH brush,
                          UINT flags)
{
    Pointer &pointer = Sim().pointer;
    if (!IsPointerHandle(icon)) {
        ++pointer.systemDraws;
        return RealDrawIconEx(dc, x, y, icon, width, height, step, brush, flags);
    }
    pointer.draws.push_back({dc, x, y, icon, flags});
    for (int v = 0; v < pointer.shape.height; ++v)
        for (int u = 0; u <= v && u < pointer.shape.width; ++u)
            SetPixelV(dc, x + u, y + v,
                      pointer.shape.translucent ? PointerOver(pointer.shape, GetPixel(dc, x + u, y + v))
                                                : pointer.shape.colour);
    return TRUE;
}

int WINAPI SimGetSystemMetrics(int index)
{
    Pointer &pointer = Sim().pointer;
    if (index == SM_CXCURSOR)
        return pointer.systemWidth;
    if (index == SM_CYCURSOR)
        return pointer.systemHeight;
    return RealGetSystemMetrics(index);
}

// The picture a host reads: real bitmaps, made afresh for each call as the
// system makes them, that the host deletes. Not counted among the library's
// objects, since the host, not Vorlix.dll, holds them.
void PictureBitmaps(const Pointer &pointer, HBITMAP &mask, HBITMAP &colour)
{
    colour = NULL;
    if (pointer.picture && pointer.picture->monochrome) {
        const PointerPicture &picture = *pointer.picture;
        std::vector<BYTE> bits(picture.andMask);
        bits.insert(bits.end(), picture.xorMask.begin(), picture.xorMask.end());
        mask = CreateBitmap(picture.width, 2 * picture.height, 1, 1, bits.data());
        return;
    }
    std::vector<DWORD> argb;
    int width, height;
    if (pointer.picture) {
        width = pointer.picture->width;
        height = pointer.picture->height;
        argb = pointer.picture->argb;
    } else {
        // The arrow the library draws: pixels (u, v) with u <= v.
        width = pointer.systemWidth;
        height = pointer.systemHeight;
        argb.assign(static_cast<size_t>(width) * height, 0);
        COLORREF c = pointer.shape.colour;
        DWORD opaque = 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        for (int v = 0; v < pointer.shape.height && v < height; ++v)
            for (int u = 0; u <= v && u < pointer.shape.width && u < width; ++u)
                argb[static_cast<size_t>(v) * width + u] = opaque;
    }
    std::vector<BYTE> noMask(static_cast<size_t>((width + 15) / 16) * 2 * height, 0);
    mask = CreateBitmap(width, height, 1, 1, noMask.data());
    colour = CreateBitmap(width, height, 1, 32, argb.data());
}

BOOL WINAPI SimHostGetIconInfo(HICON icon, PICONINFO info)
{
    if (!IsPointerHandle(icon) || !IconInfoHead(info))
        return !IsPointerHandle(icon) ? RealGetIconInfo(icon, info) : FALSE;
    PictureBitmaps(Sim().pointer, info->hbmMask, info->hbmColor);
    return TRUE;
}

// A host asks the screen's size of the simulated primary display.
int WINAPI SimHostGetSystemMetrics(int index)
{
    System &sim = Sim();
    const DisplayDevice *primary = sim.displays.devices.empty() ? NULL : &sim.displays.Primary();
    if (primary != NULL && primary->current) {
        if (index == SM_CXSCREEN)
            return static_cast<int>(primary->current->width);
        if (index == SM_CYSCREEN)
            return static_cast<int>(primary->current->height);
    }
    return SimGetSystemMetrics(index);
}

} // namespace

int SystemMetric(int index)
{
    static int(WINAPI *metric)(int) = reinterpret_cast<int(WINAPI *)(int)>(
        reinterpret_cast<void *>(::GetProcAddress(GetModuleHandleA("USER32.dll"), "GetSystemMetrics")));
    return metric(index);
}

BOOL SystemCursorPos(POINT *point)
{
    static BOOL(WINAPI *position)(POINT *) = reinterpret_cast<BOOL(WINAPI *)(POINT *)>(
        reinterpret_cast<void *>(::GetProcAddress(GetModuleHandleA("USER32.dll"), "GetCursorPos")));
    return position(point);
}

void AddHostPointerHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("USER32.dll", GetCursorPos);
    VSIM_HOOK("USER32.dll", GetCursorInfo);
    hooks.push_back({"USER32.dll", "GetIconInfo", reinterpret_cast<void *>(SimHostGetIconInfo),
                     reinterpret_cast<void **>(&RealGetIconInfo)});
    hooks.push_back({"USER32.dll", "GetSystemMetrics", reinterpret_cast<void *>(SimHostGetSystemMetrics),
                     reinterpret_cast<void **>(&RealGetSystemMetrics)});
}

COLORREF PointerOver(const PointerPattern &shape, COLORREF under)
{
    if (!shape.translucent)
        return shape.colour;
    return RGB((GetRValue(under) + GetRValue(shape.colour)) / 2, (GetGValue(under) + GetGValue(shape.colour)) / 2,
               (GetBValue(under) + GetBValue(shape.colour)) / 2);
}

HCURSOR Pointer::Handle() const
{
    const int fields[] = {shape.width, shape.height, static_cast<int>(shape.xHotspot), static_cast<int>(shape.yHotspot),
                          static_cast<int>(shape.colour), shape.translucent ? 1 : 0, systemWidth, systemHeight, iconWidth, iconHeight,
                          monochromeIcon ? 1 : 0};
    UINT_PTR shapeNumber = 0;
    for (int field : fields)
        shapeNumber = shapeNumber * 31 + static_cast<unsigned>(field);
    return reinterpret_cast<HCURSOR>(POINTER_HANDLE_BASE | (shapeNumber & ~POINTER_HANDLE_MASK));
}

void Pointer::MoveTo(LONG x, LONG y)
{
    position = POINT{x, y};
    Sim().driver.PointerChanged();
}

void Pointer::Clear()
{
    *this = Pointer();
}

void AddPointerHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("USER32.dll", GetCursorPos);
    VSIM_HOOK("USER32.dll", SetCursorPos);
    VSIM_HOOK("USER32.dll", MonitorFromPoint);
    VSIM_HOOK("USER32.dll", SystemParametersInfoA);
    VSIM_HOOK("USER32.dll", GetCursorInfo);
    VSIM_HOOK("USER32.dll", GetIconInfo);
    VSIM_HOOK("USER32.dll", DrawIconEx);
    VSIM_HOOK("USER32.dll", GetSystemMetrics);
}

} // namespace vsim
