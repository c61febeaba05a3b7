// Finding moves at a cost bounded by the changed region: keys (hashes of
// eight-pixel runs) of the previous image at every 16th or 32nd column of
// changed lines go into a table, each at the top of its run down the column; lines
// of the new image are hashed at every column with a rolling hash and
// looked up, the coarse lines first, until a budget of hits is spent. A
// large region is read at fewer lines (see LineSteps). A hit votes for the
// offset between the two runs' tops; the offsets with the most votes are
// grown from their hits into the largest rectangle whose pixels are equal,
// and only that is reported. Runs of one colour or with one smooth step (a
// plain face, a gradient), and keys found at many places, make no votes:
// they would match almost anywhere. A grown rectangle stays inside the
// changed region's bounds and loses border lines that did not change where
// they are or where they came from (a plain background beside a moved
// window matches at any offset, but nothing moved there). The tables live
// from frame to frame, so that a frame allocates nothing. Further stages
// look when the keys found nothing large: a strip down the middle of the
// bounds for scrolls; then, when most of the changed area is as it was in
// place (a window redrawn, or dragged a few pixels), a look a few pixels
// around the sampled lines that differ; else probes (below) for what moved
// anywhere.
#include "moves.h"

#include <string.h>

#include <algorithm>

#include "byte_compare.h"
#include "frame_pool.h"
#include "region.h"

