// How long to pause after an empty poll of the driver. The first polls only
// yield the processor, then the driver is asked about once a millisecond, and
// after 30 empty polls about every 5 ms: a change is seen soon after it
// happens while a long wait costs little.
#pragma once

#include <windows.h>

inline DWORD PollPause(unsigned emptyPolls)
{
    if (emptyPolls < 5)
        return 0;
    if (emptyPolls < 30)
        return 1;
    return 5;
}
