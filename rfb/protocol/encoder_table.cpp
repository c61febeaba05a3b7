#include "encoder.h"

#include "encodings.h"

namespace vnc {

// Defined in their own files, encode_*.cpp.
extern const Encoder RAW_ENCODER, HEXTILE_ENCODER, ZRLE_ENCODER;

namespace {

const Encoder *const ENCODERS[] = {&RAW_ENCODER, &HEXTILE_ENCODER, &ZRLE_ENCODER};

} // namespace

const Encoder *FindEncoder(int32_t id)
{
    for (const Encoder *encoder : ENCODERS)
        if (encoder->id == id)
            return encoder;
    return nullptr;
}

const Encoder &DefaultEncoder()
{
    return RAW_ENCODER;
}

} // namespace vnc