namespace vorlix::engine {

namespace {

const LONG KEY = 8;           // pixels hashed into a key
// Lines between keyed lines of the previous image and between hashed lines
// of the new one, prime to each other: for any vertical offset some pair
// of lines table * target apart meets, and a key repeated down a column
// (most are, in windows and text) meets far more often. A region of up to
// DENSE_AREA pixels is cheap at every line and every eighth, keyed at every
// 16th column; a larger one is read at every third and every sixteenth and
// keyed at every 32nd column, so that its cost stays well below one pass
// over it: its keyed lines' misses are most of the keys' cost, and what
// moved in it has keys enough.
struct LineSteps {
    LONG table, target, columns;
};
const LineSteps DENSE = {1, 8, 16}, SPARSE = {3, 16, 32};
const LONGLONG DENSE_AREA = 65536;
const unsigned MIN_VOTES = 2;
const size_t MAX_CANDIDATES = 12;
const size_t SEEDS = 8;       // hits kept per offset to grow from, on lines apart
const LONG SEED_SPACING = 8;  // lines between two seeds of an offset
const size_t MAX_MOVES = 16;
const size_t MAX_MATCHES = 4; // places of one key: more, and it is no key
const LONG MAX_RUN = 64;      // lines a key may repeat down a column
const size_t VOTE_SLOTS = 8192;
const size_t HIT_BUDGET = 1024; // hits after which no further line is looked up
const LONG MIN_WIDTH = 16, MIN_HEIGHT = 4, MIN_AREA = 512;
const uint32_t MULTIPLIER = 0x9E3779B1u;

// Equal bytes. Most calls compare a pixel, a key or a sampled block's line,
// and most unequal runs differ in their first bytes: the first INLINE_BYTES
// go a word at a time here, where a call costs more than they do; only
// the rest of a long run goes to the kernel.
const size_t INLINE_BYTES = 64;

bool SameBytes(const BYTE *a, const BYTE *b, size_t count)
{
    size_t i = 0;
    for (; i + 4 <= count && i < INLINE_BYTES; i += 4) {
        uint32_t x, y;
        memcpy(&x, a + i, 4);
        memcpy(&y, b + i, 4);
        if (x != y)
            return false;
    }
    if (i + 4 <= count)
        return EqualPrefix(a + i, b + i, count - i) == count - i;
    for (; i < count; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// A pixel as one word; a 32-bit one in one load, since every hash reads
// pixels one by one.
inline uint32_t PixelValue(const BYTE *pixel, LONG bytes)
{
    if (bytes == 4) {
        uint32_t value;
        memcpy(&value, pixel, 4);
        return value;
    }
    return pixel[0] | (pixel[1] << 8) | (pixel[2] << 16);
}

uint32_t Power(uint32_t base, unsigned exponent)
{
    uint32_t result = 1;
    while (exponent-- > 0)
        result *= base;
    return result;
}

// Open addressing, one slot a key with up to MAX_MATCHES places. A key
// found at more places than that (a window's edge beside a plain
// background on every line, a common pattern of text) says nothing about
// where anything moved and answers no lookup. The storage is kept from
// frame to frame: a slot is in use only when stamped with this frame's
// epoch, so nothing is cleared or allocated per frame.
class KeyTable {
public:
    void Reset(size_t keys)
    {
        size_t slots = 1024;
        while (slots < 2 * keys)
            slots *= 2;
        if (slots > stamps_.size()) {
            mask_ = slots - 1;
            hashes_.resize(slots);
            first_.resize(slots);
            counts_.resize(slots);
            stamps_.assign(slots, 0);
            epoch_ = 0;
        }
        if (++epoch_ == 0) {
            std::fill(stamps_.begin(), stamps_.end(), 0);
            epoch_ = 1;
        }
        places_.clear();
    }
    void Insert(uint32_t hash, Point place)
    {
        size_t at = Slot(hash);
        if (stamps_[at] != epoch_) {
            stamps_[at] = epoch_;
            hashes_[at] = hash;
            first_[at] = static_cast<uint32_t>(places_.size());
            counts_[at] = 0;
            places_.resize(places_.size() + MAX_MATCHES);
        }
        if (counts_[at] < MAX_MATCHES)
            places_[first_[at] + counts_[at]] = place;
        if (counts_[at] <= MAX_MATCHES)
            ++counts_[at];
    }
    template <typename Found> void Find(uint32_t hash, Found found) const
    {
        size_t at = Slot(hash);
        if (stamps_[at] != epoch_ || counts_[at] > MAX_MATCHES)
            return;
        for (size_t i = 0; i < counts_[at]; ++i)
            found(places_[first_[at] + i]);
    }

private:
    // The key's slot, or the free one where it would go. The key's low
    // bits come from the pixels' low bytes only (blue, in BGRX): mixed
    // first, or keys that differ in red alone would share one long chain.
    size_t Slot(uint32_t hash) const
    {
        uint32_t mixed = (hash ^ (hash >> 16)) * 0x85EBCA6Bu;
        size_t at = (mixed ^ (mixed >> 13)) & mask_;
        while (stamps_[at] == epoch_ && hashes_[at] != hash)
            at = (at + 1) & mask_;
        return at;
    }
    size_t mask_ = 0;
    uint32_t epoch_ = 0;
    std::vector<uint32_t> hashes_, first_, stamps_;
    std::vector<BYTE> counts_;
    std::vector<Point> places_;
};

struct Candidate {
    Point offset; // destination less source
    unsigned votes = 0;
    Point seeds[SEEDS];
    size_t seedCount = 0;
};

// Offsets and their votes. A busy background votes for many offsets once
// each; once the table is three quarters full, new offsets are not taken,
// so that probes stay short. Kept from frame to frame as the key table is.
class Votes {
public:
    Votes() : slots_(VOTE_SLOTS) {}
    void Reset()
    {
        if (++epoch_ == 0) {
            for (Slot &slot : slots_)
                slot.epoch = 0;
            epoch_ = 1;
        }
        candidates_.clear();
    }
    void Add(Point offset, Point seed)
    {
        // Hits come in runs of one offset (what moved, along a line): its
        // candidate is the last one voted for.
        if (last_ < candidates_.size() && candidates_[last_].offset.x == offset.x &&
            candidates_[last_].offset.y == offset.y) {
            Vote(candidates_[last_], seed);
            return;
        }
        uint32_t hash = (static_cast<uint32_t>(offset.x) * 0x85EBCA6Bu) ^ (static_cast<uint32_t>(offset.y) * 0xC2B2AE35u);
        for (size_t probe = 0; probe < slots_.size(); ++probe) {
            Slot &slot = slots_[(hash + probe) & (slots_.size() - 1)];
            if (slot.epoch != epoch_) {
                if (candidates_.size() >= VOTE_SLOTS / 4 * 3)
                    return;
                slot.epoch = epoch_;
                slot.offset = offset;
                slot.candidate = static_cast<uint32_t>(candidates_.size());
                candidates_.push_back(Candidate());
                candidates_.back().offset = offset;
            } else if (slot.offset.x != offset.x || slot.offset.y != offset.y) {
                continue;
            }
            last_ = slot.candidate;
            Vote(candidates_[slot.candidate], seed);
            return;
        }
    }
    // The offsets with enough votes, most first.
    void Best(std::vector<Candidate> &best) const
    {
        best.clear();
        for (const Candidate &candidate : candidates_)
            if (candidate.votes >= MIN_VOTES)
                best.push_back(candidate);
        std::sort(best.begin(), best.end(), [](const Candidate &a, const Candidate &b) { return a.votes > b.votes; });
        if (best.size() > MAX_CANDIDATES)
            best.resize(MAX_CANDIDATES);
    }

private:
    struct Slot {
        Point offset;
        uint32_t candidate = 0;
        uint32_t epoch = 0;
    };
    static void Vote(Candidate &candidate, Point seed)
    {
        ++candidate.votes;
        // Seeds on lines apart: the first hits of an offset may all be a
        // chance match in the background next to what really moved.
        bool apart = true;
        for (size_t i = 0; i < candidate.seedCount && apart; ++i)
            apart = seed.y - candidate.seeds[i].y >= SEED_SPACING || candidate.seeds[i].y - seed.y >= SEED_SPACING;
        if (candidate.seedCount < SEEDS && apart)
            candidate.seeds[candidate.seedCount++] = seed;
    }
    std::vector<Slot> slots_;
    std::vector<Candidate> candidates_;
    size_t last_ = 0; // the candidate last voted for, if still one
    uint32_t epoch_ = 0;
};

// The changed lines of the image as horizontal spans: the block runs' lines.
struct Span {
    LONG y, left, right;
};

void ChangedSpans(const std::vector<BlockRun> &runs, Size size, LONG lineStep, std::vector<Span> &spans)
{
    spans.clear();
    for (const BlockRun &run : runs) {
        LONG left = static_cast<LONG>(run.first) * BLOCK_SIZE;
        LONG right = std::min<LONG>(static_cast<LONG>(run.end) * BLOCK_SIZE, size.width);
        LONG top = static_cast<LONG>(run.row) * BLOCK_SIZE, bottom = std::min<LONG>(top + BLOCK_SIZE, size.height);
        for (LONG y = top; y < bottom; ++y)
            if (y % lineStep == 0 && right - left >= KEY)
                spans.push_back(Span{y, left, right});
    }
}

// Two colours a smooth gradient's step apart: no channel differs by more than 4.
bool Close(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (difference > 4 || difference < -4)
            return false;
    }
    return true;
}

// One colour along the run, or one smooth step: a plain face or a
// gradient, which match at many offsets and would only make noise.
bool Plain(const BYTE *run, LONG bytes)
{
    int steps = 0;
    bool smooth = true;
    for (LONG i = 1; i < KEY && steps < 2; ++i) {
        uint32_t left = PixelValue(run + (i - 1) * bytes, bytes), right = PixelValue(run + i * bytes, bytes);
        if (left != right) {
            ++steps;
            smooth = Close(left, right);
        }
    }
    return steps == 0 || (steps == 1 && smooth);
}

// 3 for every 32nd line, 2 for every 16th, 1 for every 8th, else 0.
int Coarseness(LONG y)
{
    return y % 32 == 0 ? 3 : y % 16 == 0 ? 2 : y % 8 == 0 ? 1 : 0;
}

// Lines of one coarseness in an order that halves the gaps between those
// taken (the bits of y / 32 reversed): a budget spent before the last line
// has looked all over the area, not only at its top.
uint32_t Spread(LONG y)
{
    uint32_t band = static_cast<uint32_t>(y) >> 5, reversed = 0;
    for (int bit = 0; bit < 16; ++bit, band >>= 1)
        reversed = (reversed << 1) | (band & 1);
    return reversed;
}

uint32_t KeyOf(const BYTE *run, LONG bytes)
{
    uint32_t hash = 0;
    for (LONG i = 0; i < KEY; ++i)
        hash = hash * MULTIPLIER + PixelValue(run + i * bytes, bytes);
    return hash;
}

// The top line of the vertical run of lines that show the key at (x, y)
// as it is; -1 when the run goes on for more than limit lines above. The
// table holds only the tops, and a hit votes for the offset of its run's
// top: a key repeated down a column (a window's edge, a bar's end) then
// votes once, for where its run moved, and not for every line of the run.
LONG RunTop(const PixelView &image, LONG x, LONG y, LONG limit)
{
    const size_t length = static_cast<size_t>(KEY) * image.bytes;
    const BYTE *key = image.At(x, y);
    for (LONG top = y; top > 0; --top) {
        if (y - top == limit)
            return -1;
        if (!SameBytes(image.At(x, top - 1), key, length))
            return top;
    }
    return 0;
}

// Compares the new image with the previous one at an offset.
class Matcher {
public:
    Matcher(const PixelView &previous, const PixelView &current, Point offset, const Rect &bounds)
        : previous_(previous), current_(current), offset_(offset), bounds_(bounds)
    {
    }
    // Destination lines and columns inside the bounds whose sources lie
    // inside the image.
    bool LineInside(LONG y) const
    {
        return y >= bounds_.top && y < bounds_.bottom && y - offset_.y >= 0 && y - offset_.y < previous_.size.height;
    }
    LONG MinX() const { return std::max<LONG>(bounds_.left, offset_.x); }
    LONG MaxX() const { return std::min<LONG>(bounds_.right, previous_.size.width + offset_.x); }
    bool Equal(LONG y, LONG left, LONG right) const
    {
        return SameBytes(current_.At(left, y), Source(left, y), static_cast<size_t>(right - left) * current_.bytes);
    }
    // A line of the rectangle is one colour and shows the same in both
    // images where it is, or where it came from: plain background that
    // nothing moved through.
    bool RowStill(const Rect &rect, LONG y) const
    {
        return RowPlainAndSame(rect.left, rect.right, y) ||
               RowPlainAndSame(rect.left - offset_.x, rect.right - offset_.x, y - offset_.y);
    }
    bool ColumnStill(const Rect &rect, LONG x) const
    {
        return ColumnPlainAndSame(x, rect.top, rect.bottom) ||
               ColumnPlainAndSame(x - offset_.x, rect.top - offset_.y, rect.bottom - offset_.y);
    }
    // The widest equal run of line y within [low, high) holding [left, right); false if none holds it.
    bool Run(LONG y, LONG left, LONG right, LONG low, LONG high, LONG &first, LONG &end) const
    {
        if (!LineInside(y) || left < low || right > high || !Equal(y, left, right))
            return false;
        const LONG bytes = current_.bytes;
        first = left - static_cast<LONG>(EqualSuffix(current_.At(low, y), Source(low, y),
                                                     static_cast<size_t>(left - low) * bytes) /
                                         bytes);
        end = right + static_cast<LONG>(EqualPrefix(current_.At(right, y), Source(right, y),
                                                    static_cast<size_t>(high - right) * bytes) /
                                        bytes);
        return true;
    }

private:
    // Where the pixel at (x, y) of the new image came from.
    const BYTE *Source(LONG x, LONG y) const { return previous_.At(x - offset_.x, y - offset_.y); }
    // A line is one colour when it equals itself a pixel further on.
    bool RowPlainAndSame(LONG left, LONG right, LONG y) const
    {
        const BYTE *line = current_.At(left, y);
        const size_t length = static_cast<size_t>(right - left) * current_.bytes;
        return SameBytes(line, previous_.At(left, y), length) &&
               SameBytes(line, line + current_.bytes, length - current_.bytes);
    }
    bool ColumnPlainAndSame(LONG x, LONG top, LONG bottom) const
    {
        const BYTE *first = current_.At(x, top);
        for (LONG y = top; y < bottom; ++y)
            if (!SameBytes(current_.At(x, y), first, current_.bytes) ||
                !SameBytes(current_.At(x, y), previous_.At(x, y), current_.bytes))
                return false;
        return true;
    }

    const PixelView &previous_, &current_;
    Point offset_;
    Rect bounds_;
};

LONGLONG Area(const Rect &rect)
{
    return static_cast<LONGLONG>(rect.Width()) * rect.Height();
}

bool Overlap(const Rect &a, const Rect &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The largest rectangle of equal pixels grown from a hit: the hit's line
// run, then line by line up or down, whichever keeps it wider, each line
// holding the middle of the first: a hit at a window's edge also holds a
// little background, which matches on some lines only.
Rect Grow(const Matcher &matcher, Point seed)
{
    LONG first, end;
    if (!matcher.Run(seed.y, seed.x, seed.x + KEY, matcher.MinX(), matcher.MaxX(), first, end) ||
        end - first < MIN_WIDTH)
        return Rect(); // a chance match of a few pixels
    Rect best{first, seed.y, end, seed.y + 1};
    LONG left = first, right = end, top = seed.y, bottom = seed.y + 1;
    LONG anchor = (first + end) / 2 - KEY / 2;
    bool upOpen = true, downOpen = true;
    // The line of the side not taken keeps its run: the run holding the
    // anchor within a narrower span is the old one cut to it, so it is not
    // compared again.
    bool upKnown = false, downKnown = false;
    LONG upFirst = 0, upEnd = 0, downFirst = 0, downEnd = 0;
    while (upOpen || downOpen) {
        // A line narrower than a move may be ends the growth that way.
        if (upOpen && !upKnown)
            upOpen = matcher.Run(top - 1, anchor, anchor + KEY, left, right, upFirst, upEnd);
        if (downOpen && !downKnown)
            downOpen = matcher.Run(bottom, anchor, anchor + KEY, left, right, downFirst, downEnd);
        upFirst = std::max(upFirst, left), upEnd = std::min(upEnd, right);
        downFirst = std::max(downFirst, left), downEnd = std::min(downEnd, right);
        upOpen = upOpen && upEnd - upFirst >= MIN_WIDTH;
        downOpen = downOpen && downEnd - downFirst >= MIN_WIDTH;
        if (!upOpen && !downOpen)
            break;
        bool up = upOpen && (!downOpen || upEnd - upFirst >= downEnd - downFirst);
        if (up) {
            --top;
            left = upFirst;
            right = upEnd;
        } else {
            ++bottom;
            left = downFirst;
            right = downEnd;
        }
        upKnown = !up;
        downKnown = up;
        Rect grown{left, top, right, bottom};
        if (Area(grown) > Area(best))
            best = grown;
    }
    return best;
}

void Trim(const Matcher &matcher, Rect &rect)
{
    bool trimmed = true;
    while (trimmed && !rect.Empty()) {
        trimmed = false;
        if (matcher.RowStill(rect, rect.top))
            ++rect.top, trimmed = true;
        if (!rect.Empty() && matcher.RowStill(rect, rect.bottom - 1))
            --rect.bottom, trimmed = true;
        if (!rect.Empty() && matcher.ColumnStill(rect, rect.left))
            ++rect.left, trimmed = true;
        if (!rect.Empty() && matcher.ColumnStill(rect, rect.right - 1))
            --rect.right, trimmed = true;
    }
}

LONGLONG ChangedArea(const std::vector<BlockRun> &runs)
{
    LONGLONG blocks = 0;
    for (const BlockRun &run : runs)
        blocks += run.end - run.first;
    return blocks * BLOCK_SIZE * BLOCK_SIZE;
}

Rect ChangedBounds(const std::vector<BlockRun> &runs, Size size)
{
    Rect bounds{size.width, size.height, 0, 0};
    for (const BlockRun &run : runs) {
        bounds.left = std::min<LONG>(bounds.left, static_cast<LONG>(run.first) * BLOCK_SIZE);
        bounds.right = std::max<LONG>(bounds.right, static_cast<LONG>(run.end) * BLOCK_SIZE);
        bounds.top = std::min<LONG>(bounds.top, static_cast<LONG>(run.row) * BLOCK_SIZE);
        bounds.bottom = std::max<LONG>(bounds.bottom, static_cast<LONG>(run.row + 1) * BLOCK_SIZE);
    }
    bounds.right = std::min(bounds.right, size.width);
    bounds.bottom = std::min(bounds.bottom, size.height);
    return bounds;
}

bool Inside(const std::vector<Rect> &rects, Point point)
{
    for (const Rect &rect : rects)
        if (rect.Contains(point.x, point.y))
            return true;
    return false;
}

// Grown rectangles of equal pixels and their offsets.
struct Grown {
    Rect destination;
    Point offset;
};

// Probes, for a large changed area the keys miss (a window whose key lines
// were redrawn, or whose pattern repeats so that its keys are common):
// distinctive 16 x 16 changed blocks ("probes") are looked for in the
// previous image by a rolling hash over every fourth line of the changed
// area's bounds, where moved content came from. Every line of a probe that
// is not one colour is a key, so a source block meets the scanned lines at
// four of its lines whatever the offset. Each place whose hash agrees is
// compared in full, a match votes for its offset, and the offsets with most
// votes are grown into the largest rectangle of equal pixels. The cost is a
// quarter pass over the bounds and a bounded number of block compares,
// whatever the distance.
const LONG PROBE = 16;
const LONG PROBE_SCAN_STEP = 4; // lines between scanned lines; divides PROBE
const size_t MAX_PROBES = 32;
// Block compares for one probe: text meets a probe's lines at many
// places, and past these the probe has spent more than its say.
const unsigned MAX_CHECKS = 512;
const size_t MAX_OFFSETS_GROWN = 16; // the offsets with most votes
const size_t PROBE_SLOTS = 2048;    // a power of two, four times the keys of MAX_PROBES
const uint32_t PROBE_BASE = 0x01000193u; // odd, so no pixel's weight vanishes
const LONGLONG PROBE_MIN_AREA = 64 * 32;
// Blocks of one offset grown into less than PROBE_MIN_AREA after which the
// offset's other blocks are not grown: every block of what really moved
// grows into all of it, while a pattern of equal marks (text) matches at
// its periods block by block, each growing no further, hundreds a frame.
const unsigned MAX_SMALL_GROWTHS = 4;

uint32_t ProbeHash(const BYTE *line, LONG bytes)
{
    uint32_t hash = 0;
    for (LONG i = 0; i < PROBE; ++i)
        hash = hash * PROBE_BASE + PixelValue(line + i * bytes, bytes);
    return hash;
}

size_t ProbeSlot(uint32_t hash)
{
    return (hash * 0x9E3779B1u) >> 21; // the top 11 bits: PROBE_SLOTS slots
}

Rect Shifted(const Rect &rect, Point offset)
{
    return Rect{rect.left + offset.x, rect.top + offset.y, rect.right + offset.x, rect.bottom + offset.y};
}

bool Holds(const Rect &outer, const Rect &inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// One pixel, the most frequent compare of all: as one word, not byte by byte.
inline bool SamePixelAt(const BYTE *p, const BYTE *q, LONG bytes)
{
    if (bytes == 4) {
        uint32_t x, y;
        memcpy(&x, p, 4);
        memcpy(&y, q, 4);
        return x == y;
    }
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

bool BlockChanged(const PixelView &previous, const PixelView &current, const Rect &block)
{
    const size_t length = static_cast<size_t>(block.Width()) * current.bytes;
    for (LONG y = block.top; y < block.bottom; ++y)
        if (!SameBytes(current.At(block.left, y), previous.At(block.left, y), length))
            return true;
    return false;
}

// A block worth looking for: it changed, so it may be part of what moved,
// and it varies both across and down, so that no offset along a line or a
// stripe matches it by chance. Its keys are the lines with at least half
// as many changes across as its busiest line (bit i: line i); none when the
// block is not worth it. A line with one edge only would match all along a
// window's border and spend the probe's compares.
uint32_t DistinctiveLines(const PixelView &previous, const PixelView &current, const Rect &block)
{
    if (!BlockChanged(previous, current, block))
        return 0;
    const size_t length = static_cast<size_t>(block.Width()) * current.bytes;
    bool down = false;
    LONG across[PROBE] = {}, most = 0;
    for (LONG y = block.top; y < block.bottom; ++y) {
        const BYTE *line = current.At(block.left, y);
        for (LONG x = 1; x < block.Width(); ++x)
            across[y - block.top] += !SamePixelAt(line + x * current.bytes, line + (x - 1) * current.bytes, current.bytes);
        most = std::max(most, across[y - block.top]);
        down = down || (y + 1 < block.bottom && !SameBytes(line, current.At(block.left, y + 1), length));
    }
    uint32_t lines = 0;
    for (LONG i = 0; i < PROBE && down && most > 0; ++i)
        if (2 * across[i] >= most)
            lines |= 1u << i;
    return lines;
}

class ProbeSearch {
public:
    // The largest rectangle within limit whose pixels equal the previous image's at one offset;
    // false when none reaches PROBE_MIN_AREA.
    bool Find(const PixelView &previous, const PixelView &current, const std::vector<Span> &lines, const Rect &limit,
              Grown &found)
    {
        previous_ = &previous;
        current_ = &current;
        if (current.size.width < PROBE || !ChooseProbes(limit))
            return false;
        IndexProbes();
        hits_.clear();
        for (const Span &span : lines)
            Scan(span);
        found = Grown{};
        return Best(limit, found);
    }

private:
    struct Probe {
        Rect block;
        uint32_t lines = 0; // the lines that are keys (bit i: line i)
        unsigned checks = 0;
        Point matched{0, 0}; // the offset last found, looked for once
    };
    struct Key {
        uint32_t hash;
        uint32_t probe;
        LONG line; // of the probe's block
    };
    struct Hit {
        Point offset;
        size_t probe;
    };

    // Blocks from all over the area: some lie where the moved content was
    // (new pixels now) and match nothing. The places are visited in an
    // order that spreads over the area from the first (a stride prime to
    // their count, near its golden section), and the choice stops at
    // MAX_PROBES: a large area costs no more to choose from than a small one.
    bool ChooseProbes(const Rect &limit)
    {
        probes_.clear();
        const LONG bottom = std::min(limit.bottom, current_->size.height);
        const LONG right = std::min(limit.right, current_->size.width);
        const LONG step = 2 * PROBE;
        if (bottom - limit.top < PROBE || right - limit.left < PROBE)
            return false;
        const size_t columns = static_cast<size_t>((right - limit.left - PROBE) / step + 1);
        const size_t places = columns * static_cast<size_t>((bottom - limit.top - PROBE) / step + 1);
        size_t stride = std::max<size_t>(1, places * 5 / 8);
        while (Divisor(places, stride) != 1)
            ++stride;
        for (size_t k = 0, at = 0; k < places && probes_.size() < MAX_PROBES; ++k, at = (at + stride) % places) {
            const LONG x = limit.left + static_cast<LONG>(at % columns) * step;
            const LONG y = limit.top + static_cast<LONG>(at / columns) * step;
            Probe probe;
            probe.block = Rect{x, y, x + PROBE, y + PROBE};
            probe.lines = DistinctiveLines(*previous_, *current_, probe.block);
            if (MeetsEveryScanPhase(probe.lines))
                probes_.push_back(probe);
        }
        return !probes_.empty();
    }

    // Whether the scan meets one of the key lines at any offset: the scanned
    // lines meet a source block at the lines of one phase (line modulo the
    // scan step), which the offset chooses. A block whose keys are the
    // first lines of a bar only would be found at some offsets and missed
    // at others, the bar's period among them.
    static bool MeetsEveryScanPhase(uint32_t lines)
    {
        uint32_t phases = 0;
        for (LONG i = 0; i < PROBE; ++i)
            if (lines & (1u << i))
                phases |= 1u << (i % PROBE_SCAN_STEP);
        return phases == (1u << PROBE_SCAN_STEP) - 1;
    }

    static size_t Divisor(size_t a, size_t b)
    {
        while (b != 0) {
            const size_t rest = a % b;
            a = b;
            b = rest;
        }
        return a;
    }

    // A line equal to the one a scan step above it in the block finds no
    // place that one does not: wherever the scan meets it, the scan met
    // that one a line step before, at the same offset. Keyed too, it only
    // doubles the compares in text and other patterns of equal lines.
    bool RepeatsScannedLine(const Rect &block, LONG line) const
    {
        return line >= PROBE_SCAN_STEP &&
               SameBytes(current_->At(block.left, block.top + line),
                         current_->At(block.left, block.top + line - PROBE_SCAN_STEP),
                         static_cast<size_t>(PROBE) * current_->bytes);
    }

    void IndexProbes()
    {
        keys_.clear();
        for (size_t i = 0; i < probes_.size(); ++i)
            for (LONG line = 0; line < PROBE; ++line)
                if ((probes_[i].lines & (1u << line)) && !RepeatsScannedLine(probes_[i].block, line)) {
                    const Rect &block = probes_[i].block;
                    uint32_t hash = ProbeHash(current_->At(block.left, block.top + line), current_->bytes);
                    keys_.push_back(Key{hash, static_cast<uint32_t>(i), line});
                }
        index_.assign(PROBE_SLOTS, -1);
        for (size_t i = 0; i < keys_.size(); ++i) {
            size_t slot = ProbeSlot(keys_[i].hash);
            while (index_[slot] >= 0)
                slot = (slot + 1) % PROBE_SLOTS;
            index_[slot] = static_cast<int>(i);
        }
    }

    // Every run start of a line of the previous image, the hash rolled
    // along it.
    void Scan(const Span &span)
    {
        const LONG bytes = previous_->bytes;
        const LONG lastStart = std::min(span.right, previous_->size.width - PROBE + 1);
        if (span.left >= lastStart)
            return;
        const BYTE *line = previous_->At(0, span.y);
        const uint32_t outgoing = Power(PROBE_BASE, PROBE - 1);
        uint32_t hash = ProbeHash(line + span.left * bytes, bytes);
        for (LONG x = span.left;;) {
            if (index_[ProbeSlot(hash)] >= 0)
                Look(hash, x, span.y);
            if (++x >= lastStart)
                break;
            hash = (hash - PixelValue(line + (x - 1) * bytes, bytes) * outgoing) * PROBE_BASE +
                   PixelValue(line + (x + PROBE - 1) * bytes, bytes);
        }
    }

    // A run of the previous image at (x, y) whose hash is key: each probe
    // keyed so is compared there and votes when it matches.
    void Look(uint32_t key, LONG x, LONG y)
    {
        for (size_t slot = ProbeSlot(key); index_[slot] >= 0; slot = (slot + 1) % PROBE_SLOTS) {
            const Key &k = keys_[index_[slot]];
            Probe &probe = probes_[k.probe];
            if (k.hash != key || probe.checks >= MAX_CHECKS)
                continue;
            Point offset{probe.block.left - x, probe.block.top - (y - k.line)};
            // Another of its lines met the same place.
            if ((offset.x == 0 && offset.y == 0) || (offset.x == probe.matched.x && offset.y == probe.matched.y))
                continue;
            ++probe.checks;
            if (Matches(probe.block, offset)) {
                probe.matched = offset;
                hits_.push_back(Hit{offset, k.probe});
            }
        }
    }

    bool Matches(const Rect &rect, Point offset) const
    {
        const Rect source = Shifted(rect, Point{-offset.x, -offset.y});
        const Rect image{0, 0, current_->size.width, current_->size.height};
        if (rect.Empty() || !Holds(image, source) || !Holds(image, rect))
            return false;
        const size_t length = static_cast<size_t>(rect.Width()) * current_->bytes;
        for (LONG y = rect.top; y < rect.bottom; ++y)
            if (!SameBytes(current_->At(rect.left, y), previous_->At(source.left, y - offset.y), length))
                return false;
        return true;
    }

    // The widest run of columns left of (step -1) or right of (step 1) r
    // that matches at the offset on every line of r, up to edge.
    LONG Columns(const Rect &r, LONG edge, LONG step, Point offset) const
    {
        LONG reach = step < 0 ? r.left - edge : edge - r.right;
        const LONG bytes = current_->bytes, stride = step * bytes;
        for (LONG y = r.top; y < r.bottom && reach > 0; ++y) {
            LONG x = step < 0 ? r.left - 1 : r.right, n = 0;
            const BYTE *now = current_->At(x, y), *before = previous_->At(x - offset.x, y - offset.y);
            while (n < reach && SamePixelAt(now, before, bytes))
                ++n, now += stride, before += stride;
            reach = n;
        }
        return reach;
    }

    // The largest rectangle around r, within limit, that matches at the
    // offset: whole lines up and down, then columns left and right, until
    // none grows.
    Rect Grow(Rect r, const Rect &limit, Point offset) const
    {
        const Rect shifted = Shifted(Rect{0, 0, previous_->size.width, previous_->size.height}, offset);
        const Rect bound{std::max(limit.left, shifted.left), std::max(limit.top, shifted.top),
                         std::min(limit.right, shifted.right), std::min(limit.bottom, shifted.bottom)};
        for (bool grown = true; grown;) {
            const Rect before = r;
            while (r.top > bound.top && Matches(Rect{r.left, r.top - 1, r.right, r.top}, offset))
                --r.top;
            while (r.bottom < bound.bottom && Matches(Rect{r.left, r.bottom, r.right, r.bottom + 1}, offset))
                ++r.bottom;
            r.left -= Columns(r, bound.left, -1, offset);
            r.right += Columns(r, bound.right, 1, offset);
            grown = r.left != before.left || r.top != before.top || r.right != before.right || r.bottom != before.bottom;
        }
        return r;
    }

    // The offsets with most votes, each grown from the blocks that voted for
    // it: the largest rectangle wins, since a repeating pattern can match at
    // a wrong offset too, over less of the area.
    bool Best(const Rect &limit, Grown &best)
    {
        std::sort(hits_.begin(), hits_.end(), [](const Hit &a, const Hit &b) {
            return a.offset.y != b.offset.y ? a.offset.y < b.offset.y : a.offset.x < b.offset.x;
        });
        shifts_.clear();
        for (size_t i = 0; i < hits_.size(); ++i)
            if (i == 0 || hits_[i].offset.x != hits_[i - 1].offset.x || hits_[i].offset.y != hits_[i - 1].offset.y)
                shifts_.push_back(Shift{i, 1});
            else
                ++shifts_.back().count;
        std::stable_sort(shifts_.begin(), shifts_.end(), [](const Shift &a, const Shift &b) { return a.count > b.count; });
        if (shifts_.size() > MAX_OFFSETS_GROWN)
            shifts_.resize(MAX_OFFSETS_GROWN);
        for (const Shift &shift : shifts_) {
            unsigned small = 0;
            for (size_t i = shift.first; i < shift.first + shift.count && small < MAX_SMALL_GROWTHS; ++i) {
                const Hit &hit = hits_[i];
                const Rect &block = probes_[hit.probe].block;
                if (best.offset.x == hit.offset.x && best.offset.y == hit.offset.y && Holds(best.destination, block))
                    continue;
                const Rect grown = Grow(block, limit, hit.offset);
                small += Area(grown) < PROBE_MIN_AREA;
                if (Area(grown) > Area(best.destination))
                    best = Grown{grown, hit.offset};
            }
        }
        return Area(best.destination) >= PROBE_MIN_AREA;
    }

    struct Shift {
        size_t first, count;
    };
    const PixelView *previous_ = nullptr, *current_ = nullptr;
    std::vector<Probe> probes_;
    std::vector<Key> keys_;
    std::vector<int> index_; // open addressing by hash: key numbers, -1 empty
    std::vector<Hit> hits_;
    std::vector<Shift> shifts_;
};

} // namespace

// Scrolls: content moved straight up or down inside a frame that stayed
// (a page scrolled in a redrawn window), which the keys miss in text, found
// at the cost of one strip of the bounds: the middle SCROLL_STRIP pixels of
// each line are hashed in both images, each line of the new image that
// starts a run of equal lines and is not one colour is looked up among the
// previous image's, and the vertical offset most lines agree on is grown as
// a key's offset is. The new image's strip is kept, named by the image's
// version, for the next frame, in which that image is the previous one and
// its lines have mostly left the caches.
const LONG SCROLL_STRIP = 64;
const LONG STRIP_ALIGN = 16; // pixels: 64 bytes of a 32-bit image
const unsigned MIN_SCROLL_VOTES = 3;
const size_t MAX_LINE_PLACES = 4; // places of one line: more, and it says nothing

class ScrollSearch {
public:
    // The offset (0, dy) most lines agree on and two lines of the new image
    // that voted for it, far apart; false when fewer than MIN_SCROLL_VOTES agree.
    bool Find(const PixelView &previous, const PixelView &current, const Rect &bounds, Point &offset, Point seeds[2])
    {
        const LONG lines = bounds.Height();
        if (bounds.Width() < SCROLL_STRIP || lines < 2 * MIN_HEIGHT)
            return false;
        // On a whole number of cache lines where the bounds allow: the
        // strip's cost is its lines' misses, not its hashing.
        const LONG middle = bounds.left + (bounds.Width() - SCROLL_STRIP) / 2;
        const LONG aligned = std::max(bounds.left, middle / STRIP_ALIGN * STRIP_ALIGN);
        const LONG left = aligned + SCROLL_STRIP <= bounds.right ? aligned : middle;
        const bool kept = previous.version != 0 && previous.version == kept_.version && left == kept_.left;
        Hash(previous, left, bounds, before_, kept ? &kept_ : nullptr);
        Hash(current, left, bounds, after_, nullptr);
        // The new image's strip is the previous one's in the next frame,
        // when its lines are seldom in the caches any more.
        kept_.version = current.version;
        kept_.left = left;
        kept_.top = bounds.top;
        kept_.lines.assign(after_.begin(), after_.end());
        index_.clear();
        for (LONG i = 0; i < lines; ++i)
            if (Distinct(before_, i))
                index_.push_back(before_[i]);
        std::sort(index_.begin(), index_.end(), [](const Line &a, const Line &b) { return a.hash < b.hash; });
        votes_.assign(static_cast<size_t>(2 * lines), Tally());
        LONG best = 0;
        for (LONG i = 0; i < lines; ++i) {
            if (!Distinct(after_, i))
                continue;
            auto range = std::equal_range(index_.begin(), index_.end(), after_[i],
                                          [](const Line &a, const Line &b) { return a.hash < b.hash; });
            if (range.second - range.first > static_cast<ptrdiff_t>(MAX_LINE_PLACES))
                continue;
            for (auto at = range.first; at != range.second; ++at) {
                const LONG dy = i - at->line;
                if (dy == 0)
                    continue;
                Tally &tally = votes_[static_cast<size_t>(dy + lines)];
                if (tally.votes++ == 0)
                    tally.first = i;
                tally.last = i;
                if (best == 0 || tally.votes > votes_[static_cast<size_t>(best + lines)].votes)
                    best = dy;
            }
        }
        if (best == 0 || votes_[static_cast<size_t>(best + lines)].votes < MIN_SCROLL_VOTES)
            return false;
        const Tally &tally = votes_[static_cast<size_t>(best + lines)];
        offset = Point{0, best};
        seeds[0] = Point{left + SCROLL_STRIP / 2, bounds.top + tally.first};
        seeds[1] = Point{left + SCROLL_STRIP / 2, bounds.top + tally.last};
        return true;
    }

private:
    struct Line {
        uint32_t hash;
        LONG line; // from the bounds' top
        bool plain, starts;
    };
    struct Tally {
        unsigned votes = 0;
        LONG first = 0, last = 0; // lines that voted
    };
    static bool Distinct(const std::vector<Line> &lines, LONG i) { return lines[i].starts && !lines[i].plain; }

    // A strip's lines of one image, kept from the frame in which it was
    // the new one.
    struct Kept {
        uint64_t version = 0;
        LONG left = 0, top = 0;
        std::vector<Line> lines;
    };

    // kept: the image's lines hashed before, where they lie in the bounds.
    static void Hash(const PixelView &image, LONG left, const Rect &bounds, std::vector<Line> &lines, const Kept *kept)
    {
        lines.clear();
        for (LONG y = bounds.top; y < bounds.bottom; ++y) {
            uint32_t hash = 0;
            bool plain = true;
            const LONG at = kept == nullptr ? -1 : y - kept->top;
            if (at >= 0 && at < static_cast<LONG>(kept->lines.size()))
                hash = kept->lines[at].hash, plain = kept->lines[at].plain;
            else
                HashStrip(image.At(left, y), image.bytes, hash, plain);
            const bool starts = lines.empty() || lines.back().hash != hash;
            lines.push_back(Line{hash, y - bounds.top, plain, starts});
        }
    }

    // Four interleaved products, so that the multiplications do not wait
    // on each other.
    static void HashStrip(const BYTE *strip, LONG bytes, uint32_t &hash, bool &plain)
    {
        const uint32_t first = PixelValue(strip, bytes);
        uint32_t lanes[4] = {0, 0, 0, 0}, differ = 0;
        for (LONG x = 0; x < SCROLL_STRIP; x += 4)
            for (LONG lane = 0; lane < 4; ++lane) {
                const uint32_t value = PixelValue(strip + (x + lane) * bytes, bytes);
                differ |= value ^ first;
                lanes[lane] = lanes[lane] * MULTIPLIER + value;
            }
        hash = ((lanes[0] * MULTIPLIER + lanes[1]) * MULTIPLIER + lanes[2]) * MULTIPLIER + lanes[3];
        plain = differ == 0;
    }

    std::vector<Line> before_, after_, index_;
    std::vector<Tally> votes_;
    Kept kept_;
};

// Up to SHARE_SAMPLES blocks spread over the changed area, each by two of
// its lines (lines 2 and 6, within the image): found(left, lines, count,
// width) with count 1 or 2.
const size_t SHARE_SAMPLES = 256;

template <typename Found> void SampleBlocks(const std::vector<BlockRun> &runs, Size size, Found found)
{
    const LONGLONG blocks = ChangedArea(runs) / (BLOCK_SIZE * BLOCK_SIZE);
    const LONGLONG stride = std::max<LONGLONG>(1, blocks / static_cast<LONGLONG>(SHARE_SAMPLES));
    LONGLONG at = 0;
    for (const BlockRun &run : runs)
        for (UINT32 column = run.first; column < run.end; ++column, ++at) {
            if (at % stride != 0)
                continue;
            const LONG left = static_cast<LONG>(column) * BLOCK_SIZE, top = static_cast<LONG>(run.row) * BLOCK_SIZE;
            const LONG lines[2] = {std::min(top + 2, size.height - 1), top + 6};
            found(left, lines, top + 6 < size.height ? 2 : 1, std::min<LONG>(BLOCK_SIZE, size.width - left));
        }
}

// The first of the lines that differs in place from left, or -1.
LONG DifferingLine(const PixelView &previous, const PixelView &current, LONG left, const LONG *lines, int count,
                   LONG width)
{
    for (int i = 0; i < count; ++i)
        if (!SameBytes(current.At(left, lines[i]), previous.At(left, lines[i]), static_cast<size_t>(width) * current.bytes))
            return lines[i];
    return -1;
}

// How much of the changed area shows what it showed before, in place, by
// sampled blocks. A window redrawn with other text keeps its frame, its
// title and the face between the lines; what moved far or is new keeps
// little.
struct InPlace {
    size_t sampled = 0, same = 0;
    bool Mostly() const { return 2 * same > sampled; }
};

InPlace InPlaceSamples(const PixelView &previous, const PixelView &current, const std::vector<BlockRun> &runs)
{
    InPlace share;
    SampleBlocks(runs, current.size, [&](LONG left, const LONG *lines, int count, LONG width) {
        ++share.sampled;
        share.same += DifferingLine(previous, current, left, lines, count, width) < 0;
    });
    return share;
}

// A window dragged a few pixels keeps most of its face in place too: the
// sampled lines that differ in place are looked for a few pixels away, and
// an offset most of them agree on is a seed to grow from. Text redrawn in
// place differs in marks that match nowhere near. What moved a few pixels
// moved as a whole, so NEAR_SAMPLES of the differing lines, spread over
// them, speak for all: each costs eighty compares of lines that are seldom
// in the caches.
const LONG REACH = 4; // pixels each way looked at
const size_t NEAR_SAMPLES = 64;

bool NearOffset(const PixelView &previous, const PixelView &current, const std::vector<BlockRun> &runs,
                const InPlace &share, Point &offset, Point &seed)
{
    const LONG side = 2 * REACH + 1;
    unsigned votes[side * side] = {};
    Point seeds[side * side];
    const size_t every = std::max<size_t>(1, (share.sampled - share.same + NEAR_SAMPLES - 1) / NEAR_SAMPLES);
    size_t seen = 0;
    unsigned differing = 0;
    SampleBlocks(runs, current.size, [&](LONG left, const LONG *lines, int count, LONG width) {
        const size_t length = static_cast<size_t>(width) * current.bytes;
        const LONG y = DifferingLine(previous, current, left, lines, count, width);
        if (y < 0 || seen++ % every != 0)
            return;
        ++differing;
        for (LONG dy = -REACH; dy <= REACH; ++dy)
            for (LONG dx = -REACH; dx <= REACH; ++dx) {
                const LONG x = left - dx, line = y - dy;
                if ((dx == 0 && dy == 0) || x < 0 || line < 0 || x + width > previous.size.width ||
                    line >= previous.size.height || !SameBytes(current.At(left, y), previous.At(x, line), length))
                    continue;
                const size_t at = static_cast<size_t>((dy + REACH) * side + dx + REACH);
                if (votes[at]++ == 0)
                    seeds[at] = Point{left, y};
            }
    });
    size_t best = 0;
    for (size_t at = 1; at < static_cast<size_t>(side * side); ++at)
        if (votes[at] > votes[best])
            best = at;
    if (votes[best] < MIN_VOTES || 2 * votes[best] < differing)
        return false;
    offset = Point{static_cast<LONG>(best % side) - REACH, static_cast<LONG>(best / side) - REACH};
    seed = seeds[best];
    return true;
}

struct MoveFinder::Tables {
    std::vector<BlockRun> runs;
    std::vector<Span> sources, targets;
    KeyTable keys;
    Votes votes;
    std::vector<Candidate> best;
    std::vector<Grown> grown;
    std::vector<Rect> tried;
    std::vector<Span> lines;
    ProbeSearch probes;
    ScrollSearch scrolls;
};

MoveFinder::MoveFinder() : tables_(new Tables) {}

MoveFinder::~MoveFinder() = default;

void MoveFinder::Find(const PixelView &previous, const PixelView &current, const BlockMap &changed,
                      std::vector<Move> &moves)
{
    moves.clear();
    if (changed.bits == nullptr || previous.bytes != current.bytes)
        return;
    const LONG bytes = current.bytes;
    Tables &t = *tables_;
    std::vector<Span> &sources = t.sources, &targets = t.targets;
    BlockRuns(changed.bits, changed.columns, changed.rows, changed.pitch, t.runs);
    const Rect bounds = ChangedBounds(t.runs, current.size);
    // Every rectangle grown stays inside the bounds: bounds too small for
    // the smallest move to report (a caret, a ticking digit) are looked at
    // no further.
    if (bounds.Width() < MIN_WIDTH || bounds.Height() < MIN_HEIGHT || Area(bounds) < MIN_AREA)
        return;
    const LineSteps steps = ChangedArea(t.runs) <= DENSE_AREA ? DENSE : SPARSE;
    ChangedSpans(t.runs, previous.size, steps.table, sources);
    ChangedSpans(t.runs, current.size, steps.target, targets);
    if (sources.empty() || targets.empty())
        return;

    size_t keys = 0;
    for (const Span &span : sources)
        keys += static_cast<size_t>(span.right - span.left) / steps.columns + 1;
    KeyTable &table = t.keys;
    table.Reset(keys);
    for (const Span &span : sources)
        for (LONG x = (span.left + steps.columns - 1) / steps.columns * steps.columns; x + KEY <= span.right;
             x += steps.columns) {
            const BYTE *run = previous.At(x, span.y);
            if (Plain(run, bytes))
                continue;
            // A run the keyed line above crossed too is in already: only a
            // run that starts within the step is walked up to its top.
            LONG top = RunTop(previous, x, span.y, steps.table);
            if (top >= 0)
                table.Insert(KeyOf(run, bytes), Point{x, top});
        }

    Votes &votes = t.votes;
    votes.Reset();
    const uint32_t outgoing = Power(MULTIPLIER, KEY - 1);
    // Coarse lines first (every 32nd, then 16th, 8th), spread over the
    // area: a large move has its votes long before every line is looked
    // up, and the search stops at a budget of hits.
    std::stable_sort(targets.begin(), targets.end(), [](const Span &a, const Span &b) {
        const int ca = Coarseness(a.y), cb = Coarseness(b.y);
        return ca != cb ? ca > cb : Spread(a.y) < Spread(b.y);
    });
    size_t hits = 0;
    for (const Span &span : targets) {
        if (hits >= HIT_BUDGET)
            break;
        const BYTE *line = current.At(0, span.y);
        uint32_t hash = 0, before = 0;
        // The last two columns whose pixels differ from the one before, and
        // whether the last difference was a smooth one.
        LONG lastStep = span.left, stepBefore = span.left;
        bool lastSmooth = true;
        for (LONG x = span.left; x < span.right; ++x) {
            uint32_t value = PixelValue(line + x * bytes, bytes);
            if (x > span.left && value != before) {
                stepBefore = lastStep;
                lastStep = x;
                lastSmooth = Close(value, before);
            }
            before = value;
            if (x - span.left >= KEY)
                hash -= PixelValue(line + (x - KEY) * bytes, bytes) * outgoing;
            hash = hash * MULTIPLIER + value;
            LONG start = x - KEY + 1;
            bool plain = stepBefore <= start && (lastStep <= start || lastSmooth);
            if (start < span.left || plain)
                continue;
            LONG top = -1;
            table.Find(hash, [&](Point source) {
                if (top < 0)
                    top = RunTop(current, start, span.y, MAX_RUN);
                Point offset{start - source.x, top - source.y};
                if (top >= 0 && (offset.x != 0 || offset.y != 0)) {
                    votes.Add(offset, Point{start, span.y});
                    ++hits;
                }
            });
        }
    }

    // Every candidate grown first, then the largest taken first: a window
    // dragged by two steps has stripes that match at one step too.
    std::vector<Grown> &grown = t.grown;
    grown.clear();
    votes.Best(t.best);
    for (const Candidate &candidate : t.best) {
        Matcher matcher(previous, current, candidate.offset, bounds);
        std::vector<Rect> &tried = t.tried;
        tried.clear();
        for (size_t s = 0; s < candidate.seedCount; ++s) {
            if (Inside(tried, candidate.seeds[s]))
                continue;
            Rect rect = Grow(matcher, candidate.seeds[s]);
            tried.push_back(rect);
            Trim(matcher, rect);
            if (rect.Width() >= MIN_WIDTH && rect.Height() >= MIN_HEIGHT && Area(rect) >= MIN_AREA)
                grown.push_back(Grown{rect, candidate.offset});
        }
    }
    AddScrollMove(previous, current, bounds);
    AddProbeMove(previous, current, bounds);
    std::stable_sort(grown.begin(), grown.end(),
                     [](const Grown &a, const Grown &b) { return Area(a.destination) > Area(b.destination); });
    for (const Grown &move : grown) {
        if (moves.size() == MAX_MOVES)
            break;
        const Rect &d = move.destination;
        Rect source{d.left - move.offset.x, d.top - move.offset.y, d.right - move.offset.x, d.bottom - move.offset.y};
        bool clear = true;
        for (const Move &taken : moves)
            clear = clear && !Overlap(taken.destination, d) && !Overlap(taken.destination, source);
        if (clear)
            moves.push_back(Move{d, Point{source.left, source.top}});
    }
}

// Whether a rectangle grown already covers half the bounds: the rest is,
// far more often than a second move, where the content was, and looking
// again would cost a pass over the bounds for nothing. (Half the changed
// blocks would not do: a window moved by its own pattern's period changes
// few blocks, and the keys may match it at a wrong period.)
bool MoveFinder::Covered(const Rect &bounds) const
{
    for (const Grown &g : tables_->grown)
        if (2 * Area(g.destination) >= Area(bounds))
            return true;
    return false;
}

// A scroll competes with the keys' rectangles by its area.
void MoveFinder::AddScrollMove(const PixelView &previous, const PixelView &current, const Rect &bounds)
{
    Tables &t = *tables_;
    Point offset, seeds[2];
    if (Covered(bounds) || !t.scrolls.Find(previous, current, bounds, offset, seeds))
        return;
    Matcher matcher(previous, current, offset, bounds);
    Grown best{Rect(), offset};
    for (const Point &seed : seeds) {
        Rect rect = Grow(matcher, seed);
        Trim(matcher, rect);
        if (Area(rect) > Area(best.destination))
            best.destination = rect;
    }
    const Rect &d = best.destination;
    if (d.Width() >= MIN_WIDTH && d.Height() >= MIN_HEIGHT && Area(d) >= MIN_AREA)
        t.grown.push_back(best);
}

// A window dragged a few pixels, grown from a sampled line.
void MoveFinder::AddNearMove(const PixelView &previous, const PixelView &current, const Rect &bounds,
                             const InPlace &share)
{
    Point offset, seed;
    if (!NearOffset(previous, current, tables_->runs, share, offset, seed))
        return;
    Matcher matcher(previous, current, offset, bounds);
    Rect rect = Grow(matcher, seed);
    Trim(matcher, rect);
    if (rect.Width() >= MIN_WIDTH && rect.Height() >= MIN_HEIGHT && Area(rect) >= MIN_AREA)
        tables_->grown.push_back(Grown{rect, offset});
}

// The probes' largest rectangle competes with the keys' by its area: they
// find a window whose key lines were all redrawn or fell on plain runs.
void MoveFinder::AddProbeMove(const PixelView &previous, const PixelView &current, const Rect &bounds)
{
    Tables &t = *tables_;
    const LONGLONG changed = ChangedArea(t.runs);
    if (changed < PROBE_MIN_AREA || Covered(bounds))
        return;
    // Most of the changed area is as it was: a window redrawn in place,
    // whose scrolls the strip finds, or dragged a few pixels. Its text would
    // meet the probes' lines all over the page, at the cost of a pass over
    // it and thousands of block compares, for no move.
    const InPlace share = InPlaceSamples(previous, current, t.runs);
    if (share.Mostly()) {
        AddNearMove(previous, current, bounds, share);
        return;
    }
    // Lines all over the bounds, not only changed ones: where a window
    // moved by a multiple of its own pattern's period, its source is partly
    // unchanged.
    t.lines.clear();
    for (LONG y = bounds.top; y < bounds.bottom; y += PROBE_SCAN_STEP)
        t.lines.push_back(Span{y, bounds.left, bounds.right});
    Grown found;
    if (!t.probes.Find(previous, current, t.lines, bounds, found))
        return;
    Matcher matcher(previous, current, found.offset, bounds);
    Trim(matcher, found.destination);
    const Rect &d = found.destination;
    if (d.Width() >= MIN_WIDTH && d.Height() >= MIN_HEIGHT && Area(d) >= PROBE_MIN_AREA)
        t.grown.push_back(found);
}

void RemoveMovedBlocks(const std::vector<Move> &moves, Size image, std::vector<BYTE> &map, const BlockMap &geometry)
{
    for (const Move &move : moves) {
        const Rect &d = move.destination;
        // Blocks wholly inside, where a block at the image's edge ends there.
        for (UINT32 row = static_cast<UINT32>((d.top + BLOCK_SIZE - 1) / BLOCK_SIZE); row < geometry.rows; ++row) {
            LONG top = static_cast<LONG>(row) * BLOCK_SIZE, bottom = std::min<LONG>(top + BLOCK_SIZE, image.height);
            if (bottom > d.bottom)
                break;
            for (UINT32 column = static_cast<UINT32>((d.left + BLOCK_SIZE - 1) / BLOCK_SIZE); column < geometry.columns;
                 ++column) {
                LONG left = static_cast<LONG>(column) * BLOCK_SIZE;
                LONG right = std::min<LONG>(left + BLOCK_SIZE, image.width);
                if (right > d.right)
                    break;
                map[row * geometry.pitch + column / 8] &= static_cast<BYTE>(~(0x80 >> (column % 8)));
            }
        }
    }
}

} // namespace vorlix::engine
