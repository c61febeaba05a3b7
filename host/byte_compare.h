// Comparing two runs of bytes: how far from the start, or back from the
// end, they are equal. Move detection compares whole lines of two images
// this way, so the runs are long and seldom in the caches; the C runtime's
// comparison may go a byte at a time (Wine's does) and tells only that
// they differ, not where.
#pragma once

#include <stddef.h>
#include <windows.h>

#include "byte_order.h"

namespace vorlix::engine {

// The count of leading bytes of a and b that are equal, of count: count
// when all are. Reads exactly count bytes of each, with the fastest path
// this processor has (Vorlix.dll's processor check chooses it).
size_t EqualPrefix(const BYTE *a, const BYTE *b, size_t count);

// The count of trailing bytes of a[0, count) and b[0, count) that are equal.
size_t EqualSuffix(const BYTE *a, const BYTE *b, size_t count);

// One path, for comparisons; path must not be faster than FastestByteOrderPath().
size_t EqualPrefixWith(ByteOrderPath path, const BYTE *a, const BYTE *b, size_t count);
size_t EqualSuffixWith(ByteOrderPath path, const BYTE *a, const BYTE *b, size_t count);

} // namespace vorlix::engine
