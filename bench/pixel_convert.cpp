// The conversion runs over every pixel copied from the screen. Like the byte
// exchange it has SIMD kernels, compiled for their instruction sets alone and
// chosen with cpuid, and a plain loop for other processors and for the tails.
// A kernel reads 16, 8 or 4 whole pixels at a time and stores exactly the
// bytes they make, so no byte beyond a line's pixels is read or written.
#include "pixel_convert.h"

#include <emmintrin.h>
#include <tmmintrin.h>
#include <string.h>

namespace {

void PlainConvert(BYTE *target, const BYTE *source, unsigned count)
{
    for (const BYTE *end = source + 4 * count; source != end; source += 4, target += 3) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
    }
}

bool PlainEqual(const BYTE *image, const BYTE *source, unsigned count)
{
    for (const BYTE *end = source + 4 * count; source != end; source += 4, image += 3)
        if (image[0] != source[2] || image[1] != source[1] || image[2] != source[0])
            return false;
    return true;
}

#define VORLIX_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#define VORLIX_SSSE3 __attribute__((target("ssse3"), force_align_arg_pointer))
#define VORLIX_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#define VORLIX_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline
#define VORLIX_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

// Four pixels of a register become 12 bytes (red, green, blue each) at its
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

VORLIX_SSE2_INLINE __m128i Load(const BYTE *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

VORLIX_SSE2_INLINE void Store(BYTE *at, __m128i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), value);
}

VORLIX_SSE2_INLINE void StoreLow(BYTE *at, __m128i value)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(at), value);
}

VORLIX_SSE2_INLINE void Store4(BYTE *at, __m128i value)
{
    const int word = _mm_cvtsi128_si32(value);
    memcpy(at, &word, 4);
}

#define VORLIX_CONVERT_KERNEL(NAME, ATTRIBUTES, PACK4)                                                    \
    ATTRIBUTES void NAME(BYTE *target, const BYTE *source, unsigned count)                                \
    {                                                                                                     \
        for (; count >= 16; count -= 16, source += 64, target += 48) {                                    \
            __m128i p0 = PACK4(Load(source)), p1 = PACK4(Load(source + 16));                              \
            __m128i p2 = PACK4(Load(source + 32)), p3 = PACK4(Load(source + 48));                         \
            Store(target, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));                                      \
            Store(target + 16, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));               \
            Store(target + 32, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));               \
        }                                                                                                 \
        if (count >= 8) {                                                                                 \
            __m128i p0 = PACK4(Load(source)), p1 = PACK4(Load(source + 16));                              \
            Store(target, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));                                      \
            StoreLow(target + 16, _mm_srli_si128(p1, 4));                                                 \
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

// The same packing, compared with the image instead of stored: 16 pixels
// at a time, then what is left the plain way.
#define VORLIX_EQUAL_KERNEL(NAME, ATTRIBUTES, PACK4)                                                      \
    ATTRIBUTES bool NAME(const BYTE *image, const BYTE *source, unsigned count)                           \
    {                                                                                                     \
        for (; count >= 16; count -= 16, source += 64, image += 48) {                                     \
            __m128i p0 = PACK4(Load(source)), p1 = PACK4(Load(source + 16));                              \
            __m128i p2 = PACK4(Load(source + 32)), p3 = PACK4(Load(source + 48));                         \
            __m128i a = _mm_or_si128(p0, _mm_slli_si128(p1, 12));                                         \
            __m128i b = _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8));                       \
            __m128i c = _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4));                       \
            __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, Load(image)),                    \
                                                       _mm_cmpeq_epi8(b, Load(image + 16))),              \
                                         _mm_cmpeq_epi8(c, Load(image + 32)));                            \
            if (_mm_movemask_epi8(same) != 0xFFFF)                                                        \
                return false;                                                                             \
        }                                                                                                 \
        return PlainEqual(image, source, count);                                                          \
    }

VORLIX_CONVERT_KERNEL(Sse2Convert, VORLIX_SSE2, Sse2Pack4)
VORLIX_CONVERT_KERNEL(Ssse3Convert, VORLIX_SSSE3, Ssse3Pack4)
VORLIX_EQUAL_KERNEL(Sse2Equal, VORLIX_SSE2, Sse2Pack4)
VORLIX_EQUAL_KERNEL(Ssse3Equal, VORLIX_SSSE3, Ssse3Pack4)
// The same shuffles in the three-operand encoding, which saves the copies
// the two-operand one needs.
VORLIX_CONVERT_KERNEL(Avx2Convert, VORLIX_AVX2, Ssse3Pack4)
VORLIX_EQUAL_KERNEL(Avx2Equal, VORLIX_AVX2, Ssse3Pack4)

typedef void (*ConvertFunction)(BYTE *, const BYTE *, unsigned);
typedef bool (*EqualFunction)(const BYTE *, const BYTE *, unsigned);
struct Kernels {
    ConvertFunction convert;
    EqualFunction equal;
};
const Kernels KERNELS[BYTE_ORDER_PATH_COUNT] = {
    {PlainConvert, PlainEqual},
    {Sse2Convert, Sse2Equal},
    {Ssse3Convert, Ssse3Equal},
    {Avx2Convert, Avx2Equal},
};

// Chosen on first use, like the byte exchange; racing threads store the same pointer.
const Kernels *chosen = NULL;

const Kernels &Chosen()
{
    const Kernels *kernels = __atomic_load_n(&chosen, __ATOMIC_ACQUIRE);
    if (kernels == NULL) {
        kernels = &KERNELS[FastestByteOrderPath()];
        __atomic_store_n(&chosen, kernels, __ATOMIC_RELEASE);
    }
    return *kernels;
}

} // namespace

void ConvertFrom32(BYTE *target, const BYTE *source, unsigned count)
{
    Chosen().convert(target, source, count);
}

bool EqualFrom32(const BYTE *image, const BYTE *source, unsigned count)
{
    return Chosen().equal(image, source, count);
}

void ConvertFrom32With(ByteOrderPath path, BYTE *target, const BYTE *source, unsigned count)
{
    KERNELS[path].convert(target, source, count);
}

bool EqualFrom32With(ByteOrderPath path, const BYTE *image, const BYTE *source, unsigned count)
{
    return KERNELS[path].equal(image, source, count);
}
