#include "update_writer.h"

#include <algorithm>

#include "encoder.h"
#include "encodings.h"

namespace rfb {

std::shared_ptr<const Bytes> EncodeCache::Find(const std::string &key) const
{
    auto it = entries_.find(key);
    if (it == entries_.end())
        return nullptr;
    ++hits_;
    return it->second;
}

void EncodeCache::Store(const std::string &key, std::shared_ptr<const Bytes> data)
{
    if (bytes_ + data->size() > LIMIT)
        return;
    bytes_ += data->size();
    entries_[key] = std::move(data);
}

namespace {

std::string CacheKey(int32_t encoding, const PixelFormat &format, const Rect &rect)
{
    uint8_t wire[PixelFormat::WIRE_SIZE];
    format.Write(wire);
    std::string key(reinterpret_cast<const char *>(wire), sizeof(wire));
    int32_t numbers[5] = {encoding, rect.left, rect.top, rect.right, rect.bottom};
    key.append(reinterpret_cast<const char *>(numbers), sizeof(numbers));
    return key;
}

// The rectangle's data in the viewer's encoding.
std::shared_ptr<const Bytes> Encoded(const Encoder &encoder, const Image &screen, const Rect &rect,
                                     const PixelConverter &converter, EncodeCache &cache)
{
    std::string key = CacheKey(encoder.id, converter.Format(), rect);
    if (auto found = cache.Find(key))
        return found;
    auto data = std::make_shared<Bytes>();
    encoder.encode(screen, rect, converter, *data);
    cache.Store(key, data);
    return data;
}

// For an encoding that keeps a zlib stream: the rectangles' data deflated as
// one run, each as its 4-byte length and its bytes; none if deflate failed.
std::shared_ptr<const Bytes> DeflatedRun(const Encoder &encoder, const Image &screen, const std::vector<Rect> &rects,
                                         const PixelConverter &converter, EncodeCache &cache)
{
    std::string key = CacheKey(encoder.id, converter.Format(), Rect());
    for (const Rect &rect : rects) {
        int32_t numbers[4] = {rect.left, rect.top, rect.right, rect.bottom};
        key.append(reinterpret_cast<const char *>(numbers), sizeof(numbers));
    }
    if (auto found = cache.Find(key))
        return found;
    RectDeflater &deflater = cache.Deflater();
    if (!deflater.StartRun())
        return nullptr;
    auto run = std::make_shared<Bytes>();
    Bytes tiles;
    for (const Rect &rect : rects) {
        tiles.clear();
        encoder.encode(screen, rect, converter, tiles);
        size_t lengthAt = run->size();
        Put32(*run, 0);
        if (!deflater.Deflate(tiles, *run))
            return nullptr;
        uint32_t length = static_cast<uint32_t>(run->size() - lengthAt - 4);
        for (int i = 0; i < 4; ++i)
            (*run)[lengthAt + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    }
    cache.Store(key, run);
    return run;
}

// Copies are done by the viewer one after another from its own pixels:
// those whose sources lie ahead in the direction of the move go first.
std::vector<Rect> CopyOrder(const Region &copied, int dx, int dy)
{
    std::vector<Rect> rects = copied.Rects();
    std::sort(rects.begin(), rects.end(), [dx, dy](const Rect &a, const Rect &b) {
        if (a.top != b.top)
            return dy > 0 ? a.top > b.top : a.top < b.top;
        return dx > 0 ? a.left > b.left : a.left < b.left;
    });
    return rects;
}

void PutCursor(Bytes &out, const CursorShape &cursor, const PixelConverter &converter)
{
    int w = cursor.visible ? cursor.width : 0, h = cursor.visible ? cursor.height : 0;
    PutRectHeader(out, Rect::Sized(w ? cursor.hotX : 0, h ? cursor.hotY : 0, w, h), PSEUDO_CURSOR);
    if (w == 0 || h == 0)
        return;
    uint8_t bytes[4];
    for (int i = 0; i < w * h; ++i) {
        converter.Store(converter.Value(cursor.argb[i] & 0xFFFFFF), bytes);
        PutBytes(out, bytes, converter.Format().BytesPerPixel());
    }
    int rowBytes = (w + 7) / 8;
    for (int y = 0; y < h; ++y)
        for (int bx = 0; bx < rowBytes; ++bx) {
            uint8_t mask = 0;
            for (int bit = 0; bit < 8 && bx * 8 + bit < w; ++bit)
                if ((cursor.argb[y * w + bx * 8 + bit] >> 24) >= 0x80)
                    mask |= static_cast<uint8_t>(0x80 >> bit);
            Put8(out, mask);
        }
}

void PutDesktopSize(Bytes &out, const Session &session, int width, int height)
{
    if (session.Wants().extendedDesktopSize) {
        PutRectHeader(out, Rect::Sized(session.ResizeReason(), session.ResizeStatus(), width, height),
                      PSEUDO_EXTENDED_DESKTOP_SIZE);
        Put8(out, 1);
        Put8(out, 0);
        Put16(out, 0);
        Put32(out, 0); // the one screen's id
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, width);
        Put16(out, height);
        Put32(out, 0);
    } else {
        PutRectHeader(out, Rect::Sized(0, 0, width, height), PSEUDO_DESKTOP_SIZE);
    }
}

} // namespace

size_t EstimatedUpdateBytes(Session &session, const CursorShape &cursor)
{
    const UpdateTracker &tracker = session.Tracker();
    size_t bytesPerPixel = session.Converter().Format().BytesPerPixel();
    int64_t area = tracker.Changed().Area() + (session.Wants().copyRect ? 0 : tracker.Copied().Area());
    size_t rects = tracker.Changed().Rects().size() + tracker.Copied().Rects().size() + 2;
    size_t pixels = static_cast<size_t>(area) * bytesPerPixel;
    // Hextile adds a byte per 16x16 tile, ZRLE one per 64x64 tile and
    // deflate's block headers: well under 1/64 of Raw.
    return pixels + pixels / 64 + rects * 16 + cursor.argb.size() * (bytesPerPixel + 1) + 64;
}

bool WriteUpdate(Session &session, const Image &screen, const CursorShape &cursor, EncodeCache &cache,
                 UpdateStats &stats)
{
    if (!session.Normal() || !session.UpdateRequested())
        return false;
    const Session::Features &wants = session.Wants();
    bool resize = session.ResizePending() &&
                  (wants.extendedDesktopSize || (wants.desktopSize && session.ResizeReason() == 0));
    if (session.ResizePending() && !resize)
        session.ResizeSent();
    bool sendCursor = wants.cursor && session.CursorPending();
    UpdateTracker &tracker = session.Tracker();
    tracker.Clip(screen.Bounds());
    if (!wants.copyRect)
        tracker.CopiesToChanged();
    if (!resize && !sendCursor && tracker.Empty() && !session.AnswerEvenIfEmpty())
        return false;

    Bytes &out = session.Output();
    size_t start = session.OutputSize();
    Put8(out, 0);
    Put8(out, 0);
    size_t countAt = out.size();
    Put16(out, 0);
    uint32_t count = 0;
    const PixelConverter &converter = session.Converter();

    if (resize) {
        // An update with a new size carries no pixels: the viewer's old ones
        // are gone. The whole new desktop follows at the next request.
        PutDesktopSize(out, session, screen.width, screen.height);
        ++count;
        session.ResizeSent();
    } else {
        for (const Rect &rect : CopyOrder(tracker.Copied(), tracker.CopyDx(), tracker.CopyDy())) {
            PutRectHeader(out, rect, ENCODING_COPYRECT);
            Put16(out, rect.left - tracker.CopyDx());
            Put16(out, rect.top - tracker.CopyDy());
            ++count;
            ++stats.copyRects;
            stats.rawBytes += rect.Area() * converter.Format().BytesPerPixel();
        }
        const Encoder &encoder = *wants.encoder;
        const std::vector<Rect> &rects = tracker.Changed().Rects();
        std::shared_ptr<const Bytes> run;
        size_t runAt = 0;
        if (encoder.keepsZlibStream) {
            run = DeflatedRun(encoder, screen, rects, converter, cache);
            if (!run) {
                session.Close("compression failed");
                return false;
            }
        }
        for (const Rect &rect : rects) {
            PutRectHeader(out, rect, encoder.id);
            if (run) {
                uint32_t length = Get32(run->data() + runAt);
                session.Zlib().PutRect(run->data() + runAt + 4, length, out);
                runAt += 4 + length;
            } else if (encoder.plainCopyWhenNative && converter.Native()) {
                // The frame's own lines: sent from where they are, or copied
                // straight into the output, which costs less than a shared
                // copy copied again.
                if (session.SendsHeldLines() && screen.Held())
                    session.Held().Add(screen, rect, out.size());
                else
                    encoder.encode(screen, rect, converter, out);
            } else {
                auto data = Encoded(encoder, screen, rect, converter, cache);
                out.insert(out.end(), data->begin(), data->end());
            }
            ++count;
            stats.rawBytes += rect.Area() * converter.Format().BytesPerPixel();
        }
        tracker.Clear();
    }
    if (sendCursor) {
        PutCursor(out, cursor, converter);
        ++count;
        session.SetCursorPending(false);
    }
    // The count is always known here, so LastRect is never needed: some
    // viewers drop every zero-sized rectangle before they look at its
    // encoding, and one that drops LastRect waits for 65535 rectangles.
    out[countAt] = static_cast<uint8_t>(count >> 8);
    out[countAt + 1] = static_cast<uint8_t>(count);
    session.UpdateSent();
    ++stats.updates;
    stats.bytes += session.OutputSize() - start;
    return true;
}

} // namespace rfb
