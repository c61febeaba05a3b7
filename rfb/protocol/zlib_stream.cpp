#include "zlib_stream.h"

#include <string.h>

namespace vnc {

ZlibStream::ZlibStream()
{
    memset(&stream_, 0, sizeof(stream_));
    // Level 1: most of ZRLE's gain is in its tiles; deflate's higher levels
    // cost time the capture-to-viewer latency feels.
    ready_ = deflateInit(&stream_, 1) == Z_OK;
}

ZlibStream::~ZlibStream()
{
    if (ready_)
        deflateEnd(&stream_);
}

bool ZlibStream::CompressRect(const Bytes &in, Bytes &out)
{
    if (!ready_)
        return false;
    size_t lengthAt = out.size();
    Put32(out, 0);
    size_t start = out.size();
    stream_.next_in = const_cast<Bytef *>(in.data());
    stream_.avail_in = static_cast<uInt>(in.size());
    do {
        size_t room = deflateBound(&stream_, stream_.avail_in) + 64;
        size_t at = out.size();
        out.resize(at + room);
        stream_.next_out = out.data() + at;
        stream_.avail_out = static_cast<uInt>(room);
        int result = deflate(&stream_, Z_SYNC_FLUSH);
        out.resize(at + room - stream_.avail_out);
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    uint32_t length = static_cast<uint32_t>(out.size() - start);
    out[lengthAt] = static_cast<uint8_t>(length >> 24);
    out[lengthAt + 1] = static_cast<uint8_t>(length >> 16);
    out[lengthAt + 2] = static_cast<uint8_t>(length >> 8);
    out[lengthAt + 3] = static_cast<uint8_t>(length);
    return true;
}

} // namespace vnc
