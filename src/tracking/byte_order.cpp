// The byte exchange runs over every pixel the library brings in, so it has
// SIMD versions for processors that have the instructions. The DLL must run
// on processors of the Windows XP era too: the SIMD functions are compiled
// for their instruction sets alone and chosen at run time with cpuid, and
// the plain loop stays for everything else (and for the tails).
//
// Every version touches only the 3 * count bytes it is given: shadow image
// lines have padding the host may use, and images end against unmapped
// pages, so a chunk is 32 pixels (three 32-byte loads, exactly 96 bytes),
// 16 pixels (three 16-byte loads) or 8 pixels (a 16-byte and an 8-byte
// load), and what is left goes plain.
#include "byte_order.h"

#include <cpuid.h>
#include <string.h>
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

namespace {

// ------------------------------------------------------------------ plain

void PlainSwap(BYTE *pixels, unsigned count)
{
    for (BYTE *end = pixels + 3 * count; pixels != end; pixels += 3) {
        BYTE blue = pixels[0];
        pixels[0] = pixels[2];
        pixels[2] = blue;
    }
}

// Also right when target equals source: each pixel is read before it is written.
void PlainCopy(BYTE *target, const BYTE *source, unsigned count)
{
    for (const BYTE *end = source + 3 * count; source != end; source += 3, target += 3) {
        BYTE blue = source[0], green = source[1], red = source[2];
        target[0] = red;
        target[1] = green;
        target[2] = blue;
    }
}

bool PlainEqual(const BYTE *image, const BYTE *source, unsigned count)
{
    for (const BYTE *end = source + 3 * count; source != end; source += 3, image += 3)
        if (image[0] != source[2] || image[1] != source[1] || image[2] != source[0])
            return false;
    return true;
}

// 32-bit pixels (blue, green, red, unused) into 24-bit ones (red, green, blue).
void PlainConvert(BYTE *target, const BYTE *source, unsigned count)
{
    for (const BYTE *end = source + 4 * count; source != end; source += 4, target += 3) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
    }
}

void PlainConvertSpans(BYTE *target, size_t targetPitch, const BYTE *source, size_t sourcePitch, unsigned lines,
                       const PixelSpan *spans, unsigned count)
{
    for (; lines != 0; --lines, target += targetPitch, source += sourcePitch)
        for (unsigned k = 0; k < count; ++k)
            PlainConvert(target + 3 * spans[k].left, source + 4 * spans[k].left, spans[k].count);
}

bool PlainEqual32(const BYTE *image, const BYTE *source, unsigned count)
{
    for (const BYTE *end = source + 4 * count; source != end; source += 4, image += 3)
        if (image[0] != source[2] || image[1] != source[1] || image[2] != source[0])
            return false;
    return true;
}

// ------------------------------------------------------------------ masks

// Output byte g of a run of pixels comes from byte Source(g): the exchange
// maps byte 3k to 3k + 2, 3k + 1 to itself and 3k + 2 to 3k. A chunk of 16
// pixels is three registers; a byte may come from the register before or after.
constexpr int Source(int g)
{
    return g % 3 == 0 ? g + 2 : g % 3 == 1 ? g : g - 2;
}

struct ByteMask {
    signed char lane[16];
};

// pshufb control: output register out takes the bytes it needs from input
// register in; lanes with the high bit set become 0 and are OR-ed with the rest.
constexpr ByteMask ShuffleMask(int out, int in)
{
    ByteMask mask = {};
    for (int k = 0; k < 16; ++k) {
        int source = Source(16 * out + k);
        mask.lane[k] = static_cast<signed char>(source / 16 == in ? source % 16 : -128);
    }
    return mask;
}

// Lanes of output register out whose byte sits at offset 3k + position.
constexpr ByteMask PositionMask(int out, int position)
{
    ByteMask mask = {};
    for (int k = 0; k < 16; ++k)
        mask.lane[k] = static_cast<signed char>((16 * out + k) % 3 == position ? -1 : 0);
    return mask;
}

constexpr ByteMask SHUFFLE_NONE = ShuffleMask(0, 2);
constexpr ByteMask SHUFFLE_00 = ShuffleMask(0, 0), SHUFFLE_01 = ShuffleMask(0, 1);
constexpr ByteMask SHUFFLE_10 = ShuffleMask(1, 0), SHUFFLE_11 = ShuffleMask(1, 1), SHUFFLE_12 = ShuffleMask(1, 2);
constexpr ByteMask SHUFFLE_21 = ShuffleMask(2, 1), SHUFFLE_22 = ShuffleMask(2, 2);
constexpr ByteMask POSITION[3][3] = {
    {PositionMask(0, 0), PositionMask(0, 1), PositionMask(0, 2)},
    {PositionMask(1, 0), PositionMask(1, 1), PositionMask(1, 2)},
    {PositionMask(2, 0), PositionMask(2, 1), PositionMask(2, 2)},
};

