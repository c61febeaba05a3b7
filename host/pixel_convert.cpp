// 24-bit pixels into 32-bit ones. Plain code for processors without SSE2;
// SSE2 spreads four pixels over four lanes with byte shifts and masks;
// SSSE3 does it with one shuffle; AVX2 shuffles eight pixels in the two
// lanes of one register and stores 32 bytes at once. Each reads 16 pixels
// inside their 48 bytes and leaves the tail to the plain loop, so that no
// byte past the 3 * count given is touched.
#include "pixel_convert.h"

#include <string.h>
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

namespace vorlix::engine {

namespace {

#define HOST_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#define HOST_SSSE3 __attribute__((target("ssse3"), force_align_arg_pointer))
#define HOST_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline
#define HOST_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#define HOST_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define HOST_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

// Red first (RGBX) keeps the byte order; BGRX exchanges the first and third.
template <bool Swap> void PlainExpand(BYTE *target, const BYTE *source, unsigned count)
{
    for (const BYTE *end = source + 3 * count; source != end; source += 3, target += 4) {
        target[0] = source[Swap ? 2 : 0];
        target[1] = source[1];
        target[2] = source[Swap ? 0 : 2];
        target[3] = 255;
    }
}

HOST_SSE2_INLINE __m128i Load(const BYTE *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

HOST_SSE2_INLINE void Store(BYTE *at, __m128i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), value);
}

// The four 12-byte pixel groups of 48 bytes in three registers, each at the
// bottom of its own register.
#define HOST_QUADS(a, b, c, q0, q1, q2, q3)                                                                  \
    __m128i q0 = a, q1 = _mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4));                       \
    __m128i q2 = _mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(c, 8)), q3 = _mm_srli_si128(c, 4)

// Byte 3k of the group goes to lane k: shifted up by k bytes.
template <bool Swap> HOST_SSE2_INLINE __m128i Sse2Expand4(__m128i group)
{
    const __m128i low = _mm_setr_epi32(0xFFFFFF, 0, 0, 0), lane1 = _mm_setr_epi32(0, 0xFFFFFF, 0, 0);
    const __m128i lane2 = _mm_setr_epi32(0, 0, 0xFFFFFF, 0), lane3 = _mm_setr_epi32(0, 0, 0, 0xFFFFFF);
    __m128i spread = _mm_or_si128(_mm_or_si128(_mm_and_si128(group, low), _mm_and_si128(_mm_slli_si128(group, 1), lane1)),
                                  _mm_or_si128(_mm_and_si128(_mm_slli_si128(group, 2), lane2),
                                               _mm_and_si128(_mm_slli_si128(group, 3), lane3)));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    if (!Swap)
        return _mm_or_si128(spread, alpha);
    const __m128i byte = _mm_set1_epi32(0xFF), middle = _mm_set1_epi32(0xFF00);
    __m128i swapped = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(spread, byte), 16), _mm_and_si128(spread, middle)),
                                   _mm_and_si128(_mm_srli_epi32(spread, 16), byte));
    return _mm_or_si128(swapped, alpha);
}

template <bool Swap> HOST_SSE2_INLINE void Sse2Line(BYTE *target, const BYTE *source, unsigned count)
{
    for (; count >= 16; count -= 16, source += 48, target += 64) {
        __m128i a = Load(source), b = Load(source + 16), c = Load(source + 32);
        HOST_QUADS(a, b, c, q0, q1, q2, q3);
        Store(target, Sse2Expand4<Swap>(q0));
        Store(target + 16, Sse2Expand4<Swap>(q1));
        Store(target + 32, Sse2Expand4<Swap>(q2));
        Store(target + 48, Sse2Expand4<Swap>(q3));
    }
    PlainExpand<Swap>(target, source, count);
}

