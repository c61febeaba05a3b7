// The request head read off the web port: where it ends, what bounds it,
// which heads are malformed, and how an upgrade is told from a file GET.
#include <gtest/gtest.h>

#include <string>

#include "http_request.h"

using namespace vnc;

namespace {

HttpHeadReader::Status FeedAll(HttpHeadReader &reader, const std::string &text, size_t &used)
{
    return reader.Feed(reinterpret_cast<const uint8_t *>(text.data()), text.size(), used);
}

} // namespace

TEST(HttpHead, EndsAtTheBlankLineWhereverTheBytesAreCut)
{
    const std::string head = "GET /app/ui.js?v=2 HTTP/1.1\r\nHost: 127.0.0.1:5800\r\nAccept:  */*  \r\n"
                             "Accept-Encoding: gzip\r\nAccept-Encoding: br\r\n\r\n";
    const std::string rest = "\x82\x85 frame bytes";
    for (size_t piece : {size_t(1), size_t(5), head.size() + rest.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        HttpHeadReader reader;
        std::string stream = head + rest;
        size_t at = 0, used = 0;
        HttpHeadReader::Status status = HttpHeadReader::Status::Incomplete;
        while (status == HttpHeadReader::Status::Incomplete && at < stream.size()) {
            status = FeedAll(reader, stream.substr(at, piece), used);
            at += used;
        }
        ASSERT_EQ(status, HttpHeadReader::Status::Complete) << reader.Error();
        EXPECT_EQ(at, head.size()) << "the bytes after the head are not the head's";
        const HttpRequest &request = reader.Request();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/app/ui.js?v=2");
        EXPECT_EQ(request.version, "HTTP/1.1");
        EXPECT_EQ(request.Field("host"), "127.0.0.1:5800");
        EXPECT_EQ(request.Field("Accept"), "*/*");
        EXPECT_EQ(request.Field("ACCEPT-ENCODING"), "gzip, br");
        EXPECT_EQ(request.FieldCount("Accept-Encoding"), 2u);
        EXPECT_TRUE(request.FieldHasToken("Accept-Encoding", "BR"));
        EXPECT_FALSE(request.FieldHasToken("Accept-Encoding", "g"));
        EXPECT_EQ(request.Field("Missing"), "");
    }
}

TEST(HttpHead, MalformedOrOversizedHeadsAreInvalid)
{
    HttpHeadLimits limits;
    const std::string line = "GET / HTTP/1.1\r\n";
    struct Case {
        const char *what;
        std::string head;
        bool valid;
    } cases[] = {
        {"the smallest head", line + "\r\n", true},
        {"exactly the byte bound", line + "X: " + std::string(limits.maxBytes - line.size() - 7, 'a') + "\r\n\r\n",
         true},
        {"a byte past the bound", line + "X: " + std::string(limits.maxBytes - line.size() - 6, 'a') + "\r\n\r\n",
         false},
        {"exactly the line bound", line + [&] {
             std::string fields;
             for (size_t i = 2; i < limits.maxLines; ++i)
                 fields += "X: 1\r\n";
             return fields;
         }() + "\r\n",
         true},
        {"a line past the bound", line + [&] {
             std::string fields;
             for (size_t i = 1; i < limits.maxLines; ++i)
                 fields += "X: 1\r\n";
             return fields;
         }() + "\r\n",
         false},
        {"an empty request line", "\r\n\r\n", false},
        {"a request line of two words", "GET /\r\n\r\n", false},
        {"a request line of four words", "GET / HTTP/1.1 x\r\n\r\n", false},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", false},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", false},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", true},
        {"a method with a slash", "G/T / HTTP/1.1\r\n\r\n", false},
        {"lines ended by LF alone", "GET / HTTP/1.1\nHost: a\n\n", false},
        {"a CR alone", "GET / HTTP/1.1\rHost: a\r\n\r\n", false},
        {"a NUL", line + std::string("Host: a\0b\r\n\r\n", 13), false},
        {"a field folded onto a second line", line + "Host: a\r\n b\r\n\r\n", false},
        {"a space before the colon", line + "Host : a\r\n\r\n", false},
        {"a field without a colon", line + "Host\r\n\r\n", false},
        {"an empty field name", line + ": a\r\n\r\n", false},
        {"an empty value", line + "Host:\r\n\r\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HttpHeadReader reader;
        size_t used = 0;
        HttpHeadReader::Status status = FeedAll(reader, c.head, used);
        EXPECT_EQ(status, c.valid ? HttpHeadReader::Status::Complete : HttpHeadReader::Status::Invalid)
            << reader.Error();
        EXPECT_EQ(reader.Error().empty(), c.valid);
        // An invalid head takes nothing more.
        if (!c.valid)
            EXPECT_EQ(FeedAll(reader, "\r\n\r\n", used), HttpHeadReader::Status::Invalid);
    }
}

TEST(HttpHead, AnUpgradeToWebSocketIsToldFromAFileRequest)
{
    struct Case {
        const char *fields;
        HttpRequestKind kind;
    } cases[] = {
        {"Upgrade: websocket\r\nConnection: Upgrade\r\n", HttpRequestKind::WebSocket},
        {"Upgrade: WebSocket\r\n", HttpRequestKind::WebSocket},
        {"Upgrade: h2c, websocket\r\n", HttpRequestKind::WebSocket},
        {"Upgrade: h2c\r\nConnection: Upgrade\r\n", HttpRequestKind::File},
        {"Connection: Upgrade\r\n", HttpRequestKind::File},
        {"X-Upgrade: websocket\r\n", HttpRequestKind::File},
        {"Upgrade: websockets\r\n", HttpRequestKind::File},
        {"", HttpRequestKind::File},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        HttpHeadReader reader;
        size_t used = 0;
        ASSERT_EQ(FeedAll(reader, std::string("GET /websockify HTTP/1.1\r\nHost: a\r\n") + c.fields + "\r\n", used),
                  HttpHeadReader::Status::Complete);
        EXPECT_EQ(ClassifyRequest(reader.Request()), c.kind);
    }
}
