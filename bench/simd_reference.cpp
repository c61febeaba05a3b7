// The references a SIMD kernel is measured against: one plain operation a
// register over the same bytes, in the widest registers this processor has.
// The C runtime's memcmp is no such reference (Wine's compares a byte at a
// time), and memcpy neither reads and writes the same bytes as an in-place pass.
#include <immintrin.h>
#include <string.h>

#include "bench_support.h"

namespace bench {

namespace {

__attribute__((target("sse2"))) bool Sse2Equal(const BYTE *a, const BYTE *b, size_t bytes)
{
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        __m128i same = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i))),
                          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 16)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 16)))),
            _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 32)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 32))),
                          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 48)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 48)))));
        if (_mm_movemask_epi8(same) != 0xFFFF)
            return false;
    }
    return memcmp(a + i, b + i, bytes - i) == 0;
}

__attribute__((target("avx2"))) bool Avx2Equal(const BYTE *a, const BYTE *b, size_t bytes)
{
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        __m256i same = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i))),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i + 32)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i + 32))));
        if (_mm256_movemask_epi8(same) != -1)
            return false;
    }
    return memcmp(a + i, b + i, bytes - i) == 0;
}

__attribute__((target("sse2"))) void Sse2Invert(BYTE *bytes, size_t count)
{
    const __m128i ones = _mm_set1_epi8(-1);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i *at = reinterpret_cast<__m128i *>(bytes + i);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), ones));
    }
    for (; i < count; ++i)
        bytes[i] = static_cast<BYTE>(~bytes[i]);
}

__attribute__((target("avx2"))) void Avx2Invert(BYTE *bytes, size_t count)
{
    const __m256i ones = _mm256_set1_epi8(-1);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i *at = reinterpret_cast<__m256i *>(bytes + i);
        _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), ones));
    }
    for (; i < count; ++i)
        bytes[i] = static_cast<BYTE>(~bytes[i]);
}

// Reads 4 bytes a pixel and writes 3, as the conversion does, without its
// shuffles: four registers in, three out.
__attribute__((target("sse2"))) void Sse2Narrow(BYTE *target, const BYTE *source, size_t pixels)
{
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16, source += 64, target += 48) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target), _mm_xor_si128(a, d));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + 32), c);
    }
    memcpy(target, source, 3 * (pixels - i));
}

__attribute__((target("avx2"))) void Avx2Narrow(BYTE *target, const BYTE *source, size_t pixels)
{
    size_t i = 0;
    for (; i + 32 <= pixels; i += 32, source += 128, target += 96) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + 32));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + 64));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target), _mm256_xor_si256(a, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + 64), c);
    }
    memcpy(target, source, 3 * (pixels - i));
}

bool HasAvx2()
{
    static bool avx2 = DetectCpu().avx2;
    return avx2;
}

} // namespace

bool SimdEqual(const BYTE *a, const BYTE *b, size_t bytes)
{
    return HasAvx2() ? Avx2Equal(a, b, bytes) : Sse2Equal(a, b, bytes);
}

void SimdInvertInPlace(BYTE *bytes, size_t count)
{
    if (HasAvx2())
        Avx2Invert(bytes, count);
    else
        Sse2Invert(bytes, count);
}

void SimdNarrow(BYTE *target, const BYTE *source, size_t pixels)
{
    if (HasAvx2())
        Avx2Narrow(target, source, pixels);
    else
        Sse2Narrow(target, source, pixels);
}

const char *SimdWidthName()
{
    return HasAvx2() ? "AVX2, 32-byte registers" : "SSE2, 16-byte registers";
}

} // namespace bench
