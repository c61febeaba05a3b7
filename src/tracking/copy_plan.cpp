#include "copy_plan.h"

#include <string.h>

#include <algorithm>

namespace {

// A copy from the screen costs a fixed time a call and a time a pixel: on
// Wine's screen under an X server some 68 to 120 us and 5 ns, on the
// simulated screen 1.3 us and 0.1 ns. Either way one call costs what about
// 13,600 pixels cost, and that ratio alone decides whether two copies are
// better read as one. It is fixed from those figures rather than measured at
// open: a measurement on a busy machine is noisier than the figures, and
// takes time at every open.
const LONG PIXELS_A_CALL_COSTS = 13600;

// Bands copied and converted one by one cost less than one copy of the
// whole frame and its conversion. On Wine's real screen a copy of more than
// about 256 KB costs two to three times as much a pixel (1920 pixels wide:
// 32-line bands 6.5 ms a frame, 64-line bands 15.6 ms), so a band stays
// just under it: 32 lines at 1920 pixels, 16 at 3840.
const LONG BAND_BYTES = 240 * 1024;
const LONG MIN_BAND_LINES = 8, MAX_BAND_LINES = 64;
// A window up to 240 pixels wide is read in one copy per 256 lines.
const LONG MAX_TALL_LINES = 256;

inline bool BitSet(const BYTE *row, UINT32 column)
{
    return (row[column >> 3] & (0x80 >> (column & 7))) != 0;
}

inline void ClearBit(BYTE *row, UINT32 column)
{
    row[column >> 3] &= static_cast<BYTE>(~(0x80 >> (column & 7)));
}

// Masks of the bits of columns from first on, and up to last, in their bytes.
inline BYTE FromColumn(UINT32 first)
{
    return static_cast<BYTE>(0xFF >> (first & 7));
}

inline BYTE ToColumn(UINT32 last)
{
    return static_cast<BYTE>(0xFF00 >> ((last & 7) + 1));
}

// Runs of changed blocks span whole bytes of the map; these go a byte at a
// time where they can and give what a bit-by-bit loop gives.
bool AllBitsSet(const BYTE *row, UINT32 first, UINT32 last)
{
    const UINT32 firstByte = first >> 3, lastByte = last >> 3;
    const BYTE head = FromColumn(first), tail = ToColumn(last);
    if (firstByte == lastByte)
        return (row[firstByte] & head & tail) == (head & tail);
    if ((row[firstByte] & head) != head || (row[lastByte] & tail) != tail)
        return false;
    for (UINT32 b = firstByte + 1; b < lastByte; ++b)
        if (row[b] != 0xFF)
            return false;
    return true;
}

void ClearBits(BYTE *row, UINT32 first, UINT32 last)
{
    const UINT32 firstByte = first >> 3, lastByte = last >> 3;
    const BYTE head = FromColumn(first), tail = ToColumn(last);
    if (firstByte == lastByte) {
        row[firstByte] &= static_cast<BYTE>(~(head & tail));
        return;
    }
    row[firstByte] &= static_cast<BYTE>(~head);
    memset(row + firstByte + 1, 0, lastByte - firstByte - 1);
    row[lastByte] &= static_cast<BYTE>(~tail);
}

// How far the run that starts at column c reaches to the right: the set
// bits from c + 1 on, each cleared as the run takes it.
UINT32 Widen(BYTE *row, UINT32 c, UINT32 columns)
{
    UINT32 n = 0;
    while (c + n + 1 < columns && BitSet(row, c + n + 1)) {
        const UINT32 next = c + n + 1;
        if ((next & 7) == 0 && next + 8 <= columns && row[next >> 3] == 0xFF) {
            row[next >> 3] = 0;
            n += 8;
            continue;
        }
        ClearBit(row, next);
        ++n;
    }
    return n;
}

// How many bits of a byte are set; no instruction for it is assumed.
inline UINT32 SetBits(BYTE v)
{
    UINT32 n = v - ((v >> 1) & 0x55);
    n = (n & 0x33) + ((n >> 2) & 0x33);
    return (n + (n >> 4)) & 0x0F;
}

// Most of a map is zero: the walk skips it four bytes at a time.
inline bool ZeroWord(const BYTE *bytes)
{
    UINT32 word;
    memcpy(&word, bytes, sizeof(word)); // rows need not start on a word
    return word == 0;
}

// From byte b of a row of bytes on, the first of a word that is not zero,
// or the last few bytes.
inline UINT32 SkipZeroWords(const BYTE *row, UINT32 b, UINT32 bytes)
{
    while (b + 4 <= bytes && ZeroWord(row + b))
        b += 4;
    return b;
}

// The bytes of a map row that hold the walk's columns.
inline UINT32 RowBytes(const WalkGeometry &g)
{
    return (g.columns + 7) >> 3;
}

LONG Area(const RECT &r)
{
    return (r.right - r.left) * (r.bottom - r.top);
}

RECT Bound(const RECT &a, const RECT &b)
{
    RECT u = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
    return u;
}

} // namespace