template <bool Swap> HOST_SSSE3_INLINE __m128i Ssse3Expand4(__m128i group)
{
    const __m128i order = Swap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                               : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm_or_si128(_mm_shuffle_epi8(group, order), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

// Eight pixels from their 24 bytes: loads at bytes 0 and 8, the second's
// pixels at its top. A block's line is eight pixels: a run of blocks leaves
// none to the plain loop.
template <bool Swap> HOST_SSSE3_INLINE void Ssse3Tail(BYTE *&target, const BYTE *&source, unsigned &count)
{
    if (count < 8)
        return;
    Store(target, Ssse3Expand4<Swap>(Load(source)));
    Store(target + 16, Ssse3Expand4<Swap>(_mm_srli_si128(Load(source + 8), 4)));
    count -= 8;
    source += 24;
    target += 32;
}

template <bool Swap> HOST_SSSE3_INLINE void Ssse3Line(BYTE *target, const BYTE *source, unsigned count)
{
    for (; count >= 16; count -= 16, source += 48, target += 64) {
        __m128i a = Load(source), b = Load(source + 16), c = Load(source + 32);
        Store(target, Ssse3Expand4<Swap>(a));
        Store(target + 16, Ssse3Expand4<Swap>(_mm_alignr_epi8(b, a, 12)));
        Store(target + 32, Ssse3Expand4<Swap>(_mm_alignr_epi8(c, b, 8)));
        Store(target + 48, Ssse3Expand4<Swap>(_mm_srli_si128(c, 4)));
    }
    Ssse3Tail<Swap>(target, source, count);
    PlainExpand<Swap>(target, source, count);
}

// Lane masks: four pixels from the bottom 12 bytes of a lane, or from its
// top 12 (the last four pixels of a chunk, loaded with the 16 bytes that end it).
template <bool Swap> HOST_AVX2_INLINE __m256i Avx2Order(bool topOfHigh)
{
    const int r = Swap ? 2 : 0, b = Swap ? 0 : 2, o = topOfHigh ? 4 : 0;
    return _mm256_setr_epi8(r, 1, b, -1, 3 + r, 4, 3 + b, -1, 6 + r, 7, 6 + b, -1, 9 + r, 10, 9 + b, -1,
                            o + r, o + 1, o + b, -1, o + 3 + r, o + 4, o + 3 + b, -1, o + 6 + r, o + 7, o + 6 + b, -1,
                            o + 9 + r, o + 10, o + 9 + b, -1);
}

template <bool Swap> HOST_AVX2_INLINE void Avx2Line(BYTE *target, const BYTE *source, unsigned count)
{
    const __m256i first = Avx2Order<Swap>(false), second = Avx2Order<Swap>(true);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (; count >= 16; count -= 16, source += 48, target += 64) {
        // Pixels 0-3 and 4-7 (bytes 0 and 12), 8-11 and 12-15 (bytes 24 and 32: the
        // last load ends at byte 48, the pixels sit at its top).
        __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(Load(source)), Load(source + 12), 1);
        __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(Load(source + 24)), Load(source + 32), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target), _mm256_or_si256(_mm256_shuffle_epi8(low, first), alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + 32),
                            _mm256_or_si256(_mm256_shuffle_epi8(high, second), alpha));
    }
    Ssse3Tail<Swap>(target, source, count);
    PlainExpand<Swap>(target, source, count);
}

// The lines of a rectangle with one path: the path and the format are
// chosen once a rectangle, not once a line, as a small change's lines are
// a few blocks wide.
struct Lines {
    BYTE *target;
    LONG targetPitch;
    const BYTE *source;
    LONG sourcePitch;
    unsigned count, lines;
};

#define HOST_LINES_OF(Name, Attribute, Line)                                                                       \
    template <bool Swap> Attribute void Name(const Lines &at)                                                      \
    {                                                                                                              \
        BYTE *target = at.target;                                                                                  \
        const BYTE *source = at.source;                                                                            \
        for (unsigned line = 0; line < at.lines; ++line, target += at.targetPitch, source += at.sourcePitch)      \
            Line<Swap>(target, source, at.count);                                                                  \
    }

HOST_LINES_OF(PlainLines, , PlainExpand)
HOST_LINES_OF(Sse2Lines, HOST_SSE2, Sse2Line)
HOST_LINES_OF(Ssse3Lines, HOST_SSSE3, Ssse3Line)
HOST_LINES_OF(Avx2Lines, HOST_AVX2, Avx2Line)

template <bool Swap> void Expand(ByteOrderPath path, const Lines &at)
{
    switch (path) {
    case BYTE_ORDER_PLAIN: PlainLines<Swap>(at); break;
    case BYTE_ORDER_SSE2: Sse2Lines<Swap>(at); break;
    case BYTE_ORDER_SSSE3: Ssse3Lines<Swap>(at); break;
    default: Avx2Lines<Swap>(at); break;
    }
}

void ConvertLinesWith(ByteOrderPath path, PixelFormat format, const Lines &at)
{
    switch (format) {
    case PixelFormat::Rgb24:
        for (unsigned line = 0; line < at.lines; ++line)
            memcpy(at.target + static_cast<ptrdiff_t>(line) * at.targetPitch,
                   at.source + static_cast<ptrdiff_t>(line) * at.sourcePitch, 3 * static_cast<size_t>(at.count));
        break;
    case PixelFormat::Bgrx32: Expand<true>(path, at); break;
    case PixelFormat::Rgbx32: Expand<false>(path, at); break;
    }
}

} // namespace

// The processor check once, as Vorlix.dll keeps its choice.
ByteOrderPath ChosenByteOrderPath()
{
    static int chosen = -1;
    int path = __atomic_load_n(&chosen, __ATOMIC_ACQUIRE);
    if (path < 0) {
        path = FastestByteOrderPath();
        __atomic_store_n(&chosen, path, __ATOMIC_RELEASE);
    }
    return static_cast<ByteOrderPath>(path);
}

void ConvertPixelsWith(ByteOrderPath path, PixelFormat format, BYTE *target, const BYTE *source, unsigned count)
{
    ConvertLinesWith(path, format, Lines{target, 0, source, 0, count, 1});
}

void ConvertPixels(PixelFormat format, BYTE *target, const BYTE *source, unsigned count)
{
    ConvertLinesWith(ChosenByteOrderPath(), format, Lines{target, 0, source, 0, count, 1});
}

void ConvertLines(PixelFormat format, BYTE *target, LONG targetPitch, const BYTE *source, LONG sourcePitch,
                  unsigned count, unsigned lines)
{
    ConvertLinesWith(ChosenByteOrderPath(), format, Lines{target, targetPitch, source, sourcePitch, count, lines});
}

} // namespace vorlix::engine
