// The server side of a WebSocket (RFC 6455) carrying RFB, over bytes: no
// socket here. The connection answers the browser's upgrade request, turns
// the viewer's masked frames into the RFB byte stream for the session, and
// wraps the session's output in binary frames. Its own replies (the
// handshake's answer, pongs, close frames) wait in Outgoing() for the socket.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "http_request.h"
#include "wire.h"

namespace vnc {

// Close codes the server sends.
enum WebSocketCloseCode : uint16_t {
    WS_CLOSE_NORMAL = 1000,
    WS_CLOSE_GOING_AWAY = 1001,
    WS_CLOSE_PROTOCOL_ERROR = 1002,
    WS_CLOSE_UNSUPPORTED_DATA = 1003,
    WS_CLOSE_INVALID_PAYLOAD = 1007,
    WS_CLOSE_TOO_BIG = 1009,
};

struct WebSocketOptions {
    // A data message's payload, its fragments together. RFB needs little
    // from a viewer; the largest message is a clipboard text.
    uint64_t maxMessage = 4u << 20;
    // Only a Host that names the loopback interface (localhost, 127.x.x.x,
    // [::1]) is accepted: a server without a password sets it, so that a web
    // page whose name was made to resolve to 127.0.0.1 cannot reach it.
    bool loopbackHostOnly = false;
    HttpHeadLimits head;
};

class WebSocketConnection {
public:
    enum class State { Handshake, Open, Closing, Closed };
    // The longest frame header: two bytes, a 64-bit length, a mask.
    static const size_t MAX_HEADER = 14;

    explicit WebSocketConnection(const WebSocketOptions &options = WebSocketOptions());

    // Bytes from the socket. In Handshake they are the upgrade request
    // (and any frames right behind it); then frames, whose binary payloads
    // are appended to rfb as they arrive, unmasked, even before a frame
    // ends. Nothing is appended once the connection is Closing or Closed.
    void Receive(const uint8_t *data, size_t size, Bytes &rfb);
    // For a caller that read the request head itself to classify it:
    // checks and answers it (Handshake only). true if the connection is Open.
    bool Accept(const HttpRequest &request);

    // What the connection has to send itself, in order; the caller moves it
    // to the socket after each Receive, before data it wraps later.
    Bytes &Outgoing() { return outgoing_; }

    // The server's bytes as one unmasked binary frame appended to out;
    // false, and nothing appended, unless the connection is Open. An empty
    // chunk makes no frame.
    bool Wrap(const uint8_t *data, size_t size, Bytes &out) const;
    bool Wrap(const Bytes &rfb, Bytes &out) const { return Wrap(rfb.data(), rfb.size(), out); }
    // A binary frame's header alone (returns its length), for a caller that
    // sends header and payload in one gather write without copying.
    static size_t BinaryFrameHeader(uint64_t payloadSize, uint8_t header[MAX_HEADER]);

    // The server ends the connection: a close frame with the code; Closing
    // until the viewer answers with its own close frame.
    void Close(uint16_t code, const std::string &reason);

    State CurrentState() const { return state_; }
    // The subprotocol agreed on: "binary" when the viewer offered it.
    const std::string &Protocol() const { return protocol_; }
    // Why the connection is closing or closed, in words, and the code sent
    // (0 if none: the handshake failed).
    const std::string &CloseReason() const { return closeReason_; }
    uint16_t CloseCode() const { return closeCode_; }
    // The HTTP status of the handshake's answer (101 when it succeeded).
    int HandshakeStatus() const { return handshakeStatus_; }

private:
    struct Frame {
        bool fin = false;
        uint8_t opcode = 0;
        uint64_t length = 0;
        uint8_t mask[4] = {};
    };

    int CheckHandshake(const HttpRequest &request, std::string &extraFields);
    void RefuseHandshake(int status, const std::string &extraFields);
    void TakeFrameBytes(const uint8_t *data, size_t size, size_t &used, Bytes &rfb);
    bool TakeHeaderByte(uint8_t byte);
    bool CheckFirstBytes();
    bool CheckLength();
    void TakePayload(const uint8_t *data, size_t size, Bytes &rfb);
    void FrameDone();
    void ControlFrame();
    void PeerClosed();
    void Fail(uint16_t code, const std::string &reason);
    void PutControl(uint8_t opcode, const uint8_t *payload, size_t size);

    WebSocketOptions options_;
    State state_ = State::Handshake;
    HttpHeadReader head_;
    Bytes outgoing_;
    std::string protocol_;
    int handshakeStatus_ = 0;
    std::string closeReason_;
    uint16_t closeCode_ = 0;

    uint8_t header_[MAX_HEADER] = {};
    size_t headerSize_ = 0; // of header_, read so far
    bool inPayload_ = false;
    Frame frame_;
    uint64_t payloadDone_ = 0;  // of the current frame
    bool inMessage_ = false;    // a fragmented message has begun
    uint64_t messageSize_ = 0;  // its payload so far
    Bytes control_;             // a control frame's payload, at most 125 bytes
};

// Sec-WebSocket-Accept for a key: Base64 of the SHA-1 of the key and the
// protocol's GUID; empty if the system's SHA-1 is unavailable.
std::string WebSocketAccept(const std::string &key);

} // namespace vnc
