#include "encoder.h"
#include "encodings.h"

namespace rfb {

namespace {

void EncodeRaw(const Image &image, const Rect &rect, const PixelConverter &converter, Bytes &out)
{
    size_t line = static_cast<size_t>(rect.Width()) * converter.Format().BytesPerPixel();
    if (converter.Native()) {
        // The lines as the image holds them, as a held frame's go out: the
        // top byte means nothing to a viewer of this format.
        for (int y = rect.top; y < rect.bottom; ++y) {
            const uint8_t *row = reinterpret_cast<const uint8_t *>(image.Row(y) + rect.left);
            out.insert(out.end(), row, row + line);
        }
        return;
    }
    size_t at = out.size();
    out.resize(at + line * rect.Height());
    for (int y = rect.top; y < rect.bottom; ++y, at += line)
        converter.Convert(image.Row(y) + rect.left, rect.Width(), out.data() + at);
}

} // namespace

extern const Encoder RAW_ENCODER = {ENCODING_RAW, "Raw", false, true, EncodeRaw};

} // namespace rfb