LONG BandLines(LONG width)
{
    const LONG fit = BAND_BYTES / (4 * std::max(width, 1L)) & ~7L;
    return std::min(MAX_BAND_LINES, std::max(MIN_BAND_LINES, fit));
}

unsigned BandShapes(LONG width, LONG height, BandShape *shapes)
{
    const LONG lines = std::min(height, BandLines(width));
    shapes[0].width = width;
    shapes[0].lines = lines;
    unsigned count = 1;
    for (LONG taller = 2 * lines; shapes[count - 1].lines < height && taller <= MAX_TALL_LINES; taller *= 2) {
        const BandShape shape = {std::min(width, BAND_BYTES / (4 * taller) & ~7L), std::min(height, taller)};
        if (shape.width == shapes[count - 1].width)
            shapes[count - 1] = shape;
        else if (count < MAX_BAND_SHAPES)
            shapes[count++] = shape;
    }
    return count;
}

namespace {

// Bits clear above the highest set one of a byte that is not zero; bsr,
// which every processor has.
inline UINT32 LeadingZeros(BYTE v)
{
    return static_cast<UINT32>(__builtin_clz(v)) - 24;
}

// The runs of set bits of v, byte b of a map row, where none reaches past
// it and none has a block set below it: pieces one block row high, from
// top to bottom in pixels. Scattered single blocks take this way.
unsigned ByteRuns(BYTE v, UINT32 b, LONG top, LONG bottom, LONG width, RECT *pieces)
{
    unsigned count = 0;
    while (v != 0) {
        const UINT32 first = LeadingZeros(v);
        const BYTE filled = static_cast<BYTE>(v | ~(0xFF >> first)); // set from the top to the run's end
        const UINT32 end = filled == 0xFF ? 8 : LeadingZeros(static_cast<BYTE>(~filled));
        RECT piece = {static_cast<LONG>(8 * (8 * b + first)), top, std::min(width, static_cast<LONG>(8 * (8 * b + end))),
                      bottom};
        pieces[count++] = piece;
        v &= static_cast<BYTE>(0xFF >> end);
    }
    return count;
}

} // namespace

unsigned WalkBand(BYTE *walk, const WalkGeometry &g, UINT32 top, UINT32 bottom, RECT *pieces)
{
    unsigned count = 0;
    const UINT32 bytes = RowBytes(g);
    const BYTE lastByte = ToColumn(g.columns - 1);
    for (UINT32 r = top; r < bottom; ++r) {
        BYTE *row = walk + r * g.pitch;
        const BYTE *rowBelow = r + 1 < bottom ? row + g.pitch : NULL;
        const LONG pieceTop = static_cast<LONG>(8 * r), pieceBottom = std::min(g.height, pieceTop + 8);
        for (UINT32 b = 0; b < bytes; ++b) {
            b = SkipZeroWords(row, b, bytes);
            if (b == bytes)
                break;
            // Bits past the last column belong to no block.
            const BYTE v = static_cast<BYTE>(row[b] & (b + 1 == bytes ? lastByte : 0xFF));
            if (v == 0)
                continue;
            const bool endsHere = !(v & 1) || b + 1 == bytes || !(row[b + 1] & 0x80);
            if (endsHere && (rowBelow == NULL || (v & rowBelow[b]) == 0)) {
                count += ByteRuns(v, b, pieceTop, pieceBottom, g.width, pieces + count);
                continue;
            }
            for (UINT32 i = 0; i < 8; ++i) {
                if (!(v & (0x80 >> i)))
                    continue;
                const UINT32 c = 8 * b + i;
                const UINT32 n = Widen(row, c, g.columns);
                UINT32 m = 0;
                for (UINT32 below = r + 1; below < bottom; ++below) {
                    BYTE *belowRow = walk + below * g.pitch;
                    if (!AllBitsSet(belowRow, c, c + n))
                        break;
                    ClearBits(belowRow, c, c + n);
                    ++m;
                }
                RECT piece = {static_cast<LONG>(8 * c), pieceTop, std::min(g.width, static_cast<LONG>(8 * (c + n + 1))),
                              std::min(g.height, static_cast<LONG>(8 * (r + m + 1)))};
                pieces[count++] = piece;
                i += n;
            }
        }
    }
    return count;
}

