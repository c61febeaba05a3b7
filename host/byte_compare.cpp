// Plain code compares a word at a time; SSE2 16 bytes and AVX2 32 bytes at
// a time, a mask of the bytes that differ telling where. A kernel's last
// chunk overlaps the chunk before instead of leaving a tail: those bytes
// are known equal, so the first difference it finds lies past them, and no
// byte outside the count is read. Runs shorter than a chunk go the
// narrower way.
#include "byte_compare.h"

#include <stdint.h>
#include <string.h>
#include <immintrin.h>

#include "pixel_convert.h"

namespace vorlix::engine {

namespace {

#define COMPARE_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#define COMPARE_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline
#define COMPARE_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#define COMPARE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

uint32_t Word(const BYTE *at)
{
    uint32_t word;
    memcpy(&word, at, 4);
    return word;
}

// Little-endian: the lowest differing bit is in the first differing byte,
// the highest in the last.
size_t PlainPrefix(const BYTE *a, const BYTE *b, size_t count)
{
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        if (const uint32_t differ = Word(a + i) ^ Word(b + i))
            return i + (__builtin_ctz(differ) >> 3);
    while (i < count && a[i] == b[i])
        ++i;
    return i;
}

size_t PlainSuffix(const BYTE *a, const BYTE *b, size_t count)
{
    size_t end = count;
    for (; end >= 4; end -= 4)
        if (const uint32_t differ = Word(a + end - 4) ^ Word(b + end - 4))
            return count - end + (__builtin_clz(differ) >> 3);
    while (end > 0 && a[end - 1] == b[end - 1])
        --end;
    return count - end;
}

// Bit i: byte i of the 16 differs.
COMPARE_SSE2_INLINE unsigned Sse2Differ(const BYTE *a, const BYTE *b)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
}

COMPARE_AVX2_INLINE unsigned Avx2Differ(const BYTE *a, const BYTE *b)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
}

// The prefix and suffix loops of one chunk width, on Differ's masks.
#define COMPARE_PREFIX_BODY(Differ, Chunk, Narrower)                                                      \
    if (count < (Chunk))                                                                                   \
        return Narrower(a, b, count);                                                                      \
    size_t i = 0;                                                                                          \
    for (; i + (Chunk) <= count; i += (Chunk))                                                             \
        if (const unsigned differ = Differ(a + i, b + i))                                                  \
            return i + __builtin_ctz(differ);                                                              \
    if (i == count)                                                                                        \
        return count;                                                                                      \
    const unsigned last = Differ(a + count - (Chunk), b + count - (Chunk));                                \
    return last ? count - (Chunk) + __builtin_ctz(last) : count

#define COMPARE_SUFFIX_BODY(Differ, Chunk, Narrower)                                                      \
    if (count < (Chunk))                                                                                   \
        return Narrower(a, b, count);                                                                      \
    size_t end = count;                                                                                    \
    for (; end >= (Chunk); end -= (Chunk))                                                                 \
        if (const unsigned differ = Differ(a + end - (Chunk), b + end - (Chunk)))                          \
            return count - (end - (Chunk)) - 32 + __builtin_clz(differ);                                   \
    if (end == 0)                                                                                          \
        return count;                                                                                      \
    const unsigned first = Differ(a, b);                                                                   \
    return first ? count - 32 + __builtin_clz(first) : count

COMPARE_SSE2_INLINE size_t Sse2PrefixBody(const BYTE *a, const BYTE *b, size_t count)
{
    COMPARE_PREFIX_BODY(Sse2Differ, 16, PlainPrefix);
}

COMPARE_SSE2_INLINE size_t Sse2SuffixBody(const BYTE *a, const BYTE *b, size_t count)
{
    COMPARE_SUFFIX_BODY(Sse2Differ, 16, PlainSuffix);
}

COMPARE_SSE2 size_t Sse2Prefix(const BYTE *a, const BYTE *b, size_t count)
{
    return Sse2PrefixBody(a, b, count);
}

COMPARE_SSE2 size_t Sse2Suffix(const BYTE *a, const BYTE *b, size_t count)
{
    return Sse2SuffixBody(a, b, count);
}

COMPARE_AVX2 size_t Avx2Prefix(const BYTE *a, const BYTE *b, size_t count)
{
    COMPARE_PREFIX_BODY(Avx2Differ, 32, Sse2PrefixBody);
}

COMPARE_AVX2 size_t Avx2Suffix(const BYTE *a, const BYTE *b, size_t count)
{
    COMPARE_SUFFIX_BODY(Avx2Differ, 32, Sse2SuffixBody);
}

} // namespace

size_t EqualPrefixWith(ByteOrderPath path, const BYTE *a, const BYTE *b, size_t count)
{
    switch (path) {
    case BYTE_ORDER_PLAIN: return PlainPrefix(a, b, count);
    case BYTE_ORDER_SSE2:
    case BYTE_ORDER_SSSE3: return Sse2Prefix(a, b, count);
    default: return Avx2Prefix(a, b, count);
    }
}

size_t EqualSuffixWith(ByteOrderPath path, const BYTE *a, const BYTE *b, size_t count)
{
    switch (path) {
    case BYTE_ORDER_PLAIN: return PlainSuffix(a, b, count);
    case BYTE_ORDER_SSE2:
    case BYTE_ORDER_SSSE3: return Sse2Suffix(a, b, count);
    default: return Avx2Suffix(a, b, count);
    }
}

size_t EqualPrefix(const BYTE *a, const BYTE *b, size_t count)
{
    return EqualPrefixWith(ChosenByteOrderPath(), a, b, count);
}

size_t EqualSuffix(const BYTE *a, const BYTE *b, size_t count)
{
    return EqualSuffixWith(ChosenByteOrderPath(), a, b, count);
}

} // namespace vorlix::engine
