// Finding moves at a cost bounded by the changed region: keys (hashes of
// eight-pixel runs) of the previous image at every eighth column of
// every changed line go into a table; every fourth changed line of the new
// image is hashed at every column with a rolling hash and looked up. A hit
// votes for the offset between the two places; the offsets with the most
// votes are grown from their hits into the largest rectangle whose pixels
// are equal, and only that is reported. Uniform runs (a plain background)
// make no keys: they would match anywhere. A grown rectangle stays inside
// the changed region's bounds and loses border lines that did not change
// where they are or where they came from (a plain background beside a
// moved window matches at any offset, but nothing moved there).
#include "moves.h"

#include <string.h>

#include <algorithm>

#include "frame_pool.h"
#include "region.h"

namespace vorlix::engine {

namespace {

const LONG KEY = 8;           // pixels hashed into a key
const LONG SOURCE_STEP = 8;   // columns between keys of the previous image
const LONG TARGET_STEP = 4;   // lines between hashed lines of the new image
const unsigned MIN_VOTES = 2;
const size_t MAX_CANDIDATES = 12;
const size_t SEEDS = 8;       // hits kept per offset to grow from, on lines apart
const LONG SEED_SPACING = 8;  // lines between two seeds of an offset
const size_t MAX_MOVES = 16;
const size_t MAX_MATCHES = 4; // table entries one lookup follows
const LONG MIN_WIDTH = 16, MIN_HEIGHT = 4, MIN_AREA = 512;
const uint32_t MULTIPLIER = 0x9E3779B1u;

uint32_t PixelValue(const BYTE *pixel, LONG bytes)
{
    uint32_t value = pixel[0] | (pixel[1] << 8) | (pixel[2] << 16);
    return bytes == 4 ? value | (static_cast<uint32_t>(pixel[3]) << 24) : value;
}

uint32_t Power(uint32_t base, unsigned exponent)
{
    uint32_t result = 1;
    while (exponent-- > 0)
        result *= base;
    return result;
}

// Open addressing; hash 0 marks an empty slot, so keys are never 0.
class KeyTable {
public:
    explicit KeyTable(size_t keys)
    {
        size_t slots = 1024;
        while (slots < 2 * keys)
            slots *= 2;
        mask_ = slots - 1;
        hashes_.assign(slots, 0);
        places_.resize(slots);
    }
    void Insert(uint32_t hash, Point place)
    {
        size_t slot = hash & mask_;
        while (hashes_[slot] != 0)
            slot = (slot + 1) & mask_;
        hashes_[slot] = hash;
        places_[slot] = place;
    }
    template <typename Found> void Find(uint32_t hash, Found found) const
    {
        size_t matches = 0;
        for (size_t slot = hash & mask_; hashes_[slot] != 0 && matches < MAX_MATCHES; slot = (slot + 1) & mask_)
            if (hashes_[slot] == hash) {
                found(places_[slot]);
                ++matches;
            }
    }

private:
    size_t mask_;
    std::vector<uint32_t> hashes_;
    std::vector<Point> places_;
};

struct Candidate {
    Point offset; // destination less source
    unsigned votes = 0;
    Point seeds[SEEDS];
    size_t seedCount = 0;
};

class Votes {
public:
    Votes() : slots_(4096) {}
    void Add(Point offset, Point seed)
    {
        uint32_t hash = (static_cast<uint32_t>(offset.x) * 0x85EBCA6Bu) ^ (static_cast<uint32_t>(offset.y) * 0xC2B2AE35u);
        for (size_t probe = 0; probe < slots_.size(); ++probe) {
            Candidate &slot = slots_[(hash + probe) & (slots_.size() - 1)];
            if (slot.votes == 0) {
                slot.offset = offset;
                used_.push_back(&slot);
            } else if (slot.offset.x != offset.x || slot.offset.y != offset.y) {
                continue;
            }
            ++slot.votes;
            // Seeds on lines apart: the first hits of an offset may all be a
            // chance match in the background next to what really moved.
            bool apart = true;
            for (size_t i = 0; i < slot.seedCount && apart; ++i)
                apart = seed.y - slot.seeds[i].y >= SEED_SPACING || slot.seeds[i].y - seed.y >= SEED_SPACING;
            if (slot.seedCount < SEEDS && apart)
                slot.seeds[slot.seedCount++] = seed;
            return;
        }
    }
    // The offsets with enough votes, most first.
    std::vector<Candidate> Best() const
    {
        std::vector<Candidate> best;
        for (const Candidate *candidate : used_)
            if (candidate->votes >= MIN_VOTES)
                best.push_back(*candidate);
        std::sort(best.begin(), best.end(), [](const Candidate &a, const Candidate &b) { return a.votes > b.votes; });
        if (best.size() > MAX_CANDIDATES)
            best.resize(MAX_CANDIDATES);
        return best;
    }

private:
    std::vector<Candidate> slots_;
    std::vector<const Candidate *> used_;
};

// The changed lines of the image as horizontal spans: the block runs' lines.
struct Span {
    LONG y, left, right;
};

void ChangedSpans(const BlockMap &changed, Size size, LONG lineStep, std::vector<Span> &spans)
{
    std::vector<BlockRun> runs;
    BlockRuns(changed.bits, changed.columns, changed.rows, changed.pitch, runs);
    for (const BlockRun &run : runs) {
        LONG left = static_cast<LONG>(run.first) * BLOCK_SIZE;
        LONG right = std::min<LONG>(static_cast<LONG>(run.end) * BLOCK_SIZE, size.width);
        LONG top = static_cast<LONG>(run.row) * BLOCK_SIZE, bottom = std::min<LONG>(top + BLOCK_SIZE, size.height);
        for (LONG y = top; y < bottom; ++y)
            if (y % lineStep == 0 && right - left >= KEY)
                spans.push_back(Span{y, left, right});
    }
}

bool Uniform(const BYTE *run, LONG bytes)
{
    for (LONG i = 1; i < KEY; ++i)
        if (memcmp(run, run + i * bytes, bytes) != 0)
            return false;
    return true;
}

uint32_t KeyOf(const BYTE *run, LONG bytes)
{
    uint32_t hash = 0;
    for (LONG i = 0; i < KEY; ++i)
        hash = hash * MULTIPLIER + PixelValue(run + i * bytes, bytes);
    return hash == 0 ? 1 : hash;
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
        return memcmp(current_.At(left, y), previous_.At(left - offset_.x, y - offset_.y),
                      static_cast<size_t>(right - left) * current_.bytes) == 0;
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
        if (Equal(y, low, high)) {
            first = low;
            end = high;
            return true;
        }
        first = left;
        while (first > low && Equal(y, first - 1, first))
            --first;
        end = right;
        while (end < high && Equal(y, end, end + 1))
            ++end;
        return true;
    }

private:
    bool RowPlainAndSame(LONG left, LONG right, LONG y) const
    {
        const BYTE *line = current_.At(left, y);
        for (LONG x = left + 1; x < right; ++x)
            if (memcmp(current_.At(x, y), line, current_.bytes) != 0)
                return false;
        return memcmp(line, previous_.At(left, y), static_cast<size_t>(right - left) * current_.bytes) == 0;
    }
    bool ColumnPlainAndSame(LONG x, LONG top, LONG bottom) const
    {
        const BYTE *first = current_.At(x, top);
        for (LONG y = top; y < bottom; ++y)
            if (memcmp(current_.At(x, y), first, current_.bytes) != 0 ||
                memcmp(current_.At(x, y), previous_.At(x, y), current_.bytes) != 0)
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
    if (!matcher.Run(seed.y, seed.x, seed.x + KEY, matcher.MinX(), matcher.MaxX(), first, end))
        return Rect();
    Rect best{first, seed.y, end, seed.y + 1};
    LONG left = first, right = end, top = seed.y, bottom = seed.y + 1;
    LONG anchor = (first + end) / 2 - KEY / 2;
    bool upOpen = true, downOpen = true;
    while (upOpen || downOpen) {
        LONG upFirst = 0, upEnd = 0, downFirst = 0, downEnd = 0;
        if (upOpen)
            upOpen = matcher.Run(top - 1, anchor, anchor + KEY, left, right, upFirst, upEnd);
        if (downOpen)
            downOpen = matcher.Run(bottom, anchor, anchor + KEY, left, right, downFirst, downEnd);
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

Rect ChangedBounds(const std::vector<Span> &spans)
{
    Rect bounds{spans.front().left, spans.front().y, spans.front().right, spans.front().y + 1};
    for (const Span &span : spans) {
        bounds.left = std::min(bounds.left, span.left);
        bounds.right = std::max(bounds.right, span.right);
        bounds.top = std::min(bounds.top, span.y);
        bounds.bottom = std::max(bounds.bottom, span.y + 1);
    }
    return bounds;
}

bool Inside(const std::vector<Rect> &rects, Point point)
{
    for (const Rect &rect : rects)
        if (rect.Contains(point.x, point.y))
            return true;
    return false;
}

} // namespace

void FindMoves(const PixelView &previous, const PixelView &current, const BlockMap &changed, std::vector<Move> &moves)
{
    moves.clear();
    if (changed.bits == nullptr || previous.bytes != current.bytes)
        return;
    const LONG bytes = current.bytes;
    std::vector<Span> sources, targets;
    ChangedSpans(changed, previous.size, 1, sources);
    ChangedSpans(changed, current.size, TARGET_STEP, targets);
    if (sources.empty() || targets.empty())
        return;
    const Rect bounds = ChangedBounds(sources);

    size_t keys = 0;
    for (const Span &span : sources)
        keys += static_cast<size_t>(span.right - span.left) / SOURCE_STEP + 1;
    KeyTable table(keys);
    for (const Span &span : sources)
        for (LONG x = (span.left + SOURCE_STEP - 1) / SOURCE_STEP * SOURCE_STEP; x + KEY <= span.right; x += SOURCE_STEP) {
            const BYTE *run = previous.At(x, span.y);
            if (!Uniform(run, bytes))
                table.Insert(KeyOf(run, bytes), Point{x, span.y});
        }

    Votes votes;
    const uint32_t outgoing = Power(MULTIPLIER, KEY - 1);
    for (const Span &span : targets) {
        const BYTE *line = current.At(0, span.y);
        uint32_t hash = 0;
        LONG lastStep = span.left; // the last column whose pixel differs from the one before
        for (LONG x = span.left; x < span.right; ++x) {
            uint32_t value = PixelValue(line + x * bytes, bytes);
            if (x > span.left && memcmp(line + x * bytes, line + (x - 1) * bytes, bytes) != 0)
                lastStep = x;
            if (x - span.left >= KEY)
                hash -= PixelValue(line + (x - KEY) * bytes, bytes) * outgoing;
            hash = hash * MULTIPLIER + value;
            LONG start = x - KEY + 1;
            if (start < span.left || lastStep <= start)
                continue;
            table.Find(hash == 0 ? 1 : hash, [&](Point source) {
                Point offset{start - source.x, span.y - source.y};
                if (offset.x != 0 || offset.y != 0)
                    votes.Add(offset, Point{start, span.y});
            });
        }
    }

    // Every candidate grown first, then the largest taken first: a window
    // dragged by two steps has stripes that match at one step too.
    struct Grown {
        Rect destination;
        Point offset;
    };
    std::vector<Grown> grown;
    for (const Candidate &candidate : votes.Best()) {
        Matcher matcher(previous, current, candidate.offset, bounds);
        std::vector<Rect> tried;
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
