// Finding the capture driver's display device by the host's name, and the
// system-wide claim on the device that was found.
#pragma once

#include <windows.h>

// The first display device of the capture driver whose identifier or
// description equals name without regard to case; false when there is none.
bool FindCaptureDevice(const char *name, DISPLAY_DEVICEA &device);

// Claims the device itself in the whole system, whatever name string found
// it: the claim's mutex, or NULL when another instance holds the device or
// the claim cannot be made.
HANDLE ClaimDevice(const DISPLAY_DEVICEA &device);
