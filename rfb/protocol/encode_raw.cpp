#include "encoder.h"
#include "encodings.h"

namespace vnc {

namespace {

void EncodeRaw(const Image &image, const Rect &rect, const PixelConverter &converter, Bytes &out)
{
    size_t line = static_cast<size_t>(rect.Width()) * converter.Format().BytesPerPixel();
    size_t at = out.size();
    out.resize(at + line * rect.Height());
    for (int y = rect.top; y < rect.bottom; ++y, at += line)
        converter.Convert(image.Row(y) + rect.left, rect.Width(), out.data() + at);
}

} // namespace

extern const Encoder RAW_ENCODER = {ENCODING_RAW, "Raw", false, true, EncodeRaw};

} // namespace vnc
