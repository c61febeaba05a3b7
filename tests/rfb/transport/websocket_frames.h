// RFC 6455 frames for tests: a client's, every field under the test's
// control, and the server's read back independently of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "wire.h"

namespace vnc_test_frames {

using rfb::Bytes;

inline const char RFC_KEY[] = "dGhlIHNhbXBsZSBub25jZQ==";
inline const char RFC_ACCEPT[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// The request Chromium sends for ws://127.0.0.1:5800/websockify from the
// page it loaded there.
inline std::string BrowserRequest(const std::string &extraFields = std::string(), const std::string &host = "127.0.0.1:5800")
{
    return "GET /websockify HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: Upgrade\r\nPragma: no-cache\r\nUpgrade: websocket\r\n"
           "Origin: http://" + host + "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + RFC_KEY +
           "\r\nSec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n" + extraFields + "\r\n";
}

inline Bytes Payload(size_t size, uint8_t seed = 1)
{
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return payload;
}

// A client frame as RFC 6455 lays it out, with every field under the
// test's control, including the ones a good client never gets wrong.
struct ClientFrame {
    uint8_t opcode = 2;
    bool fin = true;
    bool masked = true;
    uint8_t rsv = 0;
    int lengthBytes = -1; // 0, 2 or 8 extra bytes; -1: the shortest
    uint64_t statedLength = UINT64_MAX; // UINT64_MAX: the payload's
    Bytes payload;

    Bytes Encode() const
    {
        Bytes out;
        out.push_back(static_cast<uint8_t>((fin ? 0x80 : 0) | rsv << 4 | opcode));
        uint64_t length = statedLength == UINT64_MAX ? payload.size() : statedLength;
        int extra = lengthBytes >= 0 ? lengthBytes : length < 126 ? 0 : length <= 0xFFFF ? 2 : 8;
        uint8_t mask = masked ? 0x80 : 0;
        out.push_back(static_cast<uint8_t>(mask | (extra == 0 ? length : extra == 2 ? 126 : 127)));
        for (int i = extra - 1; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(length >> (8 * i)));
        const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
        if (masked)
            out.insert(out.end(), key, key + 4);
        for (size_t i = 0; i < payload.size(); ++i)
            out.push_back(masked ? payload[i] ^ key[i & 3] : payload[i]);
        return out;
    }
};

inline ClientFrame Frame(uint8_t opcode, const Bytes &payload, bool fin = true)
{
    ClientFrame frame;
    frame.opcode = opcode;
    frame.payload = payload;
    frame.fin = fin;
    return frame;
}

inline Bytes CloseBody(uint16_t code, const std::string &reason = std::string())
{
    Bytes body = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    for (char c : reason)
        body.push_back(static_cast<uint8_t>(c));
    return body;
}

// A server frame read back independently of the code under test.
struct ServerFrame {
    bool fin = false, masked = false;
    uint8_t opcode = 0;
    size_t headerSize = 0;
    Bytes payload;
};

inline std::vector<ServerFrame> ParseServerFrames(const Bytes &bytes)
{
    std::vector<ServerFrame> frames;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        ServerFrame frame;
        frame.fin = (bytes[at] & 0x80) != 0;
        frame.opcode = bytes[at] & 0x0F;
        frame.masked = (bytes[at + 1] & 0x80) != 0;
        uint64_t length = bytes[at + 1] & 0x7F;
        size_t header = 2;
        int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (extra) {
            length = 0;
            for (int i = 0; i < extra; ++i)
                length = length << 8 | bytes[at + 2 + i];
            header += extra;
        }
        EXPECT_LE(at + header + length, bytes.size()) << "a server frame runs past the bytes sent";
        if (at + header + length > bytes.size())
            break;
        frame.headerSize = header;
        frame.payload.assign(bytes.begin() + at + header, bytes.begin() + at + header + length);
        frames.push_back(frame);
        at += header + length;
    }
    EXPECT_EQ(at, bytes.size()) << "bytes left after the last whole server frame";
    return frames;
}

inline uint16_t CodeOf(const ServerFrame &close)
{
    return close.payload.size() >= 2 ? static_cast<uint16_t>(close.payload[0] << 8 | close.payload[1]) : 0;
}

} // namespace vnc_test_frames
