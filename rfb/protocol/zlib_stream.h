// ZRLE's deflate stream, one for the life of a connection. Each update's
// rectangles are deflated as a run of their own (no reference to anything
// before the run), each flushed to a byte boundary, so the same bytes
// continue any viewer's stream wherever it stands: viewers in the same pixel
// format that are sent the same rectangles share them, and only a stream's
// first rectangle carries the zlib header before them.
#pragma once

#include <zlib.h>

#include "wire.h"

namespace rfb {

// Deflates runs of rectangles' data.
class RectDeflater {
public:
    RectDeflater();
    ~RectDeflater();
    RectDeflater(const RectDeflater &) = delete;
    RectDeflater &operator=(const RectDeflater &) = delete;
    // Starts a run: what follows refers to nothing deflated before.
    bool StartRun();
    // Appends in's deflate blocks, ended on a byte boundary; false if zlib failed.
    bool Deflate(const Bytes &in, Bytes &out);

private:
    z_stream stream_;
    bool ready_ = false;
};

class ZlibStream {
public:
    // Appends a rectangle's 4-byte length and its data: deflated by a
    // RectDeflater, after the zlib header if the stream starts with it.
    void PutRect(const uint8_t *deflated, size_t size, Bytes &out);

private:
    bool started_ = false;
};

} // namespace rfb
