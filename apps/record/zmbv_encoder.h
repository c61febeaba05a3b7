// A ZMBV (Zip Motion Blocks Video) encoder for 32-bit frames: lossless,
// made for screen content. A key frame is the whole image through a fresh
// zlib stream; a delta frame gives each block a motion vector into the
// previous frame and, where that is not enough, the block XORed against it,
// through the same zlib stream, flushed at each frame's end. Unchanged
// blocks cost next to nothing, so a still screen makes frames of a few bytes.
#pragma once

#include <windows.h>

#include <vector>

#include <zlib.h>

#include "frame_move.h"

namespace apps::record {

// One frame to encode: 32-bit pixels (B, G, R, unused byte), lines from the
// top, `pitch` pixels apart, and the moves known to have made it (may be
// empty: the encoder then searches near vectors itself).
struct ZmbvFrame {
    const UINT32 *pixels;
    int pitch;
    const std::vector<FrameMove> *moves;
};

class ZmbvEncoder {
public:
    // Measured on the scene and a desktop: 16x16 blocks and zlib level 6
    // give the smallest files for the time (docs/recording.md).
    static const int BLOCK = 16;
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

    bool Start(int width, int height, int level = DEFAULT_LEVEL, int block = BLOCK);
    // Encodes the frame into `out` (replaced); the first frame is always a
    // key frame. false only when zlib fails.
    bool Encode(const ZmbvFrame &frame, bool key, std::vector<BYTE> &out);
    // Encodes "nothing changed" without looking at the pixels.
    bool EncodeUnchanged(std::vector<BYTE> &out);

    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    struct Vector {
        int dx, dy;
    };
    struct Area {
        int x, y, w, h;
    };
    void KeepFrame(const ZmbvFrame &frame);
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
    bool Compress(const BYTE *data, size_t size, BYTE flags, bool key, std::vector<BYTE> &out);

    int width_ = 0, height_ = 0, block_ = BLOCK, level_ = DEFAULT_LEVEL;
    int columns_ = 0, rows_ = 0;
    bool started_ = false, haveKey_ = false, streamOpen_ = false;
    z_stream stream_;
    std::vector<UINT32> previous_;   // the last frame encoded, width_ pixels a line
    std::vector<Vector> vectors_;    // each block's vector in the last delta frame
    std::vector<unsigned> differing_; // each block's lines left to XOR
    std::vector<BYTE> delta_;        // vectors, then the XOR blocks: deltaBytes_ of them
    size_t deltaBytes_ = 0;
    std::vector<BYTE> packed_;       // deflate's output
    std::vector<BYTE> unchanged_;    // the vectors of a frame without change
};

} // namespace apps::record