// A 32-byte register is two 16-byte lanes, and vpshufb shuffles within each.
struct PairMask {
    signed char lane[32];
};

constexpr PairMask Pair(const ByteMask &low, const ByteMask &high)
{
    PairMask mask = {};
    for (int k = 0; k < 16; ++k) {
        mask.lane[k] = low.lane[k];
        mask.lane[16 + k] = high.lane[k];
    }
    return mask;
}

// A chunk of 32 pixels is six 16-byte parts x0..x5, two 16-pixel chunks;
// the 32-byte registers hold (x0, x1), (x2, x3), (x4, x5), and the parts
// that cross lanes come from permuted registers. Each mask names, for the
// low and the high lane, which part of its 16-pixel chunk the source is.
constexpr PairMask PAIR_OWN_0 = Pair(SHUFFLE_00, SHUFFLE_11);       // (x0, x1)
constexpr PairMask PAIR_SWAPPED_0 = Pair(SHUFFLE_01, SHUFFLE_10);   // (x1, x0)
constexpr PairMask PAIR_NEXT_0 = Pair(SHUFFLE_NONE, SHUFFLE_12);    // (x1, x2)
constexpr PairMask PAIR_OWN_1 = Pair(SHUFFLE_22, SHUFFLE_00);       // (x2, x3)
constexpr PairMask PAIR_OUTER_1 = Pair(SHUFFLE_21, SHUFFLE_01);     // (x1, x4)
constexpr PairMask PAIR_OWN_2 = Pair(SHUFFLE_11, SHUFFLE_22);       // (x4, x5)
constexpr PairMask PAIR_SWAPPED_2 = Pair(SHUFFLE_12, SHUFFLE_21);   // (x5, x4)
constexpr PairMask PAIR_PREVIOUS_2 = Pair(SHUFFLE_10, SHUFFLE_NONE); // (x3, x4)

// The SIMD functions are entered from code that may keep the stack only
// 4-byte aligned (32-bit Windows callers); they realign it for their spills.
#define VORLIX_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#define VORLIX_SSSE3 __attribute__((target("ssse3"), force_align_arg_pointer))
#define VORLIX_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline
#define VORLIX_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline
#define VORLIX_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#define VORLIX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// ------------------------------------------------------------------- SSE2

VORLIX_SSE2_INLINE __m128i Sse2Mask(const ByteMask &mask)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&mask));
}

// Output register out of a chunk from the bytes shifted two lanes down (for
// offset 0 of a pixel), in place (offset 1) and two lanes up (offset 2).
VORLIX_SSE2_INLINE __m128i Sse2Combine(int out, __m128i here, __m128i down, __m128i up)
{
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(down, Sse2Mask(POSITION[out][0])),
                                     _mm_and_si128(here, Sse2Mask(POSITION[out][1]))),
                        _mm_and_si128(up, Sse2Mask(POSITION[out][2])));
}

VORLIX_SSE2_INLINE void Sse2Swap16(__m128i &a, __m128i &b, __m128i &c)
{
    __m128i outA = Sse2Combine(0, a, _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14)), _mm_slli_si128(a, 2));
    __m128i outB = Sse2Combine(1, b, _mm_or_si128(_mm_srli_si128(b, 2), _mm_slli_si128(c, 14)),
                               _mm_or_si128(_mm_slli_si128(b, 2), _mm_srli_si128(a, 14)));
    __m128i outC = Sse2Combine(2, c, _mm_srli_si128(c, 2), _mm_or_si128(_mm_slli_si128(c, 2), _mm_srli_si128(b, 14)));
    a = outA;
    b = outB;
    c = outC;
}

// Eight pixels: a holds bytes 0 to 15, the low half of b bytes 16 to 23.
VORLIX_SSE2_INLINE void Sse2Swap8(__m128i &a, __m128i &b)
{
    __m128i outA = Sse2Combine(0, a, _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14)), _mm_slli_si128(a, 2));
    __m128i outB = Sse2Combine(1, b, _mm_srli_si128(b, 2), _mm_or_si128(_mm_slli_si128(b, 2), _mm_srli_si128(a, 14)));
    a = outA;
    b = outB;
}

