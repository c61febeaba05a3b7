// The WebSocket transport driven as a browser would drive it: the upgrade
// request, masked frames cut anywhere, fragments, pings and closes, and
// every way a viewer can break the protocol, each ending with the close code
// a browser would show.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "digest.h"
#include "websocket.h"

using namespace vnc;

namespace {

const char RFC_KEY[] = "dGhlIHNhbXBsZSBub25jZQ==";
const char RFC_ACCEPT[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// The request Chromium sends for ws://127.0.0.1:5800/websockify from the
// page it loaded there.
std::string BrowserRequest(const std::string &extraFields = std::string(), const std::string &host = "127.0.0.1:5800")
{
    return "GET /websockify HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: Upgrade\r\nPragma: no-cache\r\nUpgrade: websocket\r\n"
           "Origin: http://" + host + "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + RFC_KEY +
           "\r\nSec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n" + extraFields + "\r\n";
}

void Feed(WebSocketConnection &ws, const std::string &text, Bytes &rfb)
{
    ws.Receive(reinterpret_cast<const uint8_t *>(text.data()), text.size(), rfb);
}

void Feed(WebSocketConnection &ws, const Bytes &bytes, Bytes &rfb)
{
    ws.Receive(bytes.data(), bytes.size(), rfb);
}

std::string Text(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes Payload(size_t size, uint8_t seed = 1)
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

ClientFrame Frame(uint8_t opcode, const Bytes &payload, bool fin = true)
{
    ClientFrame frame;
    frame.opcode = opcode;
    frame.payload = payload;
    frame.fin = fin;
    return frame;
}

Bytes CloseBody(uint16_t code, const std::string &reason = std::string())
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

std::vector<ServerFrame> ParseServerFrames(const Bytes &bytes)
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

// A connection past its handshake, its 101 taken away.
struct OpenConnection {
    WebSocketConnection ws;
    Bytes rfb;
    explicit OpenConnection(const WebSocketOptions &options = WebSocketOptions()) : ws(options)
    {
        Feed(ws, BrowserRequest(), rfb);
        EXPECT_EQ(ws.CurrentState(), WebSocketConnection::State::Open) << ws.CloseReason();
        ws.Outgoing().clear();
    }
    std::vector<ServerFrame> Replies()
    {
        std::vector<ServerFrame> frames = ParseServerFrames(ws.Outgoing());
        ws.Outgoing().clear();
        return frames;
    }
};

uint16_t CodeOf(const ServerFrame &close)
{
    return close.payload.size() >= 2 ? static_cast<uint16_t>(close.payload[0] << 8 | close.payload[1]) : 0;
}

std::string FieldOf(const std::string &response, const std::string &name)
{
    size_t at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "(none)";
    at += name.size() + 4;
    return response.substr(at, response.find("\r\n", at) - at);
}

} // namespace

TEST(WebSocketHandshake, SystemSha1AndBase64GiveTheKnownAcceptValue)
{
    EXPECT_EQ(WebSocketAccept(RFC_KEY), RFC_ACCEPT);
    uint8_t digest[SHA1_SIZE];
    ASSERT_TRUE(Sha1("abc", 3, digest));
    EXPECT_EQ(Base64(digest, sizeof(digest)), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // Padding of each length, and no line breaks in a text past 64 characters.
    EXPECT_EQ(Base64("", 0), "");
    EXPECT_EQ(Base64("f", 1), "Zg==");
    EXPECT_EQ(Base64("fo", 2), "Zm8=");
    EXPECT_EQ(Base64("foo", 3), "Zm9v");
    std::string long64(100, 'x');
    std::string encoded = Base64(long64.data(), long64.size());
    EXPECT_EQ(encoded.size(), 136u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
}

TEST(WebSocketHandshake, BrowserRequestIsAnsweredWith101AndTheBinaryProtocolWhenOffered)
{
    struct Case {
        const char *what;
        std::string extra;
        std::string protocol;
    } cases[] = {
        {"no subprotocol", "", ""},
        {"binary alone", "Sec-WebSocket-Protocol: binary\r\n", "binary"},
        {"binary among others", "Sec-WebSocket-Protocol: base64, Binary\r\n", "binary"},
        {"binary on a second line", "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Protocol: binary\r\n", "binary"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebSocketConnection ws;
        Bytes rfb;
        Feed(ws, BrowserRequest(c.extra), rfb);
        ASSERT_EQ(ws.CurrentState(), WebSocketConnection::State::Open) << ws.CloseReason();
        std::string answer = Text(ws.Outgoing());
        EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
        EXPECT_EQ(FieldOf(answer, "Sec-WebSocket-Accept"), RFC_ACCEPT);
        EXPECT_EQ(FieldOf(answer, "Upgrade"), "websocket");
        EXPECT_EQ(FieldOf(answer, "Connection"), "Upgrade");
        EXPECT_EQ(FieldOf(answer, "Sec-WebSocket-Protocol"), c.protocol.empty() ? "(none)" : c.protocol);
        // No extension is agreed, whatever the browser offers.
        EXPECT_EQ(FieldOf(answer, "Sec-WebSocket-Extensions"), "(none)");
        EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");
        EXPECT_EQ(ws.Protocol(), c.protocol);
        EXPECT_TRUE(rfb.empty());
    }
}

TEST(WebSocketHandshake, RequestsThatAreNotAGoodUpgradeAreRefusedWithTheirStatus)
{
    auto without = [](const std::string &field) {
        std::string request = BrowserRequest();
        size_t at = request.find("\r\n" + field + ":");
        return request.erase(at, request.find("\r\n", at + 2) - at);
    };
    auto replaced = [](const std::string &from, const std::string &to) {
        std::string request = BrowserRequest();
        return request.replace(request.find(from), from.size(), to);
    };
    struct Case {
        const char *what;
        std::string request;
        int status;
        WebSocketOptions options;
    } cases[] = {
        {"no Host", without("Host"), 400, {}},
        {"two Hosts", replaced("Pragma: no-cache", "Host: other:1"), 400, {}},
        {"a POST", replaced("GET ", "POST "), 400, {}},
        {"HTTP/1.0", replaced("HTTP/1.1", "HTTP/1.0"), 400, {}},
        {"no Upgrade field", without("Upgrade"), 400, {}},
        {"Upgrade to something else", replaced("Upgrade: websocket", "Upgrade: h2c"), 400, {}},
        {"Connection without upgrade", replaced("Connection: Upgrade", "Connection: keep-alive"), 400, {}},
        {"no Connection", without("Connection"), 400, {}},
        {"version 8", replaced("Version: 13", "Version: 8"), 426, {}},
        {"no version", without("Sec-WebSocket-Version"), 426, {}},
        {"no key", without("Sec-WebSocket-Key"), 400, {}},
        {"a key of 15 bytes", replaced(RFC_KEY, "dGhlIHNhbXBsZSBub25j"), 400, {}},
        {"a key of 17 bytes", replaced(RFC_KEY, "dGhlIHNhbXBsZSBub25jZQE="), 400, {}},
        {"a key with a character outside Base64", replaced(RFC_KEY, "dGhlIHNhbXBsZSBub25jZ!=="), 400, {}},
        {"two keys", replaced("Pragma: no-cache", std::string("Sec-WebSocket-Key: ") + RFC_KEY), 400, {}},
        {"a page from another site", replaced("Origin: http://127.0.0.1:5800", "Origin: http://evil.example"), 403,
         {}},
        {"a page on another port", replaced("Origin: http://127.0.0.1:5800", "Origin: http://127.0.0.1:8080"), 403,
         {}},
        {"a sandboxed page", replaced("Origin: http://127.0.0.1:5800", "Origin: null"), 403, {}},
        {"only protocols other than binary", BrowserRequest("Sec-WebSocket-Protocol: base64\r\n"), 400, {}},
        {"a rebound name without a password", BrowserRequest("", "evil.example:5800"), 403, {4u << 20, true, {}}},
        {"a name that begins like a loopback address", BrowserRequest("", "127.0.0.1.evil.example:5800"), 403,
         {4u << 20, true, {}}},
        {"a line without CR", replaced("Pragma: no-cache\r\n", "Pragma: no-cache\n"), 400, {}},
        {"a head past its bound",
         BrowserRequest("X-Padding: " + std::string(HttpHeadLimits().maxBytes, 'a') + "\r\n"), 400, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebSocketConnection ws(c.options);
        Bytes rfb;
        Feed(ws, c.request, rfb);
        // Frames right behind a refused request reach no one.
        Feed(ws, Frame(2, Payload(10)).Encode(), rfb);
        EXPECT_EQ(ws.CurrentState(), WebSocketConnection::State::Closed);
        EXPECT_EQ(ws.HandshakeStatus(), c.status) << ws.CloseReason();
        std::string answer = Text(ws.Outgoing());
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << answer;
        EXPECT_EQ(FieldOf(answer, "Sec-WebSocket-Version"), c.status == 426 ? "13" : "(none)");
        EXPECT_FALSE(ws.CloseReason().empty());
        EXPECT_TRUE(rfb.empty());
    }
}

TEST(WebSocketHandshake, OtherClientsAndLoopbackNamesAreAccepted)
{
    WebSocketOptions loopbackOnly;
    loopbackOnly.loopbackHostOnly = true;
    struct Case {
        const char *what;
        std::string request;
        WebSocketOptions options;
    } cases[] = {
        {"a client without Origin (not a browser)",
         "GET / HTTP/1.1\r\nHost: 10.1.2.3:5800\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
         "Sec-WebSocket-Key: " + std::string(RFC_KEY) + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
         {}},
        {"localhost", BrowserRequest("", "localhost:5800"), loopbackOnly},
        {"127.0.0.1", BrowserRequest("", "127.0.0.1:5800"), loopbackOnly},
        {"another loopback address", BrowserRequest("", "127.0.0.2"), loopbackOnly},
        {"IPv6 loopback", BrowserRequest("", "[::1]:5800"), loopbackOnly},
        {"an origin in capitals", BrowserRequest("", "LocalHost:5800"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebSocketConnection ws(c.options);
        Bytes rfb;
        Feed(ws, c.request, rfb);
        EXPECT_EQ(ws.CurrentState(), WebSocketConnection::State::Open) << ws.CloseReason();
        EXPECT_EQ(ws.HandshakeStatus(), 101);
    }
}

TEST(WebSocketFrames, PayloadsOfEveryLengthFormArriveWholeHoweverTheBytesAreCut)
{
    // The first frames rides in the same read as the request; the rest come
    // cut at random places, down to single bytes.
    std::mt19937 random(25);
    std::vector<size_t> sizes = {0, 1, 125, 126, 127, 65535, 65536, 200000};
    for (size_t maxPiece : {size_t(1), size_t(3), size_t(7000), size_t(1) << 20}) {
        SCOPED_TRACE("pieces of at most " + std::to_string(maxPiece) + " bytes");
        WebSocketConnection ws;
        Bytes stream, expected, rfb;
        std::string request = BrowserRequest();
        stream.assign(request.begin(), request.end());
        for (size_t i = 0; i < sizes.size(); ++i) {
            Bytes payload = Payload(sizes[i], static_cast<uint8_t>(i));
            Bytes frame = Frame(2, payload).Encode();
            stream.insert(stream.end(), frame.begin(), frame.end());
            expected.insert(expected.end(), payload.begin(), payload.end());
        }
        for (size_t at = 0; at < stream.size();) {
            size_t piece = std::min<size_t>(1 + random() % maxPiece, stream.size() - at);
            ws.Receive(stream.data() + at, piece, rfb);
            at += piece;
        }
        EXPECT_EQ(ws.CurrentState(), WebSocketConnection::State::Open) << ws.CloseReason();
        ASSERT_EQ(rfb.size(), expected.size());
        EXPECT_TRUE(rfb == expected);
    }
}

TEST(WebSocketFrames, FragmentsJoinAndControlFramesBetweenThemAreAnswered)
{
    OpenConnection c;
    Bytes stream;
    auto add = [&](const ClientFrame &frame) {
        Bytes bytes = frame.Encode();
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    };
    add(Frame(2, Payload(3, 10), false));
    add(Frame(9, Payload(5, 20)));         // ping inside the message
    add(Frame(0, Payload(0), false));      // an empty fragment
    add(Frame(10, Payload(4)));            // an unasked pong is ignored
    add(Frame(0, Payload(300, 30), true)); // the last fragment
    add(Frame(9, Payload(125, 40)));       // the longest control frame
    Feed(c.ws, stream, c.rfb);

    Bytes expected = Payload(3, 10);
    Bytes last = Payload(300, 30);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_TRUE(c.rfb == expected);
    std::vector<ServerFrame> replies = c.Replies();
    ASSERT_EQ(replies.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(replies[i].opcode, 10) << "reply " << i << " is not a pong";
        EXPECT_TRUE(replies[i].fin);
        EXPECT_FALSE(replies[i].masked);
    }
    EXPECT_TRUE(replies[0].payload == Payload(5, 20));
    EXPECT_TRUE(replies[1].payload == Payload(125, 40));
    EXPECT_EQ(c.ws.CurrentState(), WebSocketConnection::State::Open);
}

TEST(WebSocketFrames, ProtocolFaultsCloseWithTheirCodeAndNothingAfterThemIsDelivered)
{
    auto unmasked = Frame(2, Payload(4));
    unmasked.masked = false;
    auto reserved = Frame(2, Payload(4));
    reserved.rsv = 4; // RSV1: compression that was never agreed
    auto longPing = Frame(9, Payload(126));
    auto nonMinimal16 = Frame(2, Payload(100));
    nonMinimal16.lengthBytes = 2;
    auto nonMinimal64 = Frame(2, Payload(1000));
    nonMinimal64.lengthBytes = 8;
    auto huge = Frame(2, Bytes());
    huge.statedLength = uint64_t(1) << 40;
    auto topBit = Frame(2, Bytes());
    topBit.statedLength = uint64_t(1) << 63;
    auto overBound = Frame(2, Bytes());
    overBound.statedLength = (4u << 20) + 1;
    struct Case {
        const char *what;
        std::vector<ClientFrame> frames;
        uint16_t code;
    } cases[] = {
        {"an unmasked frame", {unmasked}, 1002},
        {"a text frame", {Frame(1, Payload(4))}, 1003},
        {"a reserved bit", {reserved}, 1002},
        {"an unknown data opcode", {Frame(3, Payload(4))}, 1002},
        {"an unknown control opcode", {Frame(0xB, Payload(4))}, 1002},
        {"a fragmented ping", {Frame(9, Payload(4), false)}, 1002},
        {"a fragmented close", {Frame(8, CloseBody(1000), false)}, 1002},
        {"a ping of 126 bytes", {longPing}, 1002},
        {"a continuation with no message", {Frame(0, Payload(4))}, 1002},
        {"a new message inside a fragmented one", {Frame(2, Payload(4), false), Frame(2, Payload(4))}, 1002},
        {"a text fragment inside a binary message", {Frame(2, Payload(4), false), Frame(1, Payload(4))}, 1003},
        {"a 16-bit length below 126", {nonMinimal16}, 1002},
        {"a 64-bit length below 65536", {nonMinimal64}, 1002},
        {"a 64-bit length with its top bit", {topBit}, 1002},
        {"a terabyte frame", {huge}, 1009},
        {"a frame one byte past the bound", {overBound}, 1009},
        {"fragments that together pass the bound",
         {Frame(2, Payload(3u << 20), false), Frame(0, Payload(1u << 20), false), Frame(0, Payload(1))},
         1009},
        {"a close with a one-byte body", {Frame(8, Bytes{3})}, 1002},
        {"a close with code 1005", {Frame(8, CloseBody(1005))}, 1002},
        {"a close with code 999", {Frame(8, CloseBody(999))}, 1002},
        {"a close with code 2000", {Frame(8, CloseBody(2000))}, 1002},
        {"a close whose reason is not UTF-8", {Frame(8, CloseBody(1000, "\xC3\x28"))}, 1007},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpenConnection open;
        Bytes stream;
        Bytes delivered;
        for (const ClientFrame &frame : c.frames) {
            Bytes bytes = frame.Encode();
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        for (size_t i = 0; i + 1 < c.frames.size(); ++i)
            if (c.frames[i].opcode == 2 || c.frames[i].opcode == 0)
                delivered.insert(delivered.end(), c.frames[i].payload.begin(), c.frames[i].payload.end());
        Bytes after = Frame(2, Payload(8)).Encode();
        stream.insert(stream.end(), after.begin(), after.end());
        Feed(open.ws, stream, open.rfb);

        EXPECT_EQ(open.ws.CurrentState(), WebSocketConnection::State::Closed);
        EXPECT_EQ(open.ws.CloseCode(), c.code) << open.ws.CloseReason();
        EXPECT_FALSE(open.ws.CloseReason().empty());
        std::vector<ServerFrame> replies = open.Replies();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].opcode, 8);
        EXPECT_EQ(CodeOf(replies[0]), c.code);
        EXPECT_TRUE(open.rfb == delivered) << open.rfb.size() << " bytes delivered, " << delivered.size()
                                           << " expected";
        Bytes out;
        EXPECT_FALSE(open.ws.Wrap(Payload(4), out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(WebSocketFrames, ViewersCloseIsEchoedAndServersCloseWaitsForTheAnswer)
{
    struct Case {
        const char *what;
        Bytes body;
        Bytes echo;
    } cases[] = {
        {"with a code and reason", CloseBody(1000, "bye \xE2\x9C\x93"), CloseBody(1000)},
        {"with a private code", CloseBody(4001), CloseBody(4001)},
        {"without a code", Bytes(), Bytes()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpenConnection open;
        Feed(open.ws, Frame(8, c.body).Encode(), open.rfb);
        EXPECT_EQ(open.ws.CurrentState(), WebSocketConnection::State::Closed);
        std::vector<ServerFrame> replies = open.Replies();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].opcode, 8);
        EXPECT_TRUE(replies[0].payload == c.echo);
        // Nothing more once closed.
        Feed(open.ws, Frame(9, Payload(2)).Encode(), open.rfb);
        EXPECT_TRUE(open.ws.Outgoing().empty());
    }

    OpenConnection open;
    open.ws.Close(WS_CLOSE_GOING_AWAY, "the server is stopping");
    EXPECT_EQ(open.ws.CurrentState(), WebSocketConnection::State::Closing);
    std::vector<ServerFrame> replies = open.Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(CodeOf(replies[0]), WS_CLOSE_GOING_AWAY);
    Bytes out;
    EXPECT_FALSE(open.ws.Wrap(Payload(4), out)) << "data after the server's close frame";
    // The viewer's data and pings in flight are dropped; its close ends it
    // without a second close frame.
    Bytes stream = Frame(2, Payload(6)).Encode();
    Bytes ping = Frame(9, Payload(2)).Encode(), close = Frame(8, CloseBody(1001)).Encode();
    stream.insert(stream.end(), ping.begin(), ping.end());
    stream.insert(stream.end(), close.begin(), close.end());
    Feed(open.ws, stream, open.rfb);
    EXPECT_TRUE(open.rfb.empty());
    EXPECT_TRUE(open.ws.Outgoing().empty());
    EXPECT_EQ(open.ws.CurrentState(), WebSocketConnection::State::Closed);
    EXPECT_EQ(open.ws.CloseReason(), "the server is stopping");
}

TEST(WebSocketFrames, ServerBytesBecomeOneUnmaskedBinaryFramePerChunk)
{
    OpenConnection open;
    for (size_t size : {size_t(1), size_t(125), size_t(126), size_t(65535), size_t(65536), size_t(300000)}) {
        SCOPED_TRACE(size);
        Bytes chunk = Payload(size, 3), out = {0xEE};
        ASSERT_TRUE(open.ws.Wrap(chunk, out));
        EXPECT_EQ(out[0], 0xEE) << "what was in the output before is kept";
        out.erase(out.begin());
        std::vector<ServerFrame> frames = ParseServerFrames(out);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(frames[0].fin);
        EXPECT_FALSE(frames[0].masked);
        EXPECT_EQ(frames[0].opcode, 2);
        EXPECT_EQ(frames[0].headerSize, size < 126 ? 2u : size <= 65535 ? 4u : 10u);
        EXPECT_TRUE(frames[0].payload == chunk);
        uint8_t header[WebSocketConnection::MAX_HEADER];
        ASSERT_EQ(WebSocketConnection::BinaryFrameHeader(size, header), frames[0].headerSize);
        EXPECT_TRUE(std::equal(header, header + frames[0].headerSize, out.begin()));
    }
    Bytes out;
    EXPECT_TRUE(open.ws.Wrap(Bytes(), out));
    EXPECT_TRUE(out.empty()) << "an empty chunk made a frame";
}

TEST(WebSocketFrames, RequestReadByTheCallerIsAcceptedAsFromTheConnection)
{
    HttpHeadReader reader;
    std::string request = BrowserRequest("Sec-WebSocket-Protocol: binary\r\n");
    Bytes frame = Frame(2, Payload(9)).Encode();
    Bytes bytes(request.begin(), request.end());
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    size_t used = 0;
    ASSERT_EQ(reader.Feed(bytes.data(), bytes.size(), used), HttpHeadReader::Status::Complete);
    EXPECT_EQ(used, request.size());
    ASSERT_EQ(ClassifyRequest(reader.Request()), HttpRequestKind::WebSocket);

    WebSocketConnection ws;
    ASSERT_TRUE(ws.Accept(reader.Request()));
    EXPECT_EQ(ws.Protocol(), "binary");
    EXPECT_EQ(FieldOf(Text(ws.Outgoing()), "Sec-WebSocket-Accept"), RFC_ACCEPT);
    Bytes rfb;
    ws.Receive(bytes.data() + used, bytes.size() - used, rfb);
    EXPECT_TRUE(rfb == Payload(9));
    EXPECT_FALSE(ws.Accept(reader.Request())) << "a second handshake on an open connection";
}
