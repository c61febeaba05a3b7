// One deflate stream for the life of a connection, as ZRLE requires: each
// rectangle's data is flushed to a byte boundary, never reset.
#pragma once

#include <zlib.h>

#include "wire.h"

namespace vnc {

class ZlibStream {
public:
    ZlibStream();
    ~ZlibStream();
    ZlibStream(const ZlibStream &) = delete;
    ZlibStream &operator=(const ZlibStream &) = delete;
    // Appends the 4-byte length and the compressed data; false if zlib failed.
    bool CompressRect(const Bytes &in, Bytes &out);

private:
    z_stream stream_;
    bool ready_ = false;
};

} // namespace vnc
