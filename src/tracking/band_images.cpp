#include "band_images.h"

#include <algorithm>

bool BandImages::Make(HDC screen, LONG width, LONG height)
{
    Release();
    BandShape shapes[MAX_BAND_SHAPES];
    const unsigned shapeCount = BandShapes(width, height, shapes);
    DWORD bytes = 0;
    for (unsigned i = 0; i < shapeCount; ++i)
        bytes = std::max(bytes, static_cast<DWORD>(4 * shapes[i].width * shapes[i].lines));
    memory.Reset(CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, bytes, NULL));
    if (!memory.Valid())
        return false;
    for (count = 0; count < shapeCount; ++count)
        if (!images[count].Make(screen, shapes[count].width, shapes[count].lines, 32, memory.Get())) {
            Release();
            return false;
        }
    return true;
}

void BandImages::Release()
{
    for (DibImage &image : images)
        image.Release();
    count = 0;
    memory.Reset();
}

const DibImage &BandImages::For(LONG width) const
{
    unsigned shape = count - 1;
    while (shape > 0 && images[shape].Width() < width)
        --shape;
    return images[shape];
}
