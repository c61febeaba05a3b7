#include "held_lines.h"

namespace rfb {

void HeldLines::Add(const Image &frame, const Rect &rect, size_t at)
{
    if (rect.Empty())
        return;
    if (frames_.empty() || !frames_.back().SameAs(frame))
        frames_.push_back(frame);
    const size_t line = static_cast<size_t>(rect.Width()) * 4;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const uint8_t *data = reinterpret_cast<const uint8_t *>(frame.Row(y) + rect.left);
        Piece *last = pieces_.empty() ? nullptr : &pieces_.back();
        // Lines that follow each other in memory (a whole-width rectangle)
        // go as one span.
        if (last && last->at == at && last->data + last->size == data)
            last->size += line;
        else
            pieces_.push_back({at, data, line});
        size_ += line;
    }
}

bool HeldLines::OnlyOf(const Image &frame) const
{
    for (const Image &held : frames_)
        if (!held.SameAs(frame))
            return false;
    return true;
}

size_t HeldLines::Gather(const Bytes &bytes, size_t from, OutputSpan *spans, size_t max) const
{
    size_t count = 0, offset = 0, taken = 0; // offset: of the output; taken: of bytes
    auto put = [&](const uint8_t *data, size_t size) {
        if (size && count < max && offset + size > from) {
            size_t skip = from > offset ? from - offset : 0;
            spans[count++] = {data + skip, size - skip};
        }
        offset += size;
    };
    for (const Piece &piece : pieces_) {
        if (count == max)
            return count;
        put(bytes.data() + taken, piece.at - taken);
        taken = piece.at;
        put(piece.data, piece.size);
    }
    put(bytes.data() + taken, bytes.size() - taken);
    return count;
}

void HeldLines::Clear()
{
    pieces_.clear();
    frames_.clear();
    size_ = 0;
}

} // namespace rfb
