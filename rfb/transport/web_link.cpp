#include "web_link.h"

namespace rfb {

namespace {

const char VIEWER_CLOSED[] = "the viewer closed the WebSocket";

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

} // namespace

WebLink::WebLink(const HttpFiles &files, const WebSocketOptions &options)
    : files_(files), head_(options.head), socket_(options)
{
}

void WebLink::Receive(const uint8_t *data, size_t size, Bytes &rfb)
{
    if (kind_ == Kind::Request) {
        size_t used = 0;
        HttpHeadReader::Status status = head_.Feed(data, size, used);
        if (status == HttpHeadReader::Status::Invalid) {
            // A head that cannot be read is answered like a bad upgrade.
            PutHttpError(wire_, 400);
            kind_ = Kind::File;
        } else if (status == HttpHeadReader::Status::Complete) {
            TakeRequest(data + used, size - used, rfb);
        }
        return;
    }
    if (kind_ == Kind::WebSocket)
        TakeFrames(data, size, rfb);
}

void WebLink::TakeRequest(const uint8_t *rest, size_t size, Bytes &rfb)
{
    const HttpRequest &request = head_.Request();
    if (ClassifyRequest(request) == HttpRequestKind::File) {
        // Whatever follows a file request is not read: the answer ends it.
        files_.Respond(request, wire_);
        kind_ = Kind::File;
        return;
    }
    kind_ = socket_.Accept(request) ? Kind::WebSocket : Kind::Refused;
    MoveOutgoing();
    if (kind_ == Kind::WebSocket)
        TakeFrames(rest, size, rfb);
}

void WebLink::TakeFrames(const uint8_t *data, size_t size, Bytes &rfb)
{
    bool wasOpen = socket_.CurrentState() == WebSocketConnection::State::Open;
    socket_.Receive(data, size, rfb);
    if (wasOpen && socket_.CurrentState() == WebSocketConnection::State::Closed)
        closedByViewer_ = StartsWith(socket_.CloseReason(), VIEWER_CLOSED);
    MoveOutgoing();
}

void WebLink::MoveOutgoing()
{
    Bytes &out = socket_.Outgoing();
    wire_.insert(wire_.end(), out.begin(), out.end());
    out.clear();
}

void WebLink::Send(Bytes &rfb)
{
    MoveOutgoing();
    if (!rfb.empty() && socket_.Wrap(rfb, wire_))
        rfb.clear();
}

void WebLink::Close(Bytes &rfb, uint16_t code, const std::string &reason)
{
    Send(rfb);
    socket_.Close(code, reason);
    MoveOutgoing();
}

bool WebLink::Finished() const
{
    return kind_ == Kind::File || kind_ == Kind::Refused ||
           (kind_ == Kind::WebSocket && socket_.CurrentState() != WebSocketConnection::State::Open);
}

} // namespace rfb
