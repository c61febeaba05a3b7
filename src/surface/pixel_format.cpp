// Finds the screen's 16-bit pixel layout for the driver.
#include <string.h>

#include "../instance/capture_instance.h"

namespace {

// A BITMAPINFOHEADER with room for 256 colour entries behind it; the masks
// of a BI_BITFIELDS format land in the first three entries.
struct FormatQuery {
    BITMAPINFOHEADER header;
    DWORD colours[256];
};
static_assert(sizeof(FormatQuery) == 1064, "the query buffer is 1064 bytes");

bool HasMasks(const FormatQuery &query, DWORD red, DWORD green, DWORD blue)
{
    return query.colours[0] == red && query.colours[1] == green && query.colours[2] == blue;
}

} // namespace

UINT32 CaptureInstance::ProbePixelFormat()
{
    OwnedDc display(CreateDCA("DISPLAY", isMirrorDevice ? NULL : displayDevice.DeviceName, NULL, NULL));
    if (!display.Valid())
        return PIXEL_FORMAT_OTHER;
    // Never selected: GetDIBits describes a bitmap outside any context.
    OwnedBitmap bitmap(CreateCompatibleBitmap(display.Get(), 1, 1));
    OwnedDc memory(CreateCompatibleDC(display.Get()));

    FormatQuery query;
    memset(&query, 0, sizeof(query));
    query.header.biSize = sizeof(query);
    query.header.biBitCount = 0;
    // The first call fills in the format, the second the masks of that format.
    GetDIBits(memory.Get(), bitmap.Get(), 0, 1, NULL, reinterpret_cast<BITMAPINFO *>(&query), DIB_RGB_COLORS);
    GetDIBits(memory.Get(), bitmap.Get(), 0, 1, NULL, reinterpret_cast<BITMAPINFO *>(&query), DIB_RGB_COLORS);

    UINT32 format = PIXEL_FORMAT_OTHER;
    if (query.header.biBitCount == 16 && query.header.biCompression == BI_BITFIELDS) {
        if (HasMasks(query, 0xF800, 0x07E0, 0x001F))
            format = PIXEL_FORMAT_565;
        else if (HasMasks(query, 0x7C00, 0x03E0, 0x001F))
            format = PIXEL_FORMAT_555;
    }
    return format;
}