// ------------------------------------------------------------------ SSSE3

VORLIX_SSSE3_INLINE __m128i Ssse3Shuffle(__m128i value, const ByteMask &mask)
{
    return _mm_shuffle_epi8(value, _mm_loadu_si128(reinterpret_cast<const __m128i *>(&mask)));
}

VORLIX_SSSE3_INLINE void Ssse3Swap16(__m128i &a, __m128i &b, __m128i &c)
{
    __m128i outA = _mm_or_si128(Ssse3Shuffle(a, SHUFFLE_00), Ssse3Shuffle(b, SHUFFLE_01));
    __m128i outB = _mm_or_si128(_mm_or_si128(Ssse3Shuffle(a, SHUFFLE_10), Ssse3Shuffle(b, SHUFFLE_11)),
                                Ssse3Shuffle(c, SHUFFLE_12));
    __m128i outC = _mm_or_si128(Ssse3Shuffle(b, SHUFFLE_21), Ssse3Shuffle(c, SHUFFLE_22));
    a = outA;
    b = outB;
    c = outC;
}

// Register 1 of an 8-pixel chunk needs nothing from register 2.
VORLIX_SSSE3_INLINE void Ssse3Swap8(__m128i &a, __m128i &b)
{
    __m128i outA = _mm_or_si128(Ssse3Shuffle(a, SHUFFLE_00), Ssse3Shuffle(b, SHUFFLE_01));
    __m128i outB = _mm_or_si128(Ssse3Shuffle(a, SHUFFLE_10), Ssse3Shuffle(b, SHUFFLE_11));
    a = outA;
    b = outB;
}

// ------------------------------------------------------- 32-bit pixels

// Four 32-bit pixels of a register become their 12 bytes, red first, at its
// bottom; its top four bytes are zero.
VORLIX_SSE2_INLINE __m128i Sse2Pack4(__m128i bgrx)
{
    const __m128i low = _mm_set1_epi32(0xFF), middle = _mm_set1_epi32(0xFF00), high = _mm_set1_epi32(0xFF0000);
    __m128i rgb = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(bgrx, 16), low), _mm_and_si128(bgrx, middle)),
                               _mm_and_si128(_mm_slli_epi32(bgrx, 16), high));
    // Each 8-byte half: its two pixels' six bytes next to each other.
    const __m128i first = _mm_set1_epi64x(0xFFFFFF), second = _mm_set1_epi64x(0xFFFFFF000000LL);
    __m128i pairs = _mm_or_si128(_mm_and_si128(rgb, first), _mm_and_si128(_mm_srli_epi64(rgb, 8), second));
    return _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
}

VORLIX_SSSE3_INLINE __m128i Ssse3Pack4(__m128i bgrx)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    return _mm_shuffle_epi8(bgrx, order);
}

// ------------------------------------------------------------------- AVX2

VORLIX_AVX2_INLINE __m256i Avx2Shuffle(__m256i value, const PairMask &mask)
{
    return _mm256_shuffle_epi8(value, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&mask)));
}

VORLIX_AVX2_INLINE void Avx2Swap32(__m256i &y0, __m256i &y1, __m256i &y2)
{
    __m256i swapped0 = _mm256_permute4x64_epi64(y0, 0x4E);     // (x1, x0)
    __m256i next0 = _mm256_permute2x128_si256(y0, y1, 0x21);   // (x1, x2)
    __m256i outer1 = _mm256_permute2x128_si256(y0, y2, 0x21);  // (x1, x4)
    __m256i swapped2 = _mm256_permute4x64_epi64(y2, 0x4E);     // (x5, x4)
    __m256i previous2 = _mm256_permute2x128_si256(y1, y2, 0x21); // (x3, x4)
    __m256i out0 = _mm256_or_si256(_mm256_or_si256(Avx2Shuffle(y0, PAIR_OWN_0), Avx2Shuffle(swapped0, PAIR_SWAPPED_0)),
                                   Avx2Shuffle(next0, PAIR_NEXT_0));
    __m256i out1 = _mm256_or_si256(Avx2Shuffle(y1, PAIR_OWN_1), Avx2Shuffle(outer1, PAIR_OUTER_1));
    __m256i out2 = _mm256_or_si256(_mm256_or_si256(Avx2Shuffle(y2, PAIR_OWN_2), Avx2Shuffle(swapped2, PAIR_SWAPPED_2)),
                                   Avx2Shuffle(previous2, PAIR_PREVIOUS_2));
    y0 = out0;
    y1 = out1;
    y2 = out2;
}

