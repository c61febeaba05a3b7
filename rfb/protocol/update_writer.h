// Writes a viewer's FramebufferUpdate from what its tracker holds: copies
// first, then the changed rectangles in its encoding, the pointer's shape,
// and desktop-size changes in updates of their own.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "session.h"
#include "zlib_stream.h"

namespace rfb {

// The pointer as viewers draw it themselves: 0xAARRGGBB pixels.
struct CursorShape {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    bool visible = false;
    std::vector<uint32_t> argb;
};

// Encoded rectangles of the current image, shared by viewers that ask for the
// same rectangle in the same format and encoding; ZRLE's as an update's
// rectangles deflated in one run, which continues any connection's stream.
// Emptied whenever the image changes; past LIMIT bytes further encodings
// are not kept.
class EncodeCache {
public:
    static constexpr size_t LIMIT = 32u << 20;

    std::shared_ptr<const Bytes> Find(const std::string &key) const;
    void Store(const std::string &key, std::shared_ptr<const Bytes> data);
    void Clear()
    {
        entries_.clear();
        bytes_ = 0;
    }
    uint64_t Hits() const { return hits_; }
    RectDeflater &Deflater() { return deflater_; }

private:
    RectDeflater deflater_;
    std::map<std::string, std::shared_ptr<const Bytes>> entries_;
    mutable uint64_t hits_ = 0;
    size_t bytes_ = 0;
};

struct UpdateStats {
    uint64_t updates = 0;
    uint64_t bytes = 0;       // on the wire
    uint64_t rawBytes = 0;    // the same pixels as Raw would have sent them
    uint64_t copyRects = 0;
};

// Appends an update to the session's output if the viewer asked for one and
// has something to receive; returns whether it did.
// What the update WriteUpdate would append now takes at most, near enough:
// its pixels as Raw in the viewer's format, which no encoding exceeds by
// more than its few bytes a tile, and the headers.
size_t EstimatedUpdateBytes(Session &session, const CursorShape &cursor);

bool WriteUpdate(Session &session, const Image &screen, const CursorShape &cursor, EncodeCache &cache,
                 UpdateStats &stats);

} // namespace rfb
