// Pixels that go to the socket straight from a held frame: a session's
// output is its bytes with these lines between them, each after the bytes
// that preceded it when it was added. The frames stay held until Clear, so
// the capturer cannot write them again while their lines wait for room; the
// server copies what is left once a newer frame is taken, so that no frame
// is kept from the capturer's pool longer than without them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "image.h"
#include "wire.h"

namespace rfb {

// A run of the output in memory, as a gathering send takes it.
struct OutputSpan {
    const uint8_t *data;
    size_t size;
};

class HeldLines {
public:
    // The rectangle's lines of frame (a view: Image::Held), 4 bytes a pixel as
    // the frame holds them, after the first at bytes of the output.
    void Add(const Image &frame, const Rect &rect, size_t at);
    bool Empty() const { return pieces_.empty(); }
    // Every line is of frame (none counts too).
    bool OnlyOf(const Image &frame) const;
    size_t Size() const { return size_; }
    // The output (bytes with these lines between them) from offset from: at
    // most max spans, the first starting there; how many it gave.
    size_t Gather(const Bytes &bytes, size_t from, OutputSpan *spans, size_t max) const;
    // Lets go of the lines and their frames.
    void Clear();

private:
    struct Piece {
        size_t at; // in the output's bytes
        const uint8_t *data;
        size_t size;
    };
    std::vector<Piece> pieces_;
    std::vector<Image> frames_;
    size_t size_ = 0;
};

} // namespace rfb
