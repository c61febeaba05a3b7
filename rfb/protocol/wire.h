// Building messages: big-endian numbers appended to a byte buffer.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace vnc {

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
}
inline void Put16(Bytes &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes &out, uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}
inline void PutBytes(Bytes &out, const void *data, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    out.insert(out.end(), p, p + size);
}
inline void PutString(Bytes &out, const std::string &text)
{
    Put32(out, static_cast<uint32_t>(text.size()));
    PutBytes(out, text.data(), text.size());
}
inline uint16_t Get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t Get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

} // namespace vnc
