#include "zmbv_encoder.h"

#include <stdlib.h>
#include <string.h>

namespace apps::record {

namespace {

const BYTE FLAG_KEY = 0x01;
const BYTE VERSION_MAJOR = 0, VERSION_MINOR = 1;
const BYTE COMPRESSION_ZLIB = 1;
const BYTE FORMAT_32BIT = 8;
const size_t KEY_HEADER = 7; // flags, version, compression, format, block size

// The table of two bytes a block, padded to four bytes.
size_t VectorBytes(int columns, int rows)
{
    return (static_cast<size_t>(columns) * rows * 2 + 3) & ~static_cast<size_t>(3);
}

} // namespace

ZmbvEncoder::ZmbvEncoder()
{
    memset(&stream_, 0, sizeof(stream_));
}

ZmbvEncoder::~ZmbvEncoder()
{
    if (streamOpen_)
        deflateEnd(&stream_);
}

bool ZmbvEncoder::Start(int width, int height, int level, int block)
{
    if (width <= 0 || height <= 0 || block <= 0 || block > MAX_BLOCK)
        return false;
    if (streamOpen_)
        deflateEnd(&stream_);
    memset(&stream_, 0, sizeof(stream_));
    streamOpen_ = deflateInit(&stream_, level) == Z_OK;
    width_ = width;
    height_ = height;
    keyBlock_ = block;
    level_ = level;
    delta_.clear();
    UseBlock(block);
    haveKey_ = false;
    started_ = streamOpen_;
    return started_;
}

int ZmbvEncoder::StillBlock(int width, int height)
{
    int block = BLOCK;
    while (block < MAX_BLOCK && VectorBytes((width + block - 1) / block, (height + block - 1) / block) > 256)
        block = block * 2 < MAX_BLOCK ? block * 2 : MAX_BLOCK;
    return block;
}

void ZmbvEncoder::UseBlock(int block)
{
    block_ = block;
    columns_ = (width_ + block - 1) / block;
    rows_ = (height_ + block - 1) / block;
    vectors_.assign(static_cast<size_t>(columns_) * rows_, Vector{0, 0});
    marked_.assign(vectors_.size(), 0);
    unchanged_.assign(VectorBytes(columns_, rows_), 0);
    // Room for the vectors and every block XORed, so that a frame never
    // grows (and clears) the buffer.
    const size_t room = VectorBytes(columns_, rows_) + static_cast<size_t>(width_) * height_ * 4;
    if (delta_.size() < room)
        delta_.resize(room);
}

bool ZmbvEncoder::Encode(const ZmbvFrame &frame, bool key, std::vector<BYTE> &out)
{
    if (!started_)
        return false;
    if (key || !haveKey_ || frame.previous == NULL)
        return EncodeKey(frame, keyBlock_, out);
    BuildDelta(frame);
    return Compress(delta_.data(), deltaBytes_, 1, 0, false, out);
}

bool ZmbvEncoder::EncodeKey(const ZmbvFrame &frame, int block, std::vector<BYTE> &out)
{
    if (!started_ || block <= 0 || block > MAX_BLOCK)
        return false;
    if (block != block_)
        UseBlock(block);
    else
        std::fill(vectors_.begin(), vectors_.end(), Vector{0, 0});
    if (deflateReset(&stream_) != Z_OK)
        return false;
    haveKey_ = true;
    // The frame's own lines, read where they are.
    return Compress(reinterpret_cast<const BYTE *>(frame.pixels), static_cast<size_t>(width_) * 4, height_,
                    static_cast<size_t>(frame.pitch) * 4, true, out);
}

bool ZmbvEncoder::EncodeUnchanged(std::vector<BYTE> &out)
{
    if (!started_ || !haveKey_)
        return false;
    return Compress(unchanged_.data(), unchanged_.size(), 1, 0, false, out);
}

// Each block a changed rectangle touches, the rectangle cut to the frame.
void ZmbvEncoder::MarkChanged(const std::vector<RECT> &changed)
{
    std::fill(marked_.begin(), marked_.end(), 0);
    for (const RECT &r : changed) {
        const LONG left = r.left > 0 ? r.left : 0, top = r.top > 0 ? r.top : 0;
        const LONG right = r.right < width_ ? r.right : width_, bottom = r.bottom < height_ ? r.bottom : height_;
        if (left >= right || top >= bottom)
            continue;
        for (LONG row = top / block_; row <= (bottom - 1) / block_; ++row)
            memset(&marked_[static_cast<size_t>(row) * columns_ + left / block_], 1,
                   static_cast<size_t>((right - 1) / block_ - left / block_ + 1));
    }
}

// The vectors first, then the XOR data of the blocks whose vector is not
// enough on its own, in block order. A block left with XOR data tries the
// vectors its right and lower neighbours found once every block has one.
// Blocks no changed rectangle touches keep their place without a look.
void ZmbvEncoder::BuildDelta(const ZmbvFrame &frame)
{
    const size_t blocks = static_cast<size_t>(columns_) * rows_;
    differing_.assign(blocks, 0);
    if (frame.changed != NULL)
        MarkChanged(*frame.changed);
    for (size_t block = 0; block < blocks; ++block) {
        if (frame.changed != NULL && !marked_[block]) {
            vectors_[block] = Vector{0, 0};
            continue;
        }
        // Without rectangles, a block row whose lines did not change at all
        // is passed over whole.
        if (frame.changed == NULL && block % columns_ == 0 && RowUnchanged(frame, static_cast<int>(block / columns_))) {
            std::fill(vectors_.begin() + block, vectors_.begin() + block + columns_, Vector{0, 0});
            block += columns_ - 1;
            continue;
        }
        Area a = BlockArea(block);
        vectors_[block] = ChooseVector(frame, a, block, differing_[block]);
    }
    for (size_t block = 0; block < blocks; ++block) {
        if (differing_[block] == 0)
            continue;
        Area a = BlockArea(block);
        if ((block + 1) % columns_ != 0)
            Improve(frame, a, vectors_[block + 1], vectors_[block], differing_[block]);
        if (block + columns_ < blocks)
            Improve(frame, a, vectors_[block + columns_], vectors_[block], differing_[block]);
    }
    size_t end = VectorBytes(columns_, rows_);
    memset(delta_.data(), 0, end);
    for (size_t block = 0; block < blocks; ++block) {
        const Vector v = vectors_[block];
        const bool xored = differing_[block] != 0;
        delta_[block * 2] = static_cast<BYTE>((v.dx * 2) | (xored ? 1 : 0));
        delta_[block * 2 + 1] = static_cast<BYTE>(v.dy * 2);
        if (xored)
            end = AppendXor(frame, BlockArea(block), v, end);
    }
    deltaBytes_ = end;
}

bool ZmbvEncoder::RowUnchanged(const ZmbvFrame &frame, int row) const
{
    const int top = row * block_, bottom = top + block_ < height_ ? top + block_ : height_;
    for (int y = top; y < bottom; ++y)
        if (memcmp(frame.pixels + static_cast<size_t>(y) * frame.pitch,
                   frame.previous + static_cast<size_t>(y) * frame.previousPitch, static_cast<size_t>(width_) * 4) != 0)
            return false;
    return true;
}

// A block at the right or bottom edge may be cut short by the frame's size.
ZmbvEncoder::Area ZmbvEncoder::BlockArea(size_t block) const
{
    Area a;
    a.x = static_cast<int>(block % columns_) * block_;
    a.y = static_cast<int>(block / columns_) * block_;
    a.w = width_ - a.x < block_ ? width_ - a.x : block_;
    a.h = height_ - a.y < block_ ? height_ - a.y : block_;
    return a;
}

void ZmbvEncoder::Improve(const ZmbvFrame &frame, const Area &a, Vector v, Vector &best, unsigned &differing) const
{
    if ((v.dx == best.dx && v.dy == best.dy) || !Fits(a, v))
        return;
    unsigned d = Differing(frame, a, v, differing);
    if (d < differing) {
        differing = d;
        best = v;
    }
}

// Blocks cut short by the frame's edge keep their place: ffmpeg's decoder
// does not move them as the short block's own size says.
bool ZmbvEncoder::Fits(const Area &a, Vector v) const
{
    if ((a.w != block_ || a.h != block_) && (v.dx != 0 || v.dy != 0))
        return false;
    return v.dx >= -MAX_OFFSET - 1 && v.dx <= MAX_OFFSET && v.dy >= -MAX_OFFSET - 1 && v.dy <= MAX_OFFSET &&
           a.x + v.dx >= 0 && a.y + v.dy >= 0 && a.x + v.dx + a.w <= width_ && a.y + v.dy + a.h <= height_;
}

// Lines of the block that differ from the previous frame's block at the
// vector, counted up to `limit`. Lines, not pixels: a line compares at
// memory speed, and an equal line is what deflate packs to nearly nothing,
// so the vector with the most equal lines is about the smallest to code.
unsigned ZmbvEncoder::Differing(const ZmbvFrame &frame, const Area &a, Vector v, unsigned limit) const
{
    unsigned count = 0;
    for (int line = 0; line < a.h; ++line) {
        const UINT32 *now = frame.pixels + static_cast<size_t>(a.y + line) * frame.pitch + a.x;
        const UINT32 *before = frame.previous + static_cast<size_t>(a.y + v.dy + line) * frame.previousPitch + a.x + v.dx;
        if (memcmp(now, before, static_cast<size_t>(a.w) * 4) != 0 && ++count >= limit)
            return count;
    }
    return count;
}

// The still block first; then the moves that cover the block, its vector in
// the last frame and its neighbours' vectors (a moved window's blocks find
// their vector there once one of them has it); then the search.
ZmbvEncoder::Vector ZmbvEncoder::ChooseVector(const ZmbvFrame &frame, const Area &a, size_t block,
                                              unsigned &differing) const
{
    Vector best = {0, 0};
    differing = Differing(frame, a, best, ~0u);
    if (differing == 0)
        return best;
    const RECT area = {a.x, a.y, a.x + a.w, a.y + a.h};
    if (frame.moves != NULL)
        for (const FrameMove &move : *frame.moves) {
            RECT overlap;
            if (differing != 0 && IntersectRect(&overlap, &move.to, &area))
                Improve(frame, a, Vector{move.dx, move.dy}, best, differing);
        }
    if (differing == 0)
        return best;
    const Sample sample = SamplePoint(frame, a);
    Improve(frame, a, vectors_[block], best, differing);
    if (block % columns_ != 0)
        Improve(frame, a, vectors_[block - 1], best, differing);
    if (block >= static_cast<size_t>(columns_))
        Improve(frame, a, vectors_[block - columns_], best, differing);
    Search(frame, a, sample, best, differing);
    return best;
}

// Where the search tests a vector: the block's first line that is not of
// one colour (else its first line), and in it the first pixel unlike the
// line's first. A plain line matches all along a plain stretch, and a
// pixel of the background everywhere on it.
ZmbvEncoder::Sample ZmbvEncoder::SamplePoint(const ZmbvFrame &frame, const Area &a) const
{
    for (int line = 0; line < a.h; ++line) {
        const UINT32 *pixels = frame.pixels + static_cast<size_t>(a.y + line) * frame.pitch + a.x;
        for (int i = 1; i < a.w; ++i)
            if (pixels[i] != pixels[0])
                return Sample{line, i};
    }
    return Sample{0, 0};
}

// Every vector within SEARCH_RADIUS under which the block's sample line
// matches exactly, the nearest first so that a short move is found within
// the tries; at most SEARCH_TRIES of them evaluated in full: a bounded cost
// per changed block. Most blocks that changed did not move and match
// nowhere, so a vector's test is mostly one pixel: the vectors are gathered
// line by line of the previous frame, then evaluated by distance (within
// one distance in the order gathered).
void ZmbvEncoder::Search(const ZmbvFrame &frame, const Area &a, Sample sample, Vector &best,
                         unsigned &differing) const
{
    if (differing == 0 || a.w != block_ || a.h != block_)
        return;
    // The vectors that keep the block inside the frame and within range.
    const int left = -(a.x < SEARCH_RADIUS ? a.x : SEARCH_RADIUS);
    const int right = width_ - a.w - a.x < SEARCH_RADIUS ? width_ - a.w - a.x : SEARCH_RADIUS;
    const int top = -(a.y < SEARCH_RADIUS ? a.y : SEARCH_RADIUS);
    const int bottom = height_ - a.h - a.y < SEARCH_RADIUS ? height_ - a.h - a.y : SEARCH_RADIUS;
    const UINT32 *sampleLine = frame.pixels + static_cast<size_t>(a.y + sample.line) * frame.pitch + a.x;
    const UINT32 first = sampleLine[0], key = sampleLine[sample.pixel];
    const size_t lineBytes = static_cast<size_t>(a.w) * 4;
    Vector found[(2 * SEARCH_RADIUS + 1) * (2 * SEARCH_RADIUS + 1)];
    int count = 0;
    for (int dy = top; dy <= bottom; ++dy) {
        const UINT32 *line = frame.previous + static_cast<size_t>(a.y + sample.line + dy) * frame.previousPitch + a.x;
        for (int dx = left; dx <= right; ++dx)
            if (line[dx + sample.pixel] == key && line[dx] == first && (dx != 0 || dy != 0) &&
                memcmp(sampleLine, line + dx, lineBytes) == 0)
                found[count++] = Vector{dx, dy};
    }
    int tries = 0;
    for (int radius = 1; radius <= SEARCH_RADIUS; ++radius)
        for (int i = 0; i < count; ++i) {
            const int dx = found[i].dx, dy = found[i].dy;
            if ((dx < 0 ? -dx : dx) != radius && (dy < 0 ? -dy : dy) != radius)
                continue;
            if ((dx < 0 ? -dx : dx) > radius || (dy < 0 ? -dy : dy) > radius)
                continue;
            Improve(frame, a, found[i], best, differing);
            if (differing == 0 || ++tries == SEARCH_TRIES)
                return;
        }
}

// Writes the block XORed against the previous frame at the vector into
// delta_ at `at`; returns where the block's data ends.
size_t ZmbvEncoder::AppendXor(const ZmbvFrame &frame, const Area &a, Vector v, size_t at)
{
    UINT32 *out = reinterpret_cast<UINT32 *>(&delta_[at]);
    for (int line = 0; line < a.h; ++line) {
        const UINT32 *now = frame.pixels + static_cast<size_t>(a.y + line) * frame.pitch + a.x;
        const UINT32 *before = frame.previous + static_cast<size_t>(a.y + v.dy + line) * frame.previousPitch + a.x + v.dx;
        for (int i = 0; i < a.w; ++i)
            out[i] = (now[i] ^ before[i]) & 0x00FFFFFF;
        out += a.w;
    }
    return at + static_cast<size_t>(a.w) * a.h * 4;
}

// Deflates into packed_, which keeps its size from frame to frame (growing
// the caller's vector to deflate's bound would clear it every frame), then
// hands over the bytes produced.
bool ZmbvEncoder::Compress(const BYTE *data, size_t bytes, size_t lines, size_t pitch, bool key, std::vector<BYTE> &out)
{
    const size_t header = key ? KEY_HEADER : 1;
    const size_t room = header + deflateBound(&stream_, static_cast<uLong>(bytes * lines)) + 16;
    if (packed_.size() < room)
        packed_.resize(room);
    packed_[0] = key ? FLAG_KEY : 0;
    if (key) {
        const BYTE fields[KEY_HEADER - 1] = {VERSION_MAJOR, VERSION_MINOR, COMPRESSION_ZLIB, FORMAT_32BIT,
                                             static_cast<BYTE>(block_), static_cast<BYTE>(block_)};
        memcpy(&packed_[1], fields, sizeof(fields));
    }
    size_t produced = header;
    for (size_t line = 0; line < lines; ++line) {
        stream_.next_in = const_cast<Bytef *>(data + line * pitch);
        stream_.avail_in = static_cast<uInt>(bytes);
        const int flush = line + 1 == lines ? Z_SYNC_FLUSH : Z_NO_FLUSH;
        for (;;) {
            stream_.next_out = &packed_[produced];
            stream_.avail_out = static_cast<uInt>(packed_.size() - produced);
            int result = deflate(&stream_, flush);
            produced = packed_.size() - stream_.avail_out;
            if (result != Z_OK && result != Z_BUF_ERROR)
                return false;
            // Done with the line when deflate took it all and left room in
            // the output (a sync flush is complete then too).
            if (stream_.avail_in == 0 && stream_.avail_out != 0)
                break;
            packed_.resize(packed_.size() * 2);
        }
    }
    out.assign(packed_.begin(), packed_.begin() + produced);
    return true;
}

} // namespace apps::record
