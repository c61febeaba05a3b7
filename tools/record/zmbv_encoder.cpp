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
// enough on its own, in block order. The previous frame takes the changed
// blocks only after the whole frame is done, since vectors point into it.
void ZmbvEncoder::BuildDelta(const ZmbvFrame &frame)
{
    const size_t tableBytes = VectorBytes(columns_, rows_);
    delta_.assign(tableBytes, 0);
    std::vector<size_t> changed;
    size_t block = 0;
    for (int y = 0; y < height_; y += block_) {
        const int h = height_ - y < block_ ? height_ - y : block_;
        for (int x = 0; x < width_; x += block_, ++block) {
            const int w = width_ - x < block_ ? width_ - x : block_;
            unsigned differing = 0;
            Vector v = ChooseVector(frame, x, y, w, h, block, differing);
            vectors_[block] = v;
            bool xored = differing != 0;
            delta_[block * 2] = static_cast<BYTE>((v.dx * 2) | (xored ? 1 : 0));
            delta_[block * 2 + 1] = static_cast<BYTE>(v.dy * 2);
            if (xored)
                AppendXor(frame, x, y, w, h, v);
            if (xored || v.dx != 0 || v.dy != 0)
                changed.push_back(block);
        }
    }
    for (size_t index : changed) {
        const int x = static_cast<int>(index % columns_) * block_, y = static_cast<int>(index / columns_) * block_;
        const int w = width_ - x < block_ ? width_ - x : block_, h = height_ - y < block_ ? height_ - y : block_;
        for (int line = y; line < y + h; ++line)
            memcpy(&previous_[static_cast<size_t>(line) * width_ + x],
                   frame.pixels + static_cast<size_t>(line) * frame.pitch + x, static_cast<size_t>(w) * 4);
    }
}

bool ZmbvEncoder::Fits(int x, int y, int w, int h, Vector v) const
{
    return v.dx >= -MAX_OFFSET - 1 && v.dx <= MAX_OFFSET && v.dy >= -MAX_OFFSET - 1 && v.dy <= MAX_OFFSET &&
           x + v.dx >= 0 && y + v.dy >= 0 && x + v.dx + w <= width_ && y + v.dy + h <= height_;
}

// Pixels of the block that differ from the previous frame's block at the
// vector, counted up to `limit`.
unsigned ZmbvEncoder::Differing(const ZmbvFrame &frame, int x, int y, int w, int h, Vector v, unsigned limit) const
{
    unsigned count = 0;
    for (int line = 0; line < h; ++line) {
        const UINT32 *now = frame.pixels + static_cast<size_t>(y + line) * frame.pitch + x;
        const UINT32 *before = &previous_[static_cast<size_t>(y + v.dy + line) * width_ + x + v.dx];
        if (memcmp(now, before, static_cast<size_t>(w) * 4) == 0)
            continue;
        for (int i = 0; i < w; ++i)
            count += (now[i] ^ before[i]) & 0x00FFFFFF ? 1 : 0;
        if (count >= limit)
            return count;
    }
    return count;
}

// The still block first; then the moves that cover the block, its vector in
// the last frame and its neighbours' vectors; then a short search around the
// best of those, halving its step: a bounded number of tries per block.
ZmbvEncoder::Vector ZmbvEncoder::ChooseVector(const ZmbvFrame &frame, int x, int y, int w, int h, size_t block,
                                              unsigned &differing) const
{
    Vector best = {0, 0};
    differing = Differing(frame, x, y, w, h, best, ~0u);
    if (differing == 0)
        return best;
    Vector candidates[16];
    size_t count = 0;
    if (frame.moves != NULL)
        for (const FrameMove &move : *frame.moves) {
            POINT centre = {x + w / 2, y + h / 2};
            if (count < 8 && PtInRect(&move.to, centre))
                candidates[count++] = Vector{move.dx, move.dy};
        }
    candidates[count++] = vectors_[block];
    if (block % columns_ != 0)
        candidates[count++] = vectors_[block - 1];
    if (block >= static_cast<size_t>(columns_))
        candidates[count++] = vectors_[block - columns_];
    auto consider = [&](Vector v) {
        if ((v.dx == best.dx && v.dy == best.dy) || !Fits(x, y, w, h, v))
            return;
        unsigned d = Differing(frame, x, y, w, h, v, differing);
        if (d < differing) {
            differing = d;
            best = v;
        }
    };
    for (size_t i = 0; i < count && differing != 0; ++i)
        consider(candidates[i]);
    for (int step = SEARCH_STEP; step > 0 && differing != 0; step /= 2) {
        Vector centre = best;
        const Vector around[4] = {{centre.dx + step, centre.dy}, {centre.dx - step, centre.dy},
                                  {centre.dx, centre.dy + step}, {centre.dx, centre.dy - step}};
        for (const Vector &v : around)
            if (differing != 0)
                consider(v);
    }
    return best;
}

void ZmbvEncoder::AppendXor(const ZmbvFrame &frame, int x, int y, int w, int h, Vector v)
{
    size_t at = delta_.size();
    delta_.resize(at + static_cast<size_t>(w) * h * 4);
    UINT32 *out = reinterpret_cast<UINT32 *>(&delta_[at]);
    for (int line = 0; line < h; ++line) {
        const UINT32 *now = frame.pixels + static_cast<size_t>(y + line) * frame.pitch + x;
        const UINT32 *before = &previous_[static_cast<size_t>(y + v.dy + line) * width_ + x + v.dx];
        for (int i = 0; i < w; ++i)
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
