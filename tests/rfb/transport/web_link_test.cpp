// One connection on the web port as the server loop drives it: a file
// request answered and ended, an upgrade whose frames reach the session,
// the session's output held until the WebSocket is open and then framed
// behind the WebSocket's own replies, and the ways the link ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web_link.h"
#include "websocket_frames.h"

using namespace rfb;
using namespace vnc_test_frames;

namespace {

const char GREETING[] = "RFB 003.008\n";

Bytes BytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

std::string Text(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A link with nothing to serve: every file request is a 404, which is
// enough to see how the link treats one.
struct Link {
    HttpFiles files{"Z:\\nonexistent-web-folder"};
    WebLink link;
    Bytes rfb;
    explicit Link(const WebSocketOptions &options = WebSocketOptions()) : link(files, options) {}

    void Feed(const Bytes &bytes) { link.Receive(bytes.data(), bytes.size(), rfb); }
    void Feed(const std::string &text) { Feed(BytesOf(text)); }
    // The wire after the HTTP head (the 101 and its fields), as frames.
    std::vector<ServerFrame> FramesAfterHead()
    {
        std::string wire = Text(link.Wire());
        size_t end = wire.find("\r\n\r\n");
        EXPECT_NE(end, std::string::npos) << "no HTTP head on the wire";
        return ParseServerFrames(Bytes(link.Wire().begin() + end + 4, link.Wire().end()));
    }
};

Bytes Concat(const std::string &head, const Bytes &frames)
{
    Bytes out = BytesOf(head);
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

} // namespace

TEST(WebLink, FileRequestIsAnsweredAndNothingAfterItIsRead)
{
    Link l;
    l.Feed("GET /vnc.html HTTP/1.1\r\nHost: 127.0.0.1:5800\r\n\r\nGET /app/ui.js HTTP/1.1\r\n\r\n");
    EXPECT_EQ(l.link.CurrentKind(), WebLink::Kind::File);
    EXPECT_TRUE(l.link.Finished());
    std::string wire = Text(l.link.Wire());
    EXPECT_EQ(wire.rfind("HTTP/1.1 404", 0), 0u) << wire;
    EXPECT_EQ(wire.find("HTTP/1.1", 1), std::string::npos) << "the pipelined second request was answered";
    l.Feed(BrowserRequest());
    EXPECT_EQ(Text(l.link.Wire()), wire);
    EXPECT_TRUE(l.rfb.empty());
}

TEST(WebLink, RequestHeadsThatEndTheLinkBeforeAnyWebSocket)
{
    struct Case {
        const char *what;
        std::string request;
        WebLink::Kind kind;
        const char *status;
    } cases[] = {
        {"a head that is not HTTP", std::string("\x16\x03\x01\x02\x00\r\n\r\n", 9), WebLink::Kind::File, "400"},
        {"another page's origin", BrowserRequest("Origin: http://evil.example\r\n"), WebLink::Kind::Refused, "403"},
        {"an old WebSocket version",
         "GET /websockify HTTP/1.1\r\nHost: 127.0.0.1:5800\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
         WebLink::Kind::Refused, "426"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Link l;
        l.Feed(Concat(c.request, Frame(2, BytesOf(GREETING)).Encode()));
        EXPECT_EQ(l.link.CurrentKind(), c.kind);
        EXPECT_TRUE(l.link.Finished());
        EXPECT_EQ(Text(l.link.Wire()).rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << Text(l.link.Wire());
        EXPECT_TRUE(l.rfb.empty()) << "frames behind a refused request reached the session";
    }
    // Without a password the Host must name loopback.
    WebSocketOptions loopbackOnly;
    loopbackOnly.loopbackHostOnly = true;
    Link l(loopbackOnly);
    l.Feed(BrowserRequest(std::string(), "rebound.example:5800"));
    EXPECT_EQ(l.link.CurrentKind(), WebLink::Kind::Refused);
}

TEST(WebLink, UpgradeAndFramesInOneReadReachTheSessionHoweverTheyAreCut)
{
    Bytes all = Concat(BrowserRequest(), Frame(2, BytesOf(GREETING)).Encode());
    Bytes second = Frame(2, BytesOf("\x01")).Encode();
    all.insert(all.end(), second.begin(), second.end());
    for (size_t cut : {size_t(1), size_t(7), all.size() - 3, all.size()}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Link l;
        l.Feed(Bytes(all.begin(), all.begin() + cut));
        l.Feed(Bytes(all.begin() + cut, all.end()));
        EXPECT_EQ(l.link.CurrentKind(), WebLink::Kind::WebSocket);
        EXPECT_FALSE(l.link.Finished());
        EXPECT_EQ(Text(l.rfb), std::string(GREETING) + "\x01");
        EXPECT_EQ(Text(l.link.Wire()).rfind("HTTP/1.1 101", 0), 0u);
    }
}

TEST(WebLink, SessionOutputWaitsForTheUpgradeThenFollowsTheWebSocketsOwnReplies)
{
    Link l;
    Bytes out = BytesOf(GREETING);
    l.link.Send(out);
    EXPECT_EQ(Text(out), GREETING) << "output taken before the WebSocket was open";
    EXPECT_TRUE(l.link.Wire().empty());

    l.Feed(Concat(BrowserRequest(), Frame(9, BytesOf("ping")).Encode()));
    l.link.Send(out);
    EXPECT_TRUE(out.empty());
    std::vector<ServerFrame> frames = l.FramesAfterHead();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, 0xA);
    EXPECT_EQ(Text(frames[0].payload), "ping");
    EXPECT_EQ(frames[1].opcode, 2);
    EXPECT_TRUE(frames[1].fin);
    EXPECT_FALSE(frames[1].masked);
    EXPECT_EQ(Text(frames[1].payload), GREETING);
}

TEST(WebLink, EndsByTheServerTheViewerAndAFault)
{
    {
        SCOPED_TRACE("the session ends: its last words, then a close frame");
        Link l;
        l.Feed(BrowserRequest());
        Bytes out = BytesOf(std::string("\0\0\0\x01reason", 10));
        l.link.Close(out, WS_CLOSE_NORMAL, "refused");
        std::vector<ServerFrame> frames = l.FramesAfterHead();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].opcode, 2);
        EXPECT_EQ(frames[0].payload.size(), 10u);
        EXPECT_EQ(frames[1].opcode, 8);
        EXPECT_EQ(CodeOf(frames[1]), WS_CLOSE_NORMAL);
        EXPECT_TRUE(l.link.Finished());
    }
    struct Case {
        const char *what;
        ClientFrame frame;
        bool byViewer;
    } cases[] = {
        {"the viewer's close frame", Frame(8, CloseBody(1000)), true},
        {"an unmasked frame", [] { ClientFrame f = Frame(2, BytesOf("x")); f.masked = false; return f; }(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Link l;
        l.Feed(Concat(BrowserRequest(), c.frame.Encode()));
        EXPECT_TRUE(l.link.Finished());
        EXPECT_EQ(l.link.ClosedByViewer(), c.byViewer) << l.link.EndReason();
        std::vector<ServerFrame> frames = l.FramesAfterHead();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].opcode, 8);
        Bytes out = BytesOf(GREETING);
        l.link.Send(out);
        EXPECT_EQ(l.FramesAfterHead().size(), 1u) << "data sent after the close frame";
    }
}