VORLIX_AVX2_INLINE __m256i Load32(const BYTE *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

VORLIX_AVX2_INLINE void Store32(BYTE *at, __m256i value)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), value);
}

VORLIX_AVX2_INLINE void Store96(BYTE *at, __m256i a, __m256i b, __m256i c)
{
    Store32(at, a);
    Store32(at + 32, b);
    Store32(at + 64, c);
}

// Three registers equal the 96 bytes at image.
VORLIX_AVX2_INLINE bool Equal96(__m256i a, __m256i b, __m256i c, const BYTE *image)
{
    __m256i same = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, Load32(image)), _mm256_cmpeq_epi8(b, Load32(image + 32))),
        _mm256_cmpeq_epi8(c, Load32(image + 64)));
    return _mm256_movemask_epi8(same) == -1;
}

// ---------------------------------------------------------------- kernels

VORLIX_SSE2_INLINE __m128i Load(const BYTE *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

VORLIX_SSE2_INLINE __m128i LoadLow(const BYTE *at)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
}

VORLIX_SSE2_INLINE void Store(BYTE *at, __m128i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), value);
}

VORLIX_SSE2_INLINE void StoreLow(BYTE *at, __m128i value)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(at), value);
}

// The low eight bytes of two registers are equal.
VORLIX_SSE2_INLINE bool EqualLow(__m128i x, __m128i y)
{
    return (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) & 0xFF) == 0xFF;
}

VORLIX_SSE2_INLINE bool Equal(__m128i x, __m128i y)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
}

// Three registers against the 48 bytes at image.
VORLIX_SSE2_INLINE bool Equal48(__m128i a, __m128i b, __m128i c, const BYTE *image)
{
    __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, Load(image)), _mm_cmpeq_epi8(b, Load(image + 16))),
                                 _mm_cmpeq_epi8(c, Load(image + 32)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Target may equal source: a chunk is loaded whole before it is stored.
#define VORLIX_TRANSFORM_KERNEL(NAME, ATTRIBUTES, SWAP16, SWAP8)                                          \
    ATTRIBUTES void NAME(BYTE *target, const BYTE *source, unsigned count)                                \
    {                                                                                                     \
        for (; count >= 16; count -= 16, source += 48, target += 48) {                                    \
            __m128i a = Load(source), b = Load(source + 16), c = Load(source + 32);                       \
            SWAP16(a, b, c);                                                                              \
            Store(target, a);                                                                             \
            Store(target + 16, b);                                                                        \
            Store(target + 32, c);                                                                        \
        }                                                                                                 \
        if (count >= 8) {                                                                                 \
            __m128i a = Load(source), b = LoadLow(source + 16);                                           \
            SWAP8(a, b);                                                                                  \
            Store(target, a);                                                                             \
            StoreLow(target + 16, b);                                                                     \
            count -= 8, source += 24, target += 24;                                                       \
        }                                                                                                 \
        PlainCopy(target, source, count);                                                                 \
    }

#define VORLIX_EQUAL_KERNEL(NAME, ATTRIBUTES, SWAP16, SWAP8)                                              \
    ATTRIBUTES bool NAME(const BYTE *image, const BYTE *source, unsigned count)                           \
    {                                                                                                     \
        for (; count >= 16; count -= 16, source += 48, image += 48) {                                     \
            __m128i a = Load(source), b = Load(source + 16), c = Load(source + 32);                       \
            SWAP16(a, b, c);                                                                              \
            if (!Equal48(a, b, c, image))                                                                 \
                return false;                                                                             \
        }                                                                                                 \
        if (count >= 8) {                                                                                 \
            __m128i a = Load(source), b = LoadLow(source + 16);                                           \
            SWAP8(a, b);                                                                                  \
            if (!Equal(a, Load(image)) || !EqualLow(b, LoadLow(image + 16)))                              \
                return false;                                                                             \
            count -= 8, source += 24, image += 24;                                                        \
        }                                                                                                 \
        return PlainEqual(image, source, count);                                                          \
    }

VORLIX_TRANSFORM_KERNEL(Sse2Transform, VORLIX_SSE2, Sse2Swap16, Sse2Swap8)
VORLIX_EQUAL_KERNEL(Sse2Equal, VORLIX_SSE2, Sse2Swap16, Sse2Swap8)
VORLIX_TRANSFORM_KERNEL(Ssse3Transform, VORLIX_SSSE3, Ssse3Swap16, Ssse3Swap8)
VORLIX_EQUAL_KERNEL(Ssse3Equal, VORLIX_SSSE3, Ssse3Swap16, Ssse3Swap8)

VORLIX_SSE2_INLINE void Store4(BYTE *at, __m128i value)
{
    const int word = _mm_cvtsi128_si32(value);
    memcpy(at, &word, 4);
}

// 16 pixels of a 32-bit line are four registers in, three out.
#define VORLIX_PACK16(PACK4, source, a, b, c)                                                             \
    __m128i p0 = PACK4(Load(source)), p1 = PACK4(Load(source + 16));                                      \
    __m128i p2 = PACK4(Load(source + 32)), p3 = PACK4(Load(source + 48));                                 \
    __m128i a = _mm_or_si128(p0, _mm_slli_si128(p1, 12));                                                 \
    __m128i b = _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8));                               \
    __m128i c = _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4))

