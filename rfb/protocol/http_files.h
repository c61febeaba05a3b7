// The web viewer's files: GET and HEAD of static files from one folder,
// nothing outside it. A request path is percent-decoded once and must then
// be plain names (printable ASCII, no Windows device name, no "." or "..")
// joined by slashes; anything else is answered 404, as a file that is not
// there.
#pragma once

#include <stdint.h>

#include <string>

#include "http_request.h"
#include "wire.h"

namespace vnc {

class HttpFiles {
public:
    static constexpr const char *INDEX = "vnc.html"; // what "/" serves
    static const uint32_t MAX_FILE = 16u << 20;      // larger files are not served

    // folder: a Windows path, without a trailing backslash.
    explicit HttpFiles(const std::string &folder) : folder_(folder) {}

    // The whole response to a file request (status line, fields and body)
    // appended to out; returns the status.
    int Respond(const HttpRequest &request, Bytes &out) const;

    // The file a request target names, relative to the folder with
    // backslashes; false if it names none that may be served.
    static bool FileOfTarget(const std::string &target, std::string &relative);
    static const char *ContentType(const std::string &path);

private:
    bool ReadFile(const std::string &relative, Bytes &content) const;

    std::string folder_;
};

} // namespace vnc
