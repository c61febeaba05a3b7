#include "byte_order.h"

void SwapRedBlue(BYTE *pixels, unsigned count)
{
    for (BYTE *end = pixels + 3 * count; pixels != end; pixels += 3) {
        BYTE blue = pixels[0];
        pixels[0] = pixels[2];
        pixels[2] = blue;
    }
}