// Eight pixels, a block's line: 32 bytes in, exactly 24 out.
#define VORLIX_CONVERT_8(NAME, INLINE_ATTRIBUTES, PACK4)                                                  \
    INLINE_ATTRIBUTES void NAME(BYTE *target, const BYTE *source)                                         \
    {                                                                                                     \
        __m128i p0 = PACK4(Load(source)), p1 = PACK4(Load(source + 16));                                  \
        Store(target, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));                                          \
        StoreLow(target + 16, _mm_srli_si128(p1, 4));                                                     \
    }

// A 32-bit line reads 32 (AVX2), 16, 8 or 4 whole pixels at a time and stores exactly
// the bytes they make; the rest goes plain. Inlined into the line and the
// span kernels, so that a block's line of 8 pixels costs no call of its own.
#define VORLIX_CONVERT_LINE(NAME, INLINE_ATTRIBUTES, PACK4, EIGHT)                                        \
    INLINE_ATTRIBUTES void NAME(BYTE *target, const BYTE *source, unsigned count)                         \
    {                                                                                                     \
        for (; count >= 16; count -= 16, source += 64, target += 48) {                                    \
            VORLIX_PACK16(PACK4, source, a, b, c);                                                        \
            Store(target, a);                                                                             \
            Store(target + 16, b);                                                                        \
            Store(target + 32, c);                                                                        \
        }                                                                                                 \
        if (count >= 8) {                                                                                 \
            EIGHT(target, source);                                                                        \
            count -= 8, source += 32, target += 24;                                                       \
        }                                                                                                 \
        if (count >= 4) {                                                                                 \
            __m128i p0 = PACK4(Load(source));                                                             \
            StoreLow(target, p0);                                                                         \
            Store4(target + 8, _mm_srli_si128(p0, 8));                                                    \
            count -= 4, source += 16, target += 12;                                                       \
        }                                                                                                 \
        PlainConvert(target, source, count);                                                              \
    }

#define VORLIX_CONVERT_KERNEL(NAME, ATTRIBUTES, LINE)                                                     \
    ATTRIBUTES void NAME(BYTE *target, const BYTE *source, unsigned count)                                \
    {                                                                                                     \
        LINE(target, source, count);                                                                      \
    }

// Each line's spans are converted in one pass; the cache lines of the next
// line's spans are asked for first, so that their misses overlap this
// line's work (every processor with SSE2 has the prefetch instruction).
// Spans of a block's line, the most common, skip the line's length tests.
#define VORLIX_CONVERT_SPANS_KERNEL(NAME, ATTRIBUTES, LINE, EIGHT)                                        \
    ATTRIBUTES void NAME(BYTE *target, size_t targetPitch, const BYTE *source, size_t sourcePitch,        \
                         unsigned lines, const PixelSpan *spans, unsigned count)                          \
    {                                                                                                     \
        for (; lines != 0; --lines, target += targetPitch, source += sourcePitch) {                       \
            if (lines > 1)                                                                                \
                for (unsigned k = 0; k < count; ++k)                                                      \
                    __builtin_prefetch(target + targetPitch + 3 * spans[k].left, 1);                      \
            for (unsigned k = 0; k < count; ++k) {                                                        \
                BYTE *to = target + 3 * spans[k].left;                                                    \
                const BYTE *from = source + 4 * spans[k].left;                                            \
                if (spans[k].count == 8)                                                                  \
                    EIGHT(to, from);                                                                      \
                else                                                                                      \
                    LINE(to, from, spans[k].count);                                                       \
            }                                                                                             \
        }                                                                                                 \
    }

