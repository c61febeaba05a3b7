// Turns pixels that arrive from the screen in a DIB's blue-green-red order
// into the red-green-blue order of the image the host reads.
#pragma once

#include <windows.h>

// Exchanges the first and third bytes of each of count pixels at pixels.
void SwapRedBlue(BYTE *pixels, unsigned count);
