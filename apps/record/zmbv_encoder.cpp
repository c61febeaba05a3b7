#include "zmbv_encoder.h"

#include <stdlib.h>
#include <string.h>

namespace {

const BYTE FLAG_KEY = 0x01;
const BYTE VERSION_MAJOR = 0, VERSION_MINOR = 1;
const BYTE COMPRESSION_ZLIB = 1;
const BYTE FORMAT_32BIT = 8;
const size_t KEY_HEADER = 7; // flags, version, compression, format, block size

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
    if (width <= 0 || height <= 0 || block <= 0 || block > 255)
        return false;
    if (streamOpen_)
        deflateEnd(&stream_);
    memset(&stream_, 0, sizeof(stream_));
    streamOpen_ = deflateInit(&stream_, level) == Z_OK;
    width_ = width;
    height_ = height;
    block_ = block;
    level_ = level;
    columns_ = (width + block - 1) / block;
    rows_ = (height + block - 1) / block;
    previous_.assign(static_cast<size_t>(width) * height, 0);
    vectors_.assign(static_cast<size_t>(columns_) * rows_, Vector{0, 0});
    unchanged_.assign(VectorBytes(columns_, rows_), 0);
    haveKey_ = false;
    started_ = streamOpen_;
    return started_;
}

void ZmbvEncoder::KeepFrame(const ZmbvFrame &frame)
{
    for (int y = 0; y < height_; ++y)
        memcpy(&previous_[static_cast<size_t>(y) * width_], frame.pixels + static_cast<size_t>(y) * frame.pitch,
               static_cast<size_t>(width_) * 4);
}

bool ZmbvEncoder::Encode(const ZmbvFrame &frame, bool key, std::vector<BYTE> &out)
{
    if (!started_)
        return false;
    if (key || !haveKey_) {
        KeepFrame(frame);
        std::fill(vectors_.begin(), vectors_.end(), Vector{0, 0});
        if (deflateReset(&stream_) != Z_OK)
            return false;
        haveKey_ = true;
        return Compress(reinterpret_cast<const BYTE *>(previous_.data()), previous_.size() * 4, FLAG_KEY, true, out);
    }
    BuildDelta(frame);
    return Compress(delta_.data(), delta_.size(), 0, false, out);
}

bool ZmbvEncoder::EncodeUnchanged(std::vector<BYTE> &out)
{
    if (!started_ || !haveKey_)
        return false;
    return Compress(unchanged_.data(), unchanged_.size(), 0, false, out);
}