#define VORLIX_EQUAL32_KERNEL(NAME, ATTRIBUTES, PACK4)                                                    \
    ATTRIBUTES bool NAME(const BYTE *image, const BYTE *source, unsigned count)                           \
    {                                                                                                     \
        for (; count >= 16; count -= 16, source += 64, image += 48) {                                     \
            VORLIX_PACK16(PACK4, source, a, b, c);                                                        \
            if (!Equal48(a, b, c, image))                                                                 \
                return false;                                                                             \
        }                                                                                                 \
        return PlainEqual32(image, source, count);                                                        \
    }

VORLIX_CONVERT_8(Sse2Convert8, VORLIX_SSE2_INLINE, Sse2Pack4)
VORLIX_CONVERT_LINE(Sse2ConvertLine, VORLIX_SSE2_INLINE, Sse2Pack4, Sse2Convert8)
VORLIX_CONVERT_KERNEL(Sse2Convert, VORLIX_SSE2, Sse2ConvertLine)
VORLIX_CONVERT_SPANS_KERNEL(Sse2ConvertSpans, VORLIX_SSE2, Sse2ConvertLine, Sse2Convert8)
VORLIX_EQUAL32_KERNEL(Sse2Equal32, VORLIX_SSE2, Sse2Pack4)
VORLIX_CONVERT_8(Ssse3Convert8, VORLIX_SSSE3_INLINE, Ssse3Pack4)
VORLIX_CONVERT_LINE(Ssse3ConvertLine, VORLIX_SSSE3_INLINE, Ssse3Pack4, Ssse3Convert8)
VORLIX_CONVERT_KERNEL(Ssse3Convert, VORLIX_SSSE3, Ssse3ConvertLine)
VORLIX_CONVERT_SPANS_KERNEL(Ssse3ConvertSpans, VORLIX_SSSE3, Ssse3ConvertLine, Ssse3Convert8)
VORLIX_EQUAL32_KERNEL(Ssse3Equal32, VORLIX_SSSE3, Ssse3Pack4)
// The same shuffles in the three-operand encoding, which saves the register
// copies the two-operand one needs: the 16-pixel steps of the AVX2 kernels.
VORLIX_CONVERT_8(Avx2Convert8By16, VORLIX_AVX2_INLINE, Ssse3Pack4)
VORLIX_CONVERT_LINE(Avx2ConvertLine16, VORLIX_AVX2_INLINE, Ssse3Pack4, Avx2Convert8By16)
VORLIX_CONVERT_KERNEL(Avx2Convert16, VORLIX_AVX2, Avx2ConvertLine16)
VORLIX_EQUAL32_KERNEL(Avx2Equal32By16, VORLIX_AVX2, Ssse3Pack4)

// Eight 32-bit pixels at source: each lane packs its four into its low 12
// bytes (dwords 0-2 and 4-6 then hold the 8 pixels), and one dword
// permutation puts those 24 bytes where place says.
VORLIX_AVX2_INLINE __m256i Avx2Pack8(const BYTE *source, __m256i place)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load32(source), order), place);
}

// 32 pixels are four 32-byte registers in, three out. Each register's 24
// bytes are placed where they go in the output, so that blends join
// neighbours: register 1 ends output 0 and starts output 1, register 2 ends
// 1 and starts 2.
VORLIX_AVX2_INLINE void Avx2Pack32(const BYTE *source, __m256i &out0, __m256i &out1, __m256i &out2)
{
    const __m256i place0 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0), place1 = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1);
    const __m256i place2 = _mm256_setr_epi32(5, 6, 0, 0, 0, 1, 2, 4), place3 = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
    __m256i p0 = Avx2Pack8(source, place0), p1 = Avx2Pack8(source + 32, place1);
    __m256i p2 = Avx2Pack8(source + 64, place2), p3 = Avx2Pack8(source + 96, place3);
    out0 = _mm256_blend_epi32(p0, p1, 0xC0);
    out1 = _mm256_blend_epi32(p1, p2, 0xF0);
    out2 = _mm256_blend_epi32(p2, p3, 0xFC);
}

// A block's line in one register, its 24 bytes at the bottom.
VORLIX_AVX2_INLINE void Avx2Convert8(BYTE *target, const BYTE *source)
{
    const __m256i packed = Avx2Pack8(source, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0));
    Store(target, _mm256_castsi256_si128(packed));
    StoreLow(target + 16, _mm256_extracti128_si256(packed, 1));
}

