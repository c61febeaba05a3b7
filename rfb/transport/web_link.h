// One connection on the web port, over bytes: it starts as HTTP and either
// answers a file request (then ends) or upgrades to a WebSocket whose binary
// payloads are the viewer's RFB bytes. What goes to the socket, in order,
// collects in Wire(): HTTP answers, the WebSocket's own frames, and the
// session's output wrapped in binary frames.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "http_files.h"
#include "http_request.h"
#include "websocket.h"
#include "wire.h"

namespace rfb {

class WebLink {
public:
    enum class Kind { Request, File, WebSocket, Refused };

    WebLink(const HttpFiles &files, const WebSocketOptions &options);

    // Bytes from the socket; the viewer's RFB bytes are appended to rfb.
    void Receive(const uint8_t *data, size_t size, Bytes &rfb);
    // The session's output, wrapped whole in one frame and cleared (left
    // alone unless the WebSocket is open).
    void Send(Bytes &rfb);
    // The session ended: what it still had to say, then a close frame.
    void Close(Bytes &rfb, uint16_t code, const std::string &reason);

    Kind CurrentKind() const { return kind_; }
    // Nothing more is to come from this connection but what is in Wire():
    // a file answered, an upgrade refused, a WebSocket that closed.
    bool Finished() const;
    // Why, in words, when it was the WebSocket or the upgrade that ended it.
    const std::string &EndReason() const { return socket_.CloseReason(); }
    // The viewer sent its close frame (an orderly end, not a fault).
    bool ClosedByViewer() const { return closedByViewer_; }
    const WebSocketConnection &Socket() const { return socket_; }

    Bytes &Wire() { return wire_; }
    const Bytes &Wire() const { return wire_; }

private:
    void TakeRequest(const uint8_t *rest, size_t size, Bytes &rfb);
    void TakeFrames(const uint8_t *data, size_t size, Bytes &rfb);
    void MoveOutgoing();

    const HttpFiles &files_;
    HttpHeadReader head_;
    WebSocketConnection socket_;
    Kind kind_ = Kind::Request;
    bool closedByViewer_ = false;
    Bytes wire_;
};

} // namespace rfb