// The vectors first, then the XOR data of the blocks whose vector is not
// enough on its own, in block order. A block left with XOR data tries the
// vectors its right and lower neighbours found once every block has one.
// The previous frame takes the changed blocks only after the whole frame is
// done, since vectors point into it.
void ZmbvEncoder::BuildDelta(const ZmbvFrame &frame)
{
    const size_t blocks = static_cast<size_t>(columns_) * rows_;
    differing_.assign(blocks, 0);
    for (size_t block = 0; block < blocks; ++block) {
        // A block row whose lines did not change at all is passed over whole.
        if (block % columns_ == 0 && RowUnchanged(frame, static_cast<int>(block / columns_))) {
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
    delta_.assign(VectorBytes(columns_, rows_), 0);
    for (size_t block = 0; block < blocks; ++block) {
        const Vector v = vectors_[block];
        const bool xored = differing_[block] != 0;
        delta_[block * 2] = static_cast<BYTE>((v.dx * 2) | (xored ? 1 : 0));
        delta_[block * 2 + 1] = static_cast<BYTE>(v.dy * 2);
        if (xored)
            AppendXor(frame, BlockArea(block), v);
    }
    for (size_t block = 0; block < blocks; ++block) {
        if (differing_[block] == 0 && vectors_[block].dx == 0 && vectors_[block].dy == 0)
            continue;
        Area a = BlockArea(block);
        for (int line = a.y; line < a.y + a.h; ++line)
            memcpy(&previous_[static_cast<size_t>(line) * width_ + a.x],
                   frame.pixels + static_cast<size_t>(line) * frame.pitch + a.x, static_cast<size_t>(a.w) * 4);
    }
}

bool ZmbvEncoder::RowUnchanged(const ZmbvFrame &frame, int row) const
{
    const int top = row * block_, bottom = top + block_ < height_ ? top + block_ : height_;
    for (int y = top; y < bottom; ++y)
        if (memcmp(frame.pixels + static_cast<size_t>(y) * frame.pitch, &previous_[static_cast<size_t>(y) * width_],
                   static_cast<size_t>(width_) * 4) != 0)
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

// Pixels of the block that differ from the previous frame's block at the
// vector, counted up to `limit`.
unsigned ZmbvEncoder::Differing(const ZmbvFrame &frame, const Area &a, Vector v, unsigned limit) const
{
    unsigned count = 0;
    for (int line = 0; line < a.h; ++line) {
        const UINT32 *now = frame.pixels + static_cast<size_t>(a.y + line) * frame.pitch + a.x;
        const UINT32 *before = &previous_[static_cast<size_t>(a.y + v.dy + line) * width_ + a.x + v.dx];
        if (memcmp(now, before, static_cast<size_t>(a.w) * 4) == 0)
            continue;
        for (int i = 0; i < a.w; ++i)
            count += (now[i] ^ before[i]) & 0x00FFFFFF ? 1 : 0;
        if (count >= limit)
            return count;
    }
    return count;
}

// The still block first; then the moves that cover the block, its vector in
// the last frame and its neighbours' vectors (a moved window's blocks find
// their vector there once one of them has it); then every vector within
// SEARCH_RADIUS whose first line matches exactly, at most SEARCH_TRIES of
// them evaluated in full: a bounded cost per changed block.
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
    Improve(frame, a, vectors_[block], best, differing);
    if (block % columns_ != 0)
        Improve(frame, a, vectors_[block - 1], best, differing);
    if (block >= static_cast<size_t>(columns_))
        Improve(frame, a, vectors_[block - columns_], best, differing);
    // Nearest vectors first, so that a short move is found within the tries.
    const UINT32 *firstLine = frame.pixels + static_cast<size_t>(a.y) * frame.pitch + a.x;
    int tries = 0;
    for (int radius = 1; radius <= SEARCH_RADIUS && differing != 0 && tries < SEARCH_TRIES; ++radius)
        for (int dy = -radius; dy <= radius && differing != 0 && tries < SEARCH_TRIES; ++dy)
            for (int dx = -radius; dx <= radius && differing != 0 && tries < SEARCH_TRIES;
                 dx += (dy == -radius || dy == radius) ? 1 : 2 * radius) {
                Vector v = {dx, dy};
                if (!Fits(a, v) || memcmp(firstLine, &previous_[static_cast<size_t>(a.y + dy) * width_ + a.x + dx],
                                          static_cast<size_t>(a.w) * 4) != 0)
                    continue;
                ++tries;
                Improve(frame, a, v, best, differing);
            }
    return best;
}

void ZmbvEncoder::AppendXor(const ZmbvFrame &frame, const Area &a, Vector v)
{
    size_t at = delta_.size();
    delta_.resize(at + static_cast<size_t>(a.w) * a.h * 4);
    UINT32 *out = reinterpret_cast<UINT32 *>(&delta_[at]);
    for (int line = 0; line < a.h; ++line) {
        const UINT32 *now = frame.pixels + static_cast<size_t>(a.y + line) * frame.pitch + a.x;
        const UINT32 *before = &previous_[static_cast<size_t>(a.y + v.dy + line) * width_ + a.x + v.dx];
        for (int i = 0; i < a.w; ++i)
            *out++ = (now[i] ^ before[i]) & 0x00FFFFFF;
    }
}

bool ZmbvEncoder::Compress(const BYTE *data, size_t size, BYTE flags, bool key, std::vector<BYTE> &out)
{
    const size_t header = key ? KEY_HEADER : 1;
    out.resize(header + deflateBound(&stream_, static_cast<uLong>(size)) + 16);
    out[0] = flags;
    if (key) {
        const BYTE fields[KEY_HEADER - 1] = {VERSION_MAJOR, VERSION_MINOR, COMPRESSION_ZLIB, FORMAT_32BIT,
                                             static_cast<BYTE>(block_), static_cast<BYTE>(block_)};
        memcpy(&out[1], fields, sizeof(fields));
    }
    stream_.next_in = const_cast<Bytef *>(data);
    stream_.avail_in = static_cast<uInt>(size);
    size_t produced = header;
    for (;;) {
        stream_.next_out = &out[produced];
        stream_.avail_out = static_cast<uInt>(out.size() - produced);
        int result = deflate(&stream_, Z_SYNC_FLUSH);
        produced = out.size() - stream_.avail_out;
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
        // A sync flush is complete when deflate left room in the output.
        if (stream_.avail_in == 0 && stream_.avail_out != 0)
            break;
        out.resize(out.size() * 2);
    }
    out.resize(produced);
    return true;
}