VORLIX_AVX2_INLINE void Avx2ConvertLine(BYTE *target, const BYTE *source, unsigned count)
{
    for (; count >= 32; count -= 32, source += 128, target += 96) {
        __m256i a, b, c;
        Avx2Pack32(source, a, b, c);
        Store96(target, a, b, c);
    }
    Avx2ConvertLine16(target, source, count);
}

VORLIX_CONVERT_KERNEL(Avx2Convert32, VORLIX_AVX2, Avx2ConvertLine)
VORLIX_CONVERT_SPANS_KERNEL(Avx2ConvertSpans, VORLIX_AVX2, Avx2ConvertLine, Avx2Convert8)

VORLIX_AVX2 bool Avx2Equal32By32(const BYTE *image, const BYTE *source, unsigned count)
{
    for (; count >= 32; count -= 32, source += 128, image += 96) {
        __m256i a, b, c;
        Avx2Pack32(source, a, b, c);
        if (!Equal96(a, b, c, image))
            return false;
    }
    return Avx2Equal32By16(image, source, count);
}

// What is left after the 32-pixel chunks goes the SSSE3 way, which every
// processor with AVX2 has.
VORLIX_AVX2 void Avx2Transform(BYTE *target, const BYTE *source, unsigned count)
{
    for (; count >= 32; count -= 32, source += 96, target += 96) {
        __m256i y0 = Load32(source), y1 = Load32(source + 32), y2 = Load32(source + 64);
        Avx2Swap32(y0, y1, y2);
        Store96(target, y0, y1, y2);
    }
    Ssse3Transform(target, source, count);
}

VORLIX_AVX2 bool Avx2Equal(const BYTE *image, const BYTE *source, unsigned count)
{
    for (; count >= 32; count -= 32, source += 96, image += 96) {
        __m256i y0 = Load32(source), y1 = Load32(source + 32), y2 = Load32(source + 64);
        Avx2Swap32(y0, y1, y2);
        if (!Equal96(y0, y1, y2, image))
            return false;
    }
    return Ssse3Equal(image, source, count);
}

// ------------------------------------------------------------- dispatching

void Sse2Swap(BYTE *pixels, unsigned count)
{
    Sse2Transform(pixels, pixels, count);
}

void Ssse3Swap(BYTE *pixels, unsigned count)
{
    Ssse3Transform(pixels, pixels, count);
}

// Lines shorter than a 32-pixel chunk (a block's line is 8 pixels) go
// straight to the SSSE3 kernels: entering an AVX2 function costs more than
// it saves there.
void Avx2Copy(BYTE *target, const BYTE *source, unsigned count)
{
    if (count >= 32)
        Avx2Transform(target, source, count);
    else
        Ssse3Transform(target, source, count);
}

void Avx2Swap(BYTE *pixels, unsigned count)
{
    Avx2Copy(pixels, pixels, count);
}

bool Avx2EqualAny(const BYTE *image, const BYTE *source, unsigned count)
{
    return count >= 32 ? Avx2Equal(image, source, count) : Ssse3Equal(image, source, count);
}

// A block's line of 8 pixels goes the 16-pixel way, which leaves the upper
// halves of the registers alone.
void Avx2Convert(BYTE *target, const BYTE *source, unsigned count)
{
    if (count >= 32)
        Avx2Convert32(target, source, count);
    else
        Avx2Convert16(target, source, count);
}

bool Avx2Equal32(const BYTE *image, const BYTE *source, unsigned count)
{
    return count >= 32 ? Avx2Equal32By32(image, source, count) : Avx2Equal32By16(image, source, count);
}

typedef void (*SwapFunction)(BYTE *, unsigned);
typedef void (*CopyFunction)(BYTE *, const BYTE *, unsigned);
typedef bool (*EqualFunction)(const BYTE *, const BYTE *, unsigned);
typedef void (*SpansFunction)(BYTE *, size_t, const BYTE *, size_t, unsigned, const PixelSpan *, unsigned);

struct PathFunctions {
    SwapFunction swap;
    CopyFunction copy;
    EqualFunction equal;
    CopyFunction convert; // from 32-bit pixels
    EqualFunction equal32;
    SpansFunction convertSpans;
};

const PathFunctions PATHS[BYTE_ORDER_PATH_COUNT] = {
    {PlainSwap, PlainCopy, PlainEqual, PlainConvert, PlainEqual32, PlainConvertSpans},
    {Sse2Swap, Sse2Transform, Sse2Equal, Sse2Convert, Sse2Equal32, Sse2ConvertSpans},
    {Ssse3Swap, Ssse3Transform, Ssse3Equal, Ssse3Convert, Ssse3Equal32, Ssse3ConvertSpans},
    {Avx2Swap, Avx2Copy, Avx2EqualAny, Avx2Convert, Avx2Equal32, Avx2ConvertSpans},
};

