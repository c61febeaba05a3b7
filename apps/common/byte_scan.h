// Quick tests for zero bytes in block maps, which are mostly empty: words
// or'ed together, as the 32-bit target's plain registers hold four bytes.
#pragma once

#include <windows.h>
#include <stdint.h>
#include <string.h>

namespace apps {

inline uint32_t WordAt(const BYTE *bytes)
{
    uint32_t word;
    memcpy(&word, bytes, 4);
    return word;
}

// Some byte of the 32 at b is not zero.
inline bool AnyOf32(const BYTE *b)
{
    return (WordAt(b) | WordAt(b + 4) | WordAt(b + 8) | WordAt(b + 12) | WordAt(b + 16) | WordAt(b + 20) |
            WordAt(b + 24) | WordAt(b + 28)) != 0;
}

// Some byte of the 8 at b is not zero.
inline bool AnyOf8(const BYTE *b)
{
    return (WordAt(b) | WordAt(b + 4)) != 0;
}

} // namespace apps
