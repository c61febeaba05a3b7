// A ZMBV (Zip Motion Blocks Video) encoder for 32-bit frames: lossless,
// made for screen content. A key frame is the whole image through a fresh
// zlib stream; a delta frame gives each block a motion vector into the
// previous frame and, where that is not enough, the block XORed against it,
// through the same zlib stream, flushed at each frame's end. Unchanged
// blocks cost next to nothing, so a still screen makes frames of a few bytes.
// The encoder keeps no pixels: the caller holds the last frame encoded and
// hands it back with the next one.
#pragma once

#include <windows.h>

#include <vector>

#include <zlib.h>

#include "image_change.h"

namespace apps::record {

// One frame to encode: 32-bit pixels (B, G, R, unused byte), lines from the
// top, `pitch` pixels apart. A delta frame also takes the last frame encoded
// (`previous`, unchanged since), the moves known to have made the new one
// (may be empty: the encoder then searches near vectors itself) and the
// rectangles every changed pixel lies in, moved ones included (NULL: any
// block may have changed, so every one is compared).
struct ZmbvFrame {
    const UINT32 *pixels;
    int pitch;
    const UINT32 *previous;
    int previousPitch;
    const std::vector<FrameMove> *moves;
    const std::vector<RECT> *changed;
};

class ZmbvEncoder {
public:
    // Measured on the scene and a desktop: 16x16 blocks and zlib level 6
    // give the smallest files for the time (docs/recording.md).
    static const int BLOCK = 16;
    static const int MAX_BLOCK = 255; // a byte of the key frame's header
    static const int DEFAULT_LEVEL = 6;
    // Vectors are signed bytes holding twice the offset (the low bit of dx
    // marks an XOR block): offsets from -64 to 63.
    static const int MAX_OFFSET = 63;
    // How far the encoder's own search looks, and how many vectors whose
    // sample line matches it evaluates in full for one block.
    static const int SEARCH_RADIUS = 8;
    static const int SEARCH_TRIES = 16;
    static_assert(SEARCH_RADIUS <= MAX_OFFSET, "the search stays within the vectors' range");

    ZmbvEncoder();
    ~ZmbvEncoder();
    ZmbvEncoder(const ZmbvEncoder &) = delete;
    ZmbvEncoder &operator=(const ZmbvEncoder &) = delete;

    // `block`: the key frames' block size unless EncodeKey is told another.
    bool Start(int width, int height, int level = DEFAULT_LEVEL, int block = BLOCK);
    // Encodes the frame into `out` (replaced); the first frame is always a
    // key frame. false only when zlib fails.
    bool Encode(const ZmbvFrame &frame, bool key, std::vector<BYTE> &out);
    // A key frame whose blocks, and those of the delta frames up to the next
    // key frame, are `block` pixels wide and high.
    bool EncodeKey(const ZmbvFrame &frame, int block, std::vector<BYTE> &out);
    // Encodes "nothing changed" without looking at the pixels.
    bool EncodeUnchanged(std::vector<BYTE> &out);

    // The block size for a stretch in which nothing changes: every frame
    // pays for its vector table, so the blocks are made large enough that
    // the table stays within 256 bytes (128 pixels at 1024 x 768, the
    // largest at 1920 x 1080), which zlib packs into 8 bytes.
    static int StillBlock(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    struct Vector {
        int dx, dy;
    };
    struct Area {
        int x, y, w, h;
    };
    void UseBlock(int block);
    bool CompressKey(const ZmbvFrame &frame, std::vector<BYTE> &out);
    void MarkChanged(const std::vector<RECT> &changed);
    void BuildDelta(const ZmbvFrame &frame);
    Area BlockArea(size_t block) const;
    bool RowUnchanged(const ZmbvFrame &frame, int row) const;
    Vector ChooseVector(const ZmbvFrame &frame, const Area &a, size_t block, unsigned &differing) const;
    struct Sample {
        int line, pixel;
    };
    Sample SamplePoint(const ZmbvFrame &frame, const Area &a) const;
    void Search(const ZmbvFrame &frame, const Area &a, Sample sample, Vector &best, unsigned &differing) const;
    // Takes v for the block when fewer lines differ with it.
    void Improve(const ZmbvFrame &frame, const Area &a, Vector v, Vector &best, unsigned &differing) const;
    unsigned Differing(const ZmbvFrame &frame, const Area &a, Vector v, unsigned limit) const;
    bool Fits(const Area &a, Vector v) const;
    size_t AppendXor(const ZmbvFrame &frame, const Area &a, Vector v, size_t at);
    // Deflates `lines` runs of `bytes` bytes, `pitch` bytes apart, after the
    // frame's header, and flushes the stream.
    bool Compress(const BYTE *data, size_t bytes, size_t lines, size_t pitch, bool key, std::vector<BYTE> &out);

    int width_ = 0, height_ = 0, keyBlock_ = BLOCK, block_ = BLOCK, level_ = DEFAULT_LEVEL;
    int columns_ = 0, rows_ = 0;
    bool started_ = false, haveKey_ = false, streamOpen_ = false;
    z_stream stream_;
    std::vector<Vector> vectors_;    // each block's vector in the last delta frame
    std::vector<BYTE> marked_;       // blocks a changed rectangle touches
    std::vector<unsigned> differing_; // each block's lines left to XOR
    std::vector<BYTE> delta_;        // vectors, then the XOR blocks: deltaBytes_ of them
    size_t deltaBytes_ = 0;
    std::vector<BYTE> packed_;       // deflate's output
    std::vector<BYTE> unchanged_;    // the vectors of a frame without change
};

} // namespace apps::record
