#include "dib_image.h"

#include <string.h>

bool MakeDibImage(DibImage &image, HDC screen, LONG width, LONG height)
{
    memset(&image, 0, sizeof(image));
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    image.dc = CreateCompatibleDC(screen);
    if (image.dc == NULL)
        return false;
    void *bits = NULL;
    image.bitmap = CreateDIBSection(image.dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    image.previous = image.bitmap && bits ? SelectObject(image.dc, image.bitmap) : NULL;
    if (image.previous == NULL) {
        ReleaseDibImage(image);
        return false;
    }
    image.bits = static_cast<BYTE *>(bits);
    image.width = width;
    image.height = height;
    return true;
}

void ReleaseDibImage(DibImage &image)
{
    // A bitmap still selected into a context cannot be deleted.
    if (image.dc != NULL)
        DeleteDC(image.dc);
    if (image.bitmap != NULL)
        DeleteObject(image.bitmap);
    memset(&image, 0, sizeof(image));
}