// Chosen on first use rather than at load, which sets up nothing. Threads
// that race here all store the same pointer.
const PathFunctions *chosen = NULL;

const PathFunctions &Chosen()
{
    const PathFunctions *functions = __atomic_load_n(&chosen, __ATOMIC_ACQUIRE);
    if (functions == NULL) {
        functions = &PATHS[FastestByteOrderPath()];
        __atomic_store_n(&chosen, functions, __ATOMIC_RELEASE);
    }
    return *functions;
}

} // namespace

namespace {

// The 32-byte registers are usable only where the system saves them on a
// thread switch, which Windows before 7 SP1 does not: XCR0 says so.
bool SystemSavesYmm(unsigned ecx)
{
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX))
        return false;
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6;
}

} // namespace

ByteOrderPath FastestByteOrderPath()
{
    // The system says whether the processor has SSE2 and it saves the xmm
    // registers on a thread switch; processors of the Windows XP era
    // (Pentium, K6, C3) have neither SSE2 nor, some of them, cpuid.
    if (!IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE))
        return BYTE_ORDER_PLAIN;
    unsigned eax, ebx, ecx, edx;
    // __get_cpuid also finds out whether the processor has cpuid at all.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(edx & bit_SSE2))
        return BYTE_ORDER_PLAIN;
    if (!(ecx & bit_SSSE3))
        return BYTE_ORDER_SSE2;
    unsigned leaf7[4];
    if (SystemSavesYmm(ecx) && __get_cpuid_count(7, 0, &leaf7[0], &leaf7[1], &leaf7[2], &leaf7[3]) &&
        (leaf7[1] & bit_AVX2))
        return BYTE_ORDER_AVX2;
    return BYTE_ORDER_SSSE3;
}

const char *ByteOrderPathName(ByteOrderPath path)
{
    switch (path) {
    case BYTE_ORDER_PLAIN:
        return "plain";
    case BYTE_ORDER_SSE2:
        return "SSE2";
    case BYTE_ORDER_SSSE3:
        return "SSSE3";
    case BYTE_ORDER_AVX2:
        return "AVX2";
    default:
        return "?";
    }
}

void SwapRedBlue(BYTE *pixels, unsigned count)
{
    Chosen().swap(pixels, count);
}

void CopySwapped(BYTE *target, const BYTE *source, unsigned count)
{
    Chosen().copy(target, source, count);
}

bool EqualSwapped(const BYTE *image, const BYTE *source, unsigned count)
{
    return Chosen().equal(image, source, count);
}

void SwapRedBlueWith(ByteOrderPath path, BYTE *pixels, unsigned count)
{
    PATHS[path].swap(pixels, count);
}

void CopySwappedWith(ByteOrderPath path, BYTE *target, const BYTE *source, unsigned count)
{
    PATHS[path].copy(target, source, count);
}

bool EqualSwappedWith(ByteOrderPath path, const BYTE *image, const BYTE *source, unsigned count)
{
    return PATHS[path].equal(image, source, count);
}

void ConvertFrom32(BYTE *target, const BYTE *source, unsigned count)
{
    Chosen().convert(target, source, count);
}

void ConvertSpansFrom32(BYTE *target, size_t targetPitch, const BYTE *source, size_t sourcePitch, unsigned lines,
                        const PixelSpan *spans, unsigned count)
{
    Chosen().convertSpans(target, targetPitch, source, sourcePitch, lines, spans, count);
}

bool EqualFrom32(const BYTE *image, const BYTE *source, unsigned count)
{
    return Chosen().equal32(image, source, count);
}

void ConvertFrom32With(ByteOrderPath path, BYTE *target, const BYTE *source, unsigned count)
{
    PATHS[path].convert(target, source, count);
}

void ConvertSpansFrom32With(ByteOrderPath path, BYTE *target, size_t targetPitch, const BYTE *source,
                            size_t sourcePitch, unsigned lines, const PixelSpan *spans, unsigned count)
{
    PATHS[path].convertSpans(target, targetPitch, source, sourcePitch, lines, spans, count);
}

bool EqualFrom32With(ByteOrderPath path, const BYTE *image, const BYTE *source, unsigned count)
{
    return PATHS[path].equal32(image, source, count);
}
