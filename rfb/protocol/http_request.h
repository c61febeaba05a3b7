// An HTTP/1.x request head (request line and header fields) read from the
// bytes of a connection with bounds on its size and its number of lines,
// shared by the web viewer's file responder and the WebSocket handshake,
// which arrive on the same port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "wire.h"

namespace vnc {

struct HttpRequest {
    std::string method, target, version; // "GET", "/vnc.html", "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> fields; // names as sent, values trimmed

    // The values of every field of that name (names compare without case),
    // joined by ", " as a list field's repeated lines mean; empty if none.
    std::string Field(const std::string &name) const;
    size_t FieldCount(const std::string &name) const;
    // Whether the comma-separated list in the named fields holds the token
    // (without case), as in "Connection: keep-alive, Upgrade".
    bool FieldHasToken(const std::string &name, const std::string &token) const;
};

struct HttpHeadLimits {
    // Request line, fields and the blank line. A browser sends every cookie
    // of the host whatever the port, so a page on another local port can
    // make the head of a request here long.
    size_t maxBytes = 16384;
    size_t maxLines = 64;   // the request line included
};

// Collects bytes until the blank line that ends a request head.
class HttpHeadReader {
public:
    enum class Status { Incomplete, Complete, Invalid };

    explicit HttpHeadReader(const HttpHeadLimits &limits = HttpHeadLimits()) : limits_(limits) {}

    // Takes bytes up to the end of the head; used says how many of them
    // belong to it, so that the rest (WebSocket frames sent at once) can go
    // on to whoever reads the connection next.
    Status Feed(const uint8_t *data, size_t size, size_t &used);
    Status CurrentStatus() const { return status_; }
    const HttpRequest &Request() const { return request_; }
    // Why the head is invalid, in words.
    const std::string &Error() const { return error_; }

private:
    Status Fail(const std::string &error);
    bool ParseHead();
    bool ParseRequestLine(const std::string &line);
    bool ParseField(const std::string &line);

    HttpHeadLimits limits_;
    Status status_ = Status::Incomplete;
    std::string head_;
    size_t lines_ = 0;
    HttpRequest request_;
    std::string error_;
};

// What a request on the web port asks for.
enum class HttpRequestKind { WebSocket, File };
// A request that asks to upgrade to WebSocket (whatever its path) is one,
// even if it then fails the handshake's checks; every other request is for
// a file.
HttpRequestKind ClassifyRequest(const HttpRequest &request);

// A response's status line and fields, Connection: close included, up to
// the blank line; extraFields are each "Name: value\r\n".
void PutHttpHead(Bytes &out, int status, const char *contentType, uint64_t contentLength,
                 const std::string &extraFields = std::string());
// A complete response without a body of its own: a status line, the extra
// fields (each "Name: value\r\n"), a short text body saying the reason
// (none for HEAD), and Connection: close.
void PutHttpError(Bytes &out, int status, const std::string &extraFields = std::string(), bool withBody = true);
const char *HttpStatusText(int status);

// ASCII letters compared without case.
bool SameWithoutCase(const std::string &a, const std::string &b);

} // namespace vnc
