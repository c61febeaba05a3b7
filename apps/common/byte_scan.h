// The next marked byte of a block map, which is mostly empty: zero bytes
// passed over 32 (then eight) at a time, as words or'ed together, since the
// 32-bit target's plain registers hold four bytes.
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

// The first byte at or after from, before end, that is not zero; end when none.
inline size_t NextSetByte(const BYTE *bytes, size_t from, size_t end)
{
    while (from + 32 <= end && !AnyOf32(bytes + from))
        from += 32;
    while (from + 8 <= end && !AnyOf8(bytes + from))
        from += 8;
    while (from < end && bytes[from] == 0)
        ++from;
    return from;
}

} // namespace apps
