#include "dib_image.h"

#include <string.h>

bool DibImage::Make(HDC screen, LONG imageWidth, LONG imageHeight, WORD imageBitsPerPixel, HANDLE memory)
{
    Release();
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = imageWidth;
    info.bmiHeader.biHeight = -imageHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = imageBitsPerPixel;
    info.bmiHeader.biCompression = BI_RGB;
    dc.Reset(CreateCompatibleDC(screen));
    if (!dc.Valid())
        return false;
    void *section = NULL;
    bitmap.Reset(CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &section, memory, 0));
    if (!bitmap.Valid() || section == NULL || !selection.Select(dc.Get(), bitmap.Get())) {
        Release();
        return false;
    }
    bits = static_cast<BYTE *>(section);
    width = imageWidth;
    height = imageHeight;
    bitsPerPixel = imageBitsPerPixel;
    return true;
}

void DibImage::Release()
{
    selection.Reset();
    dc.Reset();
    bitmap.Reset();
    bits = NULL;
    width = height = 0;
    bitsPerPixel = 0;
}
