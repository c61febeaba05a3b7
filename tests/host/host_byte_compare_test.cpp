// The byte comparison move detection grows its rectangles with, on every
// path the processor check can choose that this processor runs: the equal
// prefix and suffix of two runs of pixels agree with a byte-by-byte walk
// for every width up to 70 pixels (every tail length of every kernel), at
// several alignments, with the difference at each place of the run and in
// each byte of its pixel, and nothing read outside the runs (each lies
// against a page that is not mapped).
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "byte_compare.h"

namespace {

namespace engine = vorlix::engine;

// One readable page between two that are not mapped.
class Guarded {
public:
    static const size_t PAGE = 4096;
    Guarded()
    {
        base_ = static_cast<BYTE *>(VirtualAlloc(NULL, 3 * PAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_, PAGE, PAGE_NOACCESS, &old);
        VirtualProtect(base_ + 2 * PAGE, PAGE, PAGE_NOACCESS, &old);
    }
    ~Guarded() { VirtualFree(base_, 0, MEM_RELEASE); }
    // count bytes that start skip bytes after the lower no-access page, or
    // end skip bytes before the upper one.
    BYTE *Run(size_t count, size_t skip, bool low) const
    {
        return low ? base_ + PAGE + skip : base_ + 2 * PAGE - count - skip;
    }

private:
    BYTE *base_;
};

size_t WalkedPrefix(const BYTE *a, const BYTE *b, size_t count)
{
    size_t i = 0;
    while (i < count && a[i] == b[i])
        ++i;
    return i;
}

size_t WalkedSuffix(const BYTE *a, const BYTE *b, size_t count)
{
    size_t i = 0;
    while (i < count && a[count - 1 - i] == b[count - 1 - i])
        ++i;
    return i;
}

TEST(HostByteCompare, EveryPathFindsTheFirstAndLastDifferenceOfEveryWidth)
{
    Guarded left, right;
    const ByteOrderPath fastest = FastestByteOrderPath();
    // What differs: the one byte only, or it and every byte on the side the
    // search comes from last (a kernel must report the nearest, not any).
    enum Pattern { ONE_BYTE, FROM_HERE_ON, UP_TO_HERE };
    int failures = 0;
    for (int path = BYTE_ORDER_PLAIN; path <= fastest && failures < 10; ++path)
        for (size_t bytes = 3; bytes <= 4; ++bytes)
            for (size_t width = 1; width <= 70; ++width)
                for (size_t skip = 0; skip < 4; ++skip)
                    for (int low = 0; low < 2; ++low)
                        for (size_t at = 0; at <= width * bytes && failures < 10; ++at)
                            for (int pattern = ONE_BYTE; pattern <= (at == width * bytes ? ONE_BYTE : UP_TO_HERE);
                                 ++pattern) {
                                // at == the count: no byte differs.
                                const size_t count = width * bytes;
                                BYTE *a = left.Run(count, skip, low), *b = right.Run(count, skip, low);
                                for (size_t i = 0; i < count; ++i)
                                    a[i] = b[i] = static_cast<BYTE>(i * 7 + width);
                                for (size_t i = 0; i < count && at < count; ++i)
                                    if (i == at || (pattern == FROM_HERE_ON && i > at) ||
                                        (pattern == UP_TO_HERE && i < at))
                                        b[i] ^= static_cast<BYTE>(1 + i % 255);
                                const size_t prefix = engine::EqualPrefixWith(static_cast<ByteOrderPath>(path), a, b, count);
                                const size_t suffix = engine::EqualSuffixWith(static_cast<ByteOrderPath>(path), a, b, count);
                                if (prefix == WalkedPrefix(a, b, count) && suffix == WalkedSuffix(a, b, count))
                                    continue;
                                ++failures;
                                ADD_FAILURE() << ByteOrderPathName(static_cast<ByteOrderPath>(path)) << ", " << width
                                              << " pixels of " << bytes << " bytes, " << skip << " bytes from the "
                                              << (low ? "lower" : "upper") << " guard page, byte " << at
                                              << " differing (pattern " << pattern << "): prefix " << prefix
                                              << " (walked " << WalkedPrefix(a, b, count) << "), suffix " << suffix
                                              << " (walked " << WalkedSuffix(a, b, count) << ")";
                            }
}

// No byte at all: nothing read.
TEST(HostByteCompare, AnEmptyRunIsEqual)
{
    const ByteOrderPath fastest = FastestByteOrderPath();
    Guarded page;
    const BYTE *end = page.Run(0, 0, false);
    for (int path = BYTE_ORDER_PLAIN; path <= fastest; ++path) {
        EXPECT_EQ(0u, engine::EqualPrefixWith(static_cast<ByteOrderPath>(path), end, end, 0));
        EXPECT_EQ(0u, engine::EqualSuffixWith(static_cast<ByteOrderPath>(path), end, end, 0));
    }
}

} // namespace
