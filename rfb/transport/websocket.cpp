#include "websocket.h"

#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include "digest.h"

namespace vnc {

namespace {

const char ACCEPT_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum Opcode : uint8_t {
    OP_CONTINUATION = 0x0,
    OP_TEXT = 0x1,
    OP_BINARY = 0x2,
    OP_CLOSE = 0x8,
    OP_PING = 0x9,
    OP_PONG = 0xA,
};

const uint8_t FIN_BIT = 0x80, RSV_BITS = 0x70, OPCODE_BITS = 0x0F, MASK_BIT = 0x80, LENGTH_BITS = 0x7F;
const size_t MAX_CONTROL_PAYLOAD = 125;

bool IsControl(uint8_t opcode)
{
    return (opcode & 0x8) != 0;
}

// The bytes the header will have, known from its second byte.
size_t HeaderSize(uint8_t second)
{
    uint8_t length = second & LENGTH_BITS;
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
}

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// 16 bytes in Base64: 22 characters and two of padding.
bool IsKey(const std::string &key)
{
    if (key.size() != 24 || key.compare(22, 2, "==") != 0)
        return false;
    for (size_t i = 0; i < 22; ++i)
        if (!IsBase64Char(key[i]))
            return false;
    return true;
}

// The name in a Host field or an Origin's authority, without its port.
std::string HostName(const std::string &authority)
{
    if (!authority.empty() && authority[0] == '[') {
        size_t end = authority.find(']');
        return end == std::string::npos ? authority : authority.substr(0, end + 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool IsLoopbackName(const std::string &name)
{
    if (SameWithoutCase(name, "localhost") || name == "[::1]")
        return true;
    // An address in digits and dots (inet_addr also reads "127.1"); a name
    // such as 127.0.0.1.example is not one.
    if (name.empty() || name.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    unsigned long address = inet_addr(name.c_str());
    return address != INADDR_NONE && (ntohl(address) >> 24) == 127;
}

// A browser names the page's origin; the page must have come from this
// server (the same host and port as the request's Host), or any page the
// user visits could drive the desktop through the user's browser.
bool SameOrigin(const std::string &origin, const std::string &host)
{
    size_t scheme = origin.find("://");
    if (scheme == std::string::npos)
        return false; // "null": a sandboxed page or a local file
    std::string authority = origin.substr(scheme + 3);
    return authority.find('/') == std::string::npos && SameWithoutCase(authority, host);
}

// Close codes a peer may send (RFC 6455 7.4 and the IANA registry).
bool IsValidPeerCloseCode(uint16_t code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

bool IsUtf8(const uint8_t *text, size_t size)
{
    return size == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(text),
                                            static_cast<int>(size), NULL, 0) > 0;
}

} // namespace

std::string WebSocketAccept(const std::string &key)
{
    std::string text = key + ACCEPT_GUID;
    uint8_t digest[SHA1_SIZE];
    if (!Sha1(text.data(), text.size(), digest))
        return std::string();
    return Base64(digest, sizeof(digest));
}

WebSocketConnection::WebSocketConnection(const WebSocketOptions &options) : options_(options), head_(options.head)
{
}

// --- handshake ---------------------------------------------------------

int WebSocketConnection::CheckHandshake(const HttpRequest &request, std::string &extraFields)
{
    std::string host = request.Field("Host");
    if (request.method != "GET" || request.version != "HTTP/1.1")
        closeReason_ = "the upgrade request is not an HTTP/1.1 GET";
    else if (request.FieldCount("Host") != 1 || host.empty())
        closeReason_ = "the upgrade request has no single Host";
    else if (!request.FieldHasToken("Upgrade", "websocket") || !request.FieldHasToken("Connection", "Upgrade"))
        closeReason_ = "the request does not ask to upgrade to websocket";
    else if (request.FieldCount("Sec-WebSocket-Version") != 1 || request.Field("Sec-WebSocket-Version") != "13") {
        closeReason_ = "the viewer's WebSocket version is not 13";
        extraFields = "Sec-WebSocket-Version: 13\r\n";
        return 426;
    } else if (request.FieldCount("Sec-WebSocket-Key") != 1 || !IsKey(request.Field("Sec-WebSocket-Key")))
        closeReason_ = "the upgrade request's Sec-WebSocket-Key is not 16 bytes in Base64";
    else if (request.FieldCount("Origin") != 0 && !SameOrigin(request.Field("Origin"), host)) {
        closeReason_ = "the page's origin " + request.Field("Origin") + " is not this server";
        return 403;
    } else if (options_.loopbackHostOnly && !IsLoopbackName(HostName(host))) {
        closeReason_ = "the request names the host " + host + ", not the loopback interface";
        return 403;
    } else if (request.FieldCount("Sec-WebSocket-Protocol") != 0 &&
               !request.FieldHasToken("Sec-WebSocket-Protocol", "binary"))
        closeReason_ = "the viewer offers no subprotocol but binary would do";
    else
        return 101;
    return 400;
}

void WebSocketConnection::RefuseHandshake(int status, const std::string &extraFields)
{
    handshakeStatus_ = status;
    PutHttpError(outgoing_, status, extraFields);
    state_ = State::Closed;
}

bool WebSocketConnection::Accept(const HttpRequest &request)
{
    if (state_ != State::Handshake)
        return false;
    std::string extraFields;
    int status = CheckHandshake(request, extraFields);
    if (status != 101) {
        RefuseHandshake(status, extraFields);
        return false;
    }
    std::string accept = WebSocketAccept(request.Field("Sec-WebSocket-Key"));
    if (accept.empty()) {
        closeReason_ = "the system's SHA-1 is unavailable";
        RefuseHandshake(500, std::string());
        return false;
    }
    if (request.FieldCount("Sec-WebSocket-Protocol") != 0)
        protocol_ = "binary";
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + accept + "\r\n";
    if (!protocol_.empty())
        answer += "Sec-WebSocket-Protocol: " + protocol_ + "\r\n";
    answer += "\r\n";
    PutBytes(outgoing_, answer.data(), answer.size());
    handshakeStatus_ = 101;
    state_ = State::Open;
    return true;
}

void WebSocketConnection::Receive(const uint8_t *data, size_t size, Bytes &rfb)
{
    size_t used = 0;
    if (state_ == State::Handshake) {
        HttpHeadReader::Status status = head_.Feed(data, size, used);
        if (status == HttpHeadReader::Status::Invalid) {
            closeReason_ = head_.Error();
            RefuseHandshake(400, std::string());
        } else if (status == HttpHeadReader::Status::Complete) {
            Accept(head_.Request());
        }
    }
    while (used < size && (state_ == State::Open || state_ == State::Closing)) {
        size_t taken = 0;
        TakeFrameBytes(data + used, size - used, taken, rfb);
        used += taken;
    }
}

// --- frames from the viewer ----------------------------------------------

void WebSocketConnection::TakeFrameBytes(const uint8_t *data, size_t size, size_t &used, Bytes &rfb)
{
    if (!inPayload_) {
        used = 1;
        if (TakeHeaderByte(data[0]) && inPayload_ && frame_.length == 0)
            FrameDone();
        return;
    }
    uint64_t left = frame_.length - payloadDone_;
    used = left < size ? static_cast<size_t>(left) : size;
    TakePayload(data, used, rfb);
    if (payloadDone_ == frame_.length)
        FrameDone();
}

bool WebSocketConnection::TakeHeaderByte(uint8_t byte)
{
    header_[headerSize_++] = byte;
    if (headerSize_ == 2 && !CheckFirstBytes())
        return false;
    if (headerSize_ < 2 || headerSize_ < HeaderSize(header_[1]))
        return true;
    if (!CheckLength())
        return false;
    memcpy(frame_.mask, header_ + headerSize_ - 4, 4);
    headerSize_ = 0;
    payloadDone_ = 0;
    inPayload_ = true;
    control_.clear();
    return true;
}

bool WebSocketConnection::CheckFirstBytes()
{
    frame_.fin = (header_[0] & FIN_BIT) != 0;
    frame_.opcode = header_[0] & OPCODE_BITS;
    uint8_t length = header_[1] & LENGTH_BITS;
    uint8_t op = frame_.opcode;
    if (header_[0] & RSV_BITS)
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer set a reserved bit of a frame (no extension was agreed)");
    else if (!(header_[1] & MASK_BIT))
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer sent an unmasked frame");
    else if (op != OP_CONTINUATION && op != OP_TEXT && op != OP_BINARY && op != OP_CLOSE && op != OP_PING &&
             op != OP_PONG)
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer sent a frame of unknown opcode " + std::to_string(op));
    else if (IsControl(op) && (!frame_.fin || length > MAX_CONTROL_PAYLOAD))
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer sent a control frame fragmented or longer than 125 bytes");
    else if (op == OP_TEXT)
        Fail(WS_CLOSE_UNSUPPORTED_DATA, "the viewer sent a text frame (RFB is binary)");
    else if (op == OP_CONTINUATION && !inMessage_)
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer sent a continuation frame outside a fragmented message");
    else if (op == OP_BINARY && inMessage_)
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer began a message inside a fragmented one");
    else
        return true;
    return false;
}

bool WebSocketConnection::CheckLength()
{
    uint8_t length7 = header_[1] & LENGTH_BITS;
    uint64_t length = length7;
    if (length7 == 126)
        length = Get16(header_ + 2);
    else if (length7 == 127)
        length = static_cast<uint64_t>(Get32(header_ + 2)) << 32 | Get32(header_ + 6);
    frame_.length = length;
    if (length7 == 127 && (length >> 63) != 0)
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer sent a frame length with its top bit set");
    else if ((length7 == 126 && length < 126) || (length7 == 127 && length <= 0xFFFF))
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer sent a frame length in more bytes than it needs");
    else if (!IsControl(frame_.opcode) &&
             (length > options_.maxMessage || messageSize_ + length > options_.maxMessage))
        Fail(WS_CLOSE_TOO_BIG, "the viewer sent a message longer than " + std::to_string(options_.maxMessage) +
                                   " bytes");
    else
        return true;
    return false;
}

void WebSocketConnection::TakePayload(const uint8_t *data, size_t size, Bytes &rfb)
{
    size_t phase = static_cast<size_t>(payloadDone_ & 3);
    payloadDone_ += size;
    if (IsControl(frame_.opcode)) {
        for (size_t i = 0; i < size; ++i)
            control_.push_back(data[i] ^ frame_.mask[(phase + i) & 3]);
        return;
    }
    // After the server's close frame the viewer's data has no reader.
    if (state_ != State::Open)
        return;
    size_t start = rfb.size();
    rfb.resize(start + size);
    uint8_t *out = rfb.data() + start;
    for (size_t i = 0; i < size; ++i)
        out[i] = data[i] ^ frame_.mask[(phase + i) & 3];
}

void WebSocketConnection::FrameDone()
{
    inPayload_ = false;
    if (IsControl(frame_.opcode)) {
        ControlFrame();
        return;
    }
    messageSize_ += frame_.length;
    inMessage_ = !frame_.fin;
    if (frame_.fin)
        messageSize_ = 0;
}

void WebSocketConnection::ControlFrame()
{
    if (frame_.opcode == OP_PING && state_ == State::Open)
        PutControl(OP_PONG, control_.data(), control_.size());
    else if (frame_.opcode == OP_CLOSE)
        PeerClosed();
}

void WebSocketConnection::PeerClosed()
{
    uint16_t code = control_.size() >= 2 ? Get16(control_.data()) : 0;
    if (control_.size() == 1 || (control_.size() >= 2 && !IsValidPeerCloseCode(code))) {
        Fail(WS_CLOSE_PROTOCOL_ERROR, "the viewer sent a close frame with an invalid code");
        return;
    }
    if (control_.size() > 2 && !IsUtf8(control_.data() + 2, control_.size() - 2)) {
        Fail(WS_CLOSE_INVALID_PAYLOAD, "the viewer's close reason is not UTF-8");
        return;
    }
    if (state_ == State::Open) {
        // The echo carries the viewer's code, or none if it gave none.
        PutControl(OP_CLOSE, control_.data(), control_.size() >= 2 ? 2 : 0);
        closeCode_ = code;
        closeReason_ = "the viewer closed the WebSocket" + (code ? " (code " + std::to_string(code) + ")" : "");
    }
    state_ = State::Closed;
}

void WebSocketConnection::Fail(uint16_t code, const std::string &reason)
{
    if (state_ == State::Open) {
        uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
        PutControl(OP_CLOSE, payload, sizeof(payload));
        closeCode_ = code;
    }
    if (closeReason_.empty() || state_ == State::Open)
        closeReason_ = reason;
    state_ = State::Closed;
}

void WebSocketConnection::Close(uint16_t code, const std::string &reason)
{
    if (state_ != State::Open)
        return;
    uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    PutControl(OP_CLOSE, payload, sizeof(payload));
    closeCode_ = code;
    closeReason_ = reason;
    state_ = State::Closing;
}

// --- frames to the viewer --------------------------------------------------

void WebSocketConnection::PutControl(uint8_t opcode, const uint8_t *payload, size_t size)
{
    Put8(outgoing_, FIN_BIT | opcode);
    Put8(outgoing_, static_cast<uint32_t>(size));
    PutBytes(outgoing_, payload, size);
}

size_t WebSocketConnection::BinaryFrameHeader(uint64_t payloadSize, uint8_t header[MAX_HEADER])
{
    header[0] = FIN_BIT | OP_BINARY;
    if (payloadSize < 126) {
        header[1] = static_cast<uint8_t>(payloadSize);
        return 2;
    }
    if (payloadSize <= 0xFFFF) {
        header[1] = 126;
        header[2] = static_cast<uint8_t>(payloadSize >> 8);
        header[3] = static_cast<uint8_t>(payloadSize);
        return 4;
    }
    header[1] = 127;
    for (int i = 0; i < 8; ++i)
        header[2 + i] = static_cast<uint8_t>(payloadSize >> (56 - 8 * i));
    return 10;
}

bool WebSocketConnection::Wrap(const uint8_t *data, size_t size, Bytes &out) const
{
    if (state_ != State::Open)
        return false;
    if (size == 0)
        return true;
    uint8_t header[MAX_HEADER];
    size_t headerSize = BinaryFrameHeader(size, header);
    PutBytes(out, header, headerSize);
    PutBytes(out, data, size);
    return true;
}

} // namespace vnc
