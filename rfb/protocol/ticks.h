// GetTickCount's milliseconds wrap every 49.7 days; compared through their
// difference, two ticks less than 24 days apart stay in order across it.
#pragma once

#include <windows.h>

namespace vnc {

inline bool TickBefore(DWORD a, DWORD b)
{
    return static_cast<LONG>(a - b) < 0;
}

} // namespace vnc
