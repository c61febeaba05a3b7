#include "zlib_stream.h"

#include <string.h>

namespace rfb {

namespace {

// A zlib stream's header for a 32 KB window and the fastest level, as the
// raw deflate below writes (the two bytes a multiple of 31, as zlib checks).
const uint8_t ZLIB_HEADER[2] = {0x78, 0x01};

} // namespace

RectDeflater::RectDeflater()
{
    memset(&stream_, 0, sizeof(stream_));
    // Level 1: most of ZRLE's gain is in its tiles; deflate's higher levels
    // cost time the capture-to-viewer latency feels. Raw deflate (negative
    // window bits): the header goes once a connection, not once a rectangle.
    ready_ = deflateInit2(&stream_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

RectDeflater::~RectDeflater()
{
    if (ready_)
        deflateEnd(&stream_);
}

// A reset forgets the history, so no match reaches into data a viewer may
// never have been sent. It clears deflate's hash table (64 KB), so it is done
// once an update, not once a rectangle.
bool RectDeflater::StartRun()
{
    return ready_ && deflateReset(&stream_) == Z_OK;
}

bool RectDeflater::Deflate(const Bytes &in, Bytes &out)
{
    if (!ready_)
        return false;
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
    return true;
}

void ZlibStream::PutRect(const uint8_t *deflated, size_t size, Bytes &out)
{
    size_t header = started_ ? 0 : sizeof(ZLIB_HEADER);
    Put32(out, static_cast<uint32_t>(header + size));
    out.insert(out.end(), ZLIB_HEADER, ZLIB_HEADER + header);
    out.insert(out.end(), deflated, deflated + size);
    started_ = true;
}

} // namespace rfb