// The map's bits past the last column belong to no block; they are neither
// noted nor counted.
UINT32 NoteReported(const BYTE *map, BYTE *reported, const WalkGeometry &g, UINT32 top, UINT32 bottom)
{
    const UINT32 bytes = RowBytes(g);
    const BYTE lastByte = ToColumn(g.columns - 1);
    UINT32 added = 0;
    for (UINT32 r = top; r < bottom; ++r) {
        const BYTE *row = map + r * g.pitch;
        BYTE *into = reported + r * g.pitch;
        for (UINT32 b = 0; b < bytes; ++b) {
            b = SkipZeroWords(row, b, bytes);
            if (b == bytes)
                break;
            const BYTE fresh = static_cast<BYTE>(row[b] & ~into[b] & (b + 1 == bytes ? lastByte : 0xFF));
            if (fresh != 0) {
                into[b] |= fresh;
                added += SetBits(fresh);
            }
        }
    }
    return added;
}

bool AllBlocksSet(const BYTE *map, const WalkGeometry &g, const RECT &r)
{
    const UINT32 first = static_cast<UINT32>(r.left) >> 3, last = static_cast<UINT32>(r.right - 1) >> 3;
    for (UINT32 row = static_cast<UINT32>(r.top) >> 3; row <= static_cast<UINT32>(r.bottom - 1) >> 3; ++row)
        if (!AllBitsSet(map + row * g.pitch, first, last))
            return false;
    return true;
}

namespace {

// Where the run of rising left edges that starts at start ends.
unsigned RunEnd(const RECT *pieces, unsigned count, unsigned start)
{
    unsigned end = start + 1;
    while (end < count && pieces[end].left >= pieces[end - 1].left)
        ++end;
    return end;
}

// Two runs into one; on equal left edges the first run's piece comes first.
void MergeRuns(const RECT *a, const RECT *aEnd, const RECT *b, const RECT *bEnd, RECT *to)
{
    while (a != aEnd && b != bEnd)
        *to++ = b->left < a->left ? *b++ : *a++;
    while (a != aEnd)
        *to++ = *a++;
    while (b != bEnd)
        *to++ = *b++;
}

} // namespace

// A band holds a few block rows, so a few passes of pairwise merges order
// it, where a sort of all its pieces costs a comparison tree of each. Each
// pass counts the runs it leaves, so that none is scanned to learn whether
// another is needed, and the result stays where the last pass put it.
const RECT *OrderByLeft(RECT *pieces, unsigned count, RECT *spare)
{
    unsigned runs = 0;
    for (unsigned start = 0; start < count; start = RunEnd(pieces, count, start))
        ++runs;
    RECT *from = pieces, *to = spare;
    for (; runs > 1; std::swap(from, to)) {
        runs = 0;
        for (unsigned start = 0; start < count;) {
            const unsigned middle = RunEnd(from, count, start);
            const unsigned end = middle < count ? RunEnd(from, count, middle) : count;
            MergeRuns(from + start, from + middle, from + middle, from + end, to + start);
            runs += start == 0 || to[start].left < to[start - 1].left;
            start = end;
        }
    }
    return from;
}

// One copy of the bound of two costs a call and its pixels; two copies cost
// two calls and their own pixels: the next piece joins while the pixels the
// bound adds cost less than the call it saves.
// The bound grows in registers: written through the reference, which may
// alias the pieces, it would be stored and loaded again for every piece.
unsigned NextCopyGroup(const RECT *pieces, unsigned count, unsigned first, RECT &bound, LONG &covered)
{
    RECT grown = pieces[first];
    LONG grownArea = Area(grown), piecesArea = grownArea;
    unsigned next = first + 1;
    for (; next < count; ++next) {
        const RECT joined = Bound(grown, pieces[next]);
        const LONG joinedArea = Area(joined), pieceArea = Area(pieces[next]);
        if (joinedArea - grownArea - pieceArea > PIXELS_A_CALL_COSTS)
            break;
        grown = joined;
        grownArea = joinedArea;
        piecesArea += pieceArea;
    }
    bound = grown;
    covered = piecesArea;
    return next;
}
