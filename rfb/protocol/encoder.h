// An encoding of rectangles' pixels that this server writes. Each is one
// file (encode_*.cpp, which defines its Encoder) and one entry in
// encoder_table.cpp; SetEncodings, the log line and the update writer all
// find it there.
#pragma once

#include <stdint.h>

#include "image.h"
#include "pixel_format.h"
#include "wire.h"

namespace rfb {

struct Encoder {
    int32_t id;       // in SetEncodings and in each rectangle's header
    const char *name; // as the log names it
    // Its data is deflated into the connection's stream, which lasts as long
    // as the connection; each rectangle is deflated on its own, so viewers
    // share the deflated bytes.
    bool keepsZlibStream;
    // In the server's own pixel format its data is the image's lines as they
    // are (4 bytes a pixel, the top byte too): cheaper written straight into
    // the output than cached, or sent from a held frame with no copy at all.
    bool plainCopyWhenNative;
    // Appends the rectangle's data, the part after its header.
    void (*encode)(const Image &image, const Rect &rect, const PixelConverter &converter, Bytes &out);
};

// The encoder with this number, or NULL if this server does not write it.
const Encoder *FindEncoder(int32_t id);
// What a viewer gets that lists no encoding this server writes: Raw, which
// every viewer reads.
const Encoder &DefaultEncoder();

} // namespace rfb
