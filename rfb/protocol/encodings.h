// The numbers of the encodings and pseudo-encodings this server knows, and
// the rectangle header they share. The encoders themselves are in encoder.h.
#pragma once

#include <stdint.h>

#include "region.h"
#include "wire.h"

namespace vnc {

enum Encoding : int32_t {
    ENCODING_RAW = 0,
    ENCODING_COPYRECT = 1,
    ENCODING_HEXTILE = 5,
    ENCODING_ZRLE = 16,
    PSEUDO_CURSOR = -239,
    PSEUDO_DESKTOP_SIZE = -223,
    PSEUDO_LAST_RECT = -224,
    PSEUDO_EXTENDED_DESKTOP_SIZE = -308,
};

inline void PutRectHeader(Bytes &out, const Rect &rect, int32_t encoding)
{
    Put16(out, rect.left);
    Put16(out, rect.top);
    Put16(out, rect.Width());
    Put16(out, rect.Height());
    Put32(out, static_cast<uint32_t>(encoding));
}

} // namespace vnc
