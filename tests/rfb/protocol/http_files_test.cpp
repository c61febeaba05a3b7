// The web viewer's files served from a folder of the test's own beside a
// file that must stay out of reach, and the shipped web viewer itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "http_files.h"

using namespace vnc;

namespace {

struct Response {
    int status = 0;
    std::map<std::string, std::string> fields; // names in lower case
    std::string body;
};

// Read back with no help from the code under test.
Response ParseResponse(const Bytes &bytes)
{
    std::string text(bytes.begin(), bytes.end());
    Response response;
    size_t end = text.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << "no end of the head in: " << text.substr(0, 200);
    if (end == std::string::npos)
        return response;
    EXPECT_EQ(text.rfind("HTTP/1.1 ", 0), 0u);
    response.status = atoi(text.c_str() + 9);
    for (size_t at = text.find("\r\n") + 2; at < end;) {
        size_t next = text.find("\r\n", at);
        std::string line = text.substr(at, next - at);
        std::string name = line.substr(0, line.find(':'));
        for (char &c : name)
            c = static_cast<char>(tolower(c));
        response.fields[name] = line.substr(line.find(':') + 2);
        at = next + 2;
    }
    response.body = text.substr(end + 4);
    return response;
}

HttpRequest Request(const std::string &method, const std::string &target)
{
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.version = "HTTP/1.1";
    request.fields.emplace_back("Host", "127.0.0.1:5800");
    return request;
}

void WriteFile(const std::string &path, const std::string &content)
{
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

// TEMP\vorlix-web-N\secret.txt beside TEMP\vorlix-web-N\web\..., so that a
// path that climbs out of web\ finds a file to give away.
class WebFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof(temp), temp);
        root_ = std::string(temp) + "vorlix-web-" + std::to_string(GetCurrentProcessId());
        web_ = root_ + "\\web";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), NULL));
        ASSERT_TRUE(CreateDirectoryA(web_.c_str(), NULL));
        ASSERT_TRUE(CreateDirectoryA((web_ + "\\app").c_str(), NULL));
        WriteFile(root_ + "\\secret.txt", "secret");
        WriteFile(web_ + "\\vnc.html", "<html>viewer</html>");
        WriteFile(web_ + "\\app\\ui.js", "export default 1;");
        WriteFile(web_ + "\\app\\empty.css", "");
        WriteFile(web_ + "\\app\\a b.json", "{}");
    }
    void TearDown() override
    {
        for (const char *file : {"\\web\\vnc.html", "\\web\\app\\ui.js", "\\web\\app\\empty.css",
                                 "\\web\\app\\a b.json", "\\secret.txt"})
            DeleteFileA((root_ + file).c_str());
        RemoveDirectoryA((web_ + "\\app").c_str());
        RemoveDirectoryA(web_.c_str());
        RemoveDirectoryA(root_.c_str());
    }
    Response Get(const std::string &target, const std::string &method = "GET")
    {
        Bytes out;
        int status = HttpFiles(web_).Respond(Request(method, target), out);
        Response response = ParseResponse(out);
        EXPECT_EQ(status, response.status);
        return response;
    }

    std::string root_, web_;
};

} // namespace

TEST_F(WebFolder, FilesAreServedWithTheirBytesTypeAndLength)
{
    struct Case {
        const char *target;
        const char *body;
        const char *type;
    } cases[] = {
        {"/", "<html>viewer</html>", "text/html; charset=utf-8"},
        {"/vnc.html", "<html>viewer</html>", "text/html; charset=utf-8"},
        {"/app/ui.js", "export default 1;", "text/javascript; charset=utf-8"},
        {"/app/ui.js?cache=1#top", "export default 1;", "text/javascript; charset=utf-8"},
        {"/%61pp/ui%2Ejs", "export default 1;", "text/javascript; charset=utf-8"},
        {"/app/empty.css", "", "text/css; charset=utf-8"},
        {"/app/a%20b.json", "{}", "application/json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Response response = Get(c.target);
        EXPECT_EQ(response.status, 200);
        std::string relative;
        EXPECT_TRUE(HttpFiles::FileOfTarget(c.target, relative));
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.fields["content-type"], c.type);
        EXPECT_EQ(response.fields["content-length"], std::to_string(strlen(c.body)));
        EXPECT_EQ(response.fields["x-content-type-options"], "nosniff");
        EXPECT_EQ(response.fields["connection"], "close");
    }
}

TEST_F(WebFolder, HeadGivesTheFieldsOfGetWithoutTheBody)
{
    for (const char *target : {"/app/ui.js", "/missing.js"}) {
        SCOPED_TRACE(target);
        Response get = Get(target), head = Get(target, "HEAD");
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.fields, get.fields);
        EXPECT_EQ(head.body, "");
        EXPECT_NE(get.body, "");
    }
}

