#include "http_request.h"

#include <stdio.h>
#include <string.h>

namespace vnc {

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// RFC 9110's tchar: what a method and a field name are made of.
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != NULL;
}

bool IsToken(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

std::string Trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

bool SameWithoutCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::string HttpRequest::Field(const std::string &name) const
{
    std::string joined;
    for (const auto &field : fields)
        if (SameWithoutCase(field.first, name))
            joined += (joined.empty() ? "" : ", ") + field.second;
    return joined;
}

size_t HttpRequest::FieldCount(const std::string &name) const
{
    size_t count = 0;
    for (const auto &field : fields)
        count += SameWithoutCase(field.first, name) ? 1 : 0;
    return count;
}

bool HttpRequest::FieldHasToken(const std::string &name, const std::string &token) const
{
    std::string list = Field(name);
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        if (SameWithoutCase(Trimmed(list.substr(start, comma - start)), token))
            return true;
        start = comma + 1;
    }
    return false;
}

HttpHeadReader::Status HttpHeadReader::Fail(const std::string &error)
{
    error_ = error;
    status_ = Status::Invalid;
    return status_;
}

HttpHeadReader::Status HttpHeadReader::Feed(const uint8_t *data, size_t size, size_t &used)
{
    used = 0;
    while (status_ == Status::Incomplete && used < size) {
        char c = static_cast<char>(data[used++]);
        bool afterCR = !head_.empty() && head_.back() == '\r';
        if (head_.size() >= limits_.maxBytes)
            return Fail("the request head is longer than " + std::to_string(limits_.maxBytes) + " bytes");
        if (afterCR != (c == '\n'))
            return Fail("a line of the request head does not end with CR LF");
        if ((static_cast<uint8_t>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            return Fail("the request head holds a control character");
        head_ += c;
        if (c != '\n')
            continue;
        if (++lines_ > limits_.maxLines)
            return Fail("the request head has more than " + std::to_string(limits_.maxLines) + " lines");
        if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0)
            status_ = ParseHead() ? Status::Complete : Status::Invalid;
    }
    return status_;
}

bool HttpHeadReader::ParseHead()
{
    size_t start = 0;
    bool first = true;
    // The last line is the empty one that ends the head; the head has at
    // least one line before it.
    for (size_t end = head_.find("\r\n"); end + 2 < head_.size(); end = head_.find("\r\n", start)) {
        std::string line = head_.substr(start, end - start);
        if (!(first ? ParseRequestLine(line) : ParseField(line)))
            return false;
        first = false;
        start = end + 2;
    }
    return true;
}

bool HttpHeadReader::ParseRequestLine(const std::string &line)
{
    size_t space1 = line.find(' ');
    size_t space2 = space1 == std::string::npos ? space1 : line.find(' ', space1 + 1);
    if (space2 == std::string::npos || line.find(' ', space2 + 1) != std::string::npos) {
        Fail("the request line is not METHOD TARGET VERSION");
        return false;
    }
    request_.method = line.substr(0, space1);
    request_.target = line.substr(space1 + 1, space2 - space1 - 1);
    request_.version = line.substr(space2 + 1);
    if (!IsToken(request_.method) || request_.target.empty() || request_.target.find('\t') != std::string::npos) {
        Fail("the request line's method or target is malformed");
        return false;
    }
    if (request_.version != "HTTP/1.1" && request_.version != "HTTP/1.0") {
        Fail("the request is not HTTP/1.0 or HTTP/1.1");
        return false;
    }
    return true;
}

bool HttpHeadReader::ParseField(const std::string &line)
{
    // A name without white space before its colon: a field folded over two
    // lines, or a space before the colon, is refused, as RFC 9112 asks.
    size_t colon = line.find(':');
    std::string name = colon == std::string::npos ? std::string() : line.substr(0, colon);
    if (!IsToken(name)) {
        Fail("a header field of the request is malformed");
        return false;
    }
    request_.fields.emplace_back(name, Trimmed(line.substr(colon + 1)));
    return true;
}

HttpRequestKind ClassifyRequest(const HttpRequest &request)
{
    return request.FieldHasToken("Upgrade", "websocket") ? HttpRequestKind::WebSocket : HttpRequestKind::File;
}

const char *HttpStatusText(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    default: return "Error";
    }
}

void PutHttpHead(Bytes &out, int status, const char *contentType, uint64_t contentLength,
                 const std::string &extraFields)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + HttpStatusText(status) +
                       "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(contentLength) +
                       "\r\nConnection: close\r\n";
    PutBytes(out, head.data(), head.size());
    PutBytes(out, extraFields.data(), extraFields.size());
    PutBytes(out, "\r\n", 2);
}

void PutHttpError(Bytes &out, int status, const std::string &extraFields, bool withBody)
{
    char body[64];
    snprintf(body, sizeof(body), "%d %s\n", status, HttpStatusText(status));
    PutHttpHead(out, status, "text/plain; charset=utf-8", strlen(body), extraFields);
    if (withBody)
        PutBytes(out, body, strlen(body));
}

} // namespace vnc