TEST_F(WebFolder, OtherMethodsAreNotAllowed)
{
    for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS", "get", "TRACE"}) {
        SCOPED_TRACE(method);
        Response response = Get("/vnc.html", method);
        EXPECT_EQ(response.status, 405);
        EXPECT_EQ(response.fields["allow"], "GET, HEAD");
        EXPECT_EQ(response.body.find("viewer"), std::string::npos);
    }
}

TEST_F(WebFolder, NoPathReachesOutsideTheFolderOrADevice)
{
    // The secret file is there, one folder up, by its plain path.
    ASSERT_NE(GetFileAttributesA((web_ + "\\..\\secret.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    const std::string absolute = "/" + root_ + "\\secret.txt"; // C:\users\...\secret.txt
    const char *const refusedByName[] = {
        "/../secret.txt", "/app/../../secret.txt", "/./vnc.html", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt",
        "/.%2e/secret.txt", "/app%2f..%2f..%2fsecret.txt", "/app%2F..%2F..%2Fsecret.txt", "/app%2fui.js",
        "/app%5cui.js", "/..%5csecret.txt", "/..%5Csecret.txt", "/..\\secret.txt", "/app\\..\\..\\secret.txt",
        absolute.c_str(), "/C:/windows/win.ini", "/C:%5cwindows%5cwin.ini", "/c:secret.txt", "//server/share",
        "/\\\\server\\share", "/vnc.html::$DATA", "/vnc.html:x", "/vnc.html.", "/vnc.html%20", "/vnc.html%00.js",
        "/%00", "/vnc%zz.html", "/vnc.html%2", "/app/", "/app//ui.js", "vnc.html", "http://127.0.0.1:5800/vnc.html",
        "*", "/CON", "/con", "/con.txt", "/CON .txt", "/app/NUL", "/aux.js", "/PRN.html", "/COM1", "/com9.json",
        "/LPT1", "/lpt9.html", "/CONIN$", "/conout$", "/app/com1/ui.js", "/%43ON", "/vnc.html%c0%af",
        "/\xc3\xa9.html", "/vnc*.html",
    };
    // Names that may be served, but no file of the folder has them.
    const char *const notThere[] = {"/%252e%252e/secret.txt", "/app", "/vnc?.html/x", "/missing"};
    for (const char *target : refusedByName) {
        SCOPED_TRACE(target);
        Response response = Get(target);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.body.find("secret"), std::string::npos);
        // Refused by its name, not only because Wine's file system has no
        // such file: Windows opens a device name in any folder, with any
        // extension, where Wine may find no file.
        std::string relative;
        EXPECT_FALSE(HttpFiles::FileOfTarget(target, relative)) << relative;
    }
    for (const char *target : notThere) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Get(target).status, 404);
    }
}

TEST(ShippedWebViewer, EveryFileIsServedWhole)
{
    // The web viewer that the build copies beside vorlix-vnc.exe (the
    // test's working folder is the same bin folder).
    char folder[MAX_PATH];
    GetFullPathNameA("web", sizeof(folder), folder, NULL);
    ASSERT_NE(GetFileAttributesA((std::string(folder) + "\\vnc.html").c_str()), INVALID_FILE_ATTRIBUTES)
        << folder << " has no vnc.html";
    HttpFiles files(folder);
    std::vector<std::string> pending = {""};
    int served = 0;
    const char *const needTypes[] = {".html", ".js", ".css", ".svg", ".png", ".json", ".woff"};
    std::map<std::string, int> seen;
    while (!pending.empty()) {
        std::string relative = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((std::string(folder) + relative + "\\*").c_str(), &entry);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        do {
            std::string name = entry.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = relative + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                pending.push_back(path);
                continue;
            }
            std::string target = path;
            for (char &c : target)
                c = c == '\\' ? '/' : c;
            SCOPED_TRACE(target);
            Bytes out;
            ASSERT_EQ(files.Respond(Request("GET", target), out), 200);
            Response response = ParseResponse(out);
            EXPECT_EQ(response.body.size(), entry.nFileSizeLow);
            std::string type = response.fields["content-type"];
            for (const char *extension : needTypes)
                if (name.size() > strlen(extension) && name.compare(name.size() - strlen(extension), std::string::npos,
                                                                     extension) == 0) {
                    EXPECT_NE(type, "application/octet-stream");
                    ++seen[extension];
                }
            ++served;
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    EXPECT_GT(served, 50);
    for (const char *extension : needTypes)
        EXPECT_GT(seen[extension], 0) << "the web viewer has no " << extension << " file";
}
