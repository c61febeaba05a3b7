// The connection state machine driven byte by byte, as a viewer would: the
// three protocol versions, both security types, and what ends a connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "auth_throttle.h"
#include "encodings.h"
#include "session.h"
#include "update_writer.h"
#include "vnc_auth.h"

using namespace rfb;

namespace {

class FakeHost : public SessionHost {
public:
    AuthThrottle throttle;
    std::vector<std::string> log;
    bool admit = true;
    std::string name = "test desktop";
    int keys = 0, pointers = 0;
    std::vector<std::string> cutTexts;

    AuthThrottle &Throttle() override { return throttle; }
    void Log(const std::string &line) override { log.push_back(line); }
    std::vector<Session *> admitted;
    bool Admit(Session &session, bool, std::string &refusal) override
    {
        if (!admit)
            refusal = "refused by the test";
        else
            admitted.push_back(&session);
        return admit;
    }
    int DesktopWidth() const override { return 640; }
    int DesktopHeight() const override { return 480; }
    const std::string &DesktopName() const override { return name; }
    void KeyEvent(const Session &, bool, uint32_t) override { ++keys; }
    void PointerEvent(const Session &, uint8_t, int, int) override { ++pointers; }
    void CutText(const Session &, const std::string &text) override { cutTexts.push_back(text); }
};

Bytes Take(Session &s)
{
    Bytes out = s.Output();
    s.Output().clear();
    return out;
}

void Send(Session &s, const Bytes &bytes, DWORD now = 1000)
{
    s.Receive(bytes.data(), bytes.size(), now);
}

void Send(Session &s, const std::string &text, DWORD now = 1000)
{
    s.Receive(reinterpret_cast<const uint8_t *>(text.data()), text.size(), now);
}

Bytes B(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

uint32_t Word(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

const size_t SERVER_INIT_SIZE = 24 + 12; // with the name "test desktop"

// Answers the challenge at the end of out with the given password.
Bytes Answer(const Bytes &out, const std::string &password)
{
    uint8_t response[CHALLENGE_SIZE];
    EXPECT_TRUE(VncAuthResponse(password, out.data() + out.size() - CHALLENGE_SIZE, response));
    return Bytes(response, response + CHALLENGE_SIZE);
}

} // namespace

TEST(VncAuth, KeyIsThePasswordWithEachBytesBitsReversed)
{
    // The DES test vector key 13 34 57 79 9B BC DF F1, bit-reversed byte by
    // byte, is this password; the challenge is the vector's plaintext twice.
    std::string password("\xC8\x2C\xEA\x9E\xD9\x3D\xFB\x8F", 8);
    const uint8_t challenge[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t expected[16] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05,
                                  0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    uint8_t response[16];
    ASSERT_TRUE(VncAuthResponse(password, challenge, response));
    EXPECT_EQ(0, memcmp(expected, response, 16));
    // Only the first eight bytes count; a shorter password is zero-padded.
    uint8_t longer[16], padded[16], explicitZeros[16];
    ASSERT_TRUE(VncAuthResponse(password + "ignored", challenge, longer));
    EXPECT_EQ(0, memcmp(expected, longer, 16));
    ASSERT_TRUE(VncAuthResponse("abc", challenge, padded));
    ASSERT_TRUE(VncAuthResponse(std::string("abc\0\0\0\0\0", 8), challenge, explicitZeros));
    EXPECT_EQ(0, memcmp(padded, explicitZeros, 16));
}

// What Windows editors and password tools leave in a password file: the
// password, or a refusal that says what to write instead.
TEST(VncAuth, PasswordFileContentsAreTextOrRefused)
{
    struct Case {
        const char *what;
        std::string text;
        const char *password; // nullptr: refused
    } cases[] = {
        {"plain line", "s3cret!\n", "s3cret!"},
        {"no newline", "s3cret!", "s3cret!"},
        {"CRLF and more lines", "s3cret!\r\nsecond line\r\n", "s3cret!"},
        {"inner spaces and tab kept", "two words\there\n", "two words\there"},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBFs3cret!\r\n", "s3cret!"},
        {"UTF-8 letters", "p\xC3\xA4ss\n", "p\xC3\xA4ss"},
        {"UTF-16 LE with mark", std::string("\xFF\xFEs\0""3\0\r\0\n\0", 10), nullptr},
        {"UTF-16 BE with mark", std::string("\xFE\xFF\0s\0""3", 6), nullptr},
        {"UTF-16 LE without mark", std::string("s\0""3\0c\0", 6), nullptr},
        {"NUL after the password", std::string("s3cret!\0\n", 9), nullptr},
        {"NUL on a later line", std::string("s3cret!\nx\0", 10), nullptr},
        // vncpasswd -f of "s3cret!", "password" and "abc" (its 0x0a is
        // taken for a line end, leaving one byte).
        {"binary, s3cret!", "\xFF\x99\xC2\xCC\x4F\x80\xAB\xAB", nullptr},
        {"binary, password", "\xDB\xD8\x3C\xFD\x72\x7A\x14\x58", nullptr},
        {"binary, abc", "\x9C\x0A\x17\x2D\x34\x82\xE1\x22", nullptr},
        {"Latin-1 byte, not UTF-8", "p\xE4ss\n", nullptr},
        {"escape character", "s3\x1B[0m\n", nullptr},
        {"empty", "", nullptr},
        {"empty first line", "\nsecond\n", nullptr},
        {"byte-order mark alone", "\xEF\xBB\xBF\r\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string password = "left over", error;
        bool ok = PasswordFromText(c.text, "the password file p.txt", password, error);
        if (c.password) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(c.password, password);
        } else {
            EXPECT_FALSE(ok) << "took \"" << password << "\"";
            EXPECT_TRUE(password.empty());
            EXPECT_NE(std::string::npos, error.find("the password file p.txt")) << error;
            EXPECT_NE(std::string::npos,
                      error.find("write the password as plain text on the file's first line, UTF-8 or ASCII"))
                << error;
        }
    }
}

TEST(VncAuth, AWipedPasswordIsOverwrittenWhereItLay)
{
    for (const char *password : {"", "pw", "a password longer than the short-string buffer"}) {
        SCOPED_TRACE(password);
        std::string held = password;
        held.reserve(64); // the bytes stay where they are after the wipe
        const char *bytes = held.data();
        size_t size = held.size();
        WipePassword(held);
        EXPECT_TRUE(held.empty());
        ASSERT_EQ(bytes, held.data());
        EXPECT_EQ(std::string(size, '\0'), std::string(bytes, size));
    }
}

TEST(Session, Version38WithoutPasswordOffersNoneAndSendsItsResult)
{
    FakeHost host;
    Session s(host, "127.0.0.1", "", false, SessionLimits(), 1000);
    Bytes version = Take(s);
    EXPECT_EQ("RFB 003.008\n", std::string(version.begin(), version.end()));
    Send(s, "RFB 003.008\n");
    EXPECT_EQ(B({1, 1}), Take(s)); // one type: None
    Send(s, B({1}));
    EXPECT_EQ(B({0, 0, 0, 0}), Take(s)); // SecurityResult OK
    Send(s, B({1}));                     // shared
    Bytes init = Take(s);
    ASSERT_EQ(SERVER_INIT_SIZE, init.size());
    EXPECT_EQ(640, init[0] << 8 | init[1]);
    EXPECT_EQ(480, init[2] << 8 | init[3]);
    EXPECT_EQ(32, init[4]);
    EXPECT_EQ("test desktop", std::string(init.begin() + 24, init.end()));
    EXPECT_TRUE(s.Normal());
}

TEST(Session, VersionsAnswerEachWithItsOwnHandshake)
{
    struct Case {
        const char *version;
        Bytes security;      // what the server sends after the version
        Bytes choice;        // what the viewer answers
        Bytes result;        // what comes before ServerInit
    } cases[] = {
        {"RFB 003.003\n", B({0, 0, 0, 1}), B({}), B({})},
        {"RFB 003.005\n", B({0, 0, 0, 1}), B({}), B({})}, // 3.3's handshake under another number
        {"RFB 003.007\n", B({1, 1}), B({1}), B({})},      // no result for None in 3.7
        {"RFB 003.008\n", B({1, 1}), B({1}), B({0, 0, 0, 0})},
        {"RFB 003.889\n", B({1, 1}), B({1}), B({0, 0, 0, 0})}, // later minors speak 3.8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        FakeHost host;
        Session s(host, "127.0.0.1", "", false, SessionLimits(), 1000);
        Take(s);
        Send(s, c.version);
        EXPECT_EQ(c.security, Take(s));
        Send(s, c.choice);
        Send(s, B({1}));
        Bytes rest = Take(s);
        ASSERT_EQ(c.result.size() + SERVER_INIT_SIZE, rest.size());
        EXPECT_EQ(c.result, Bytes(rest.begin(), rest.begin() + c.result.size()));
        EXPECT_TRUE(s.Normal());
    }
}

TEST(Session, NotAProtocolVersionIsClosed)
{
    for (const char *version : {"RFB 004.000\n", "RFB 003.002\n", "GET / HTTP/1.", "RFB 00x.008\n"}) {
        SCOPED_TRACE(version);
        FakeHost host;
        Session s(host, "127.0.0.1", "", false, SessionLimits(), 1000);
        Send(s, version);
        EXPECT_TRUE(s.Closed());
    }
}

TEST(Session, VncAuthenticationRightAndWrongPasswordPerVersion)
{
    for (const char *version : {"RFB 003.003\n", "RFB 003.007\n", "RFB 003.008\n"}) {
        for (bool right : {true, false}) {
            SCOPED_TRACE(std::string(version) + (right ? " right" : " wrong"));
            FakeHost host;
            Session s(host, "127.0.0.1", "secret", false, SessionLimits(), 1000);
            Take(s);
            Send(s, version);
            Bytes offer = Take(s);
            bool v33 = std::string(version) == "RFB 003.003\n";
            if (v33) {
                ASSERT_EQ(4 + CHALLENGE_SIZE, offer.size());
                EXPECT_EQ(2u, Word(offer, 0));
            } else {
                EXPECT_EQ(B({1, 2}), offer);
                Send(s, B({2}));
                offer = Take(s);
                ASSERT_EQ(CHALLENGE_SIZE, offer.size());
            }
            Send(s, Answer(offer, right ? "secret" : "guess"));
            Bytes result = Take(s);
            ASSERT_GE(result.size(), 4u);
            EXPECT_EQ(right ? 0u : 1u, Word(result, 0));
            if (!right && std::string(version) == "RFB 003.008\n")
                EXPECT_EQ("authentication failed", std::string(result.begin() + 8, result.end()));
            EXPECT_EQ(!right, s.Closed());
            if (right) {
                Send(s, B({1}));
                EXPECT_EQ(SERVER_INIT_SIZE, Take(s).size());
            }
        }
    }
}

TEST(Session, NoFramebufferByteBeforeAuthentication)
{
    // Everything a viewer may send before authenticating, sent at once with
    // a wrong answer: the server's bytes are the version, the offer, the
    // challenge and the failure, nothing more.
    FakeHost host;
    Session s(host, "127.0.0.1", "secret", false, SessionLimits(), 1000);
    Take(s);
    Send(s, "RFB 003.008\n");
    Send(s, B({2}));
    Bytes challenge = Take(s);
    Bytes flood = Answer(challenge, "wrong");
    Bytes rest = B({1, 3, 0, 0, 0, 0, 0, 2, 128, 1, 224});
    flood.insert(flood.end(), rest.begin(), rest.end());
    Send(s, flood);
    Bytes after = Take(s);
    EXPECT_EQ(4u + 4 + 21, after.size()); // failed, reason length, "authentication failed"
    EXPECT_TRUE(s.Closed());
}

TEST(Session, FailedAuthenticationsAreSlowedThenRefused)
{
    FakeHost host;
    DWORD now = 100000;
    std::vector<DWORD> waits;
    for (int attempt = 0; attempt < AuthThrottle::MAX_FAILURES; ++attempt) {
        Session s(host, "10.0.0.9", "secret", false, SessionLimits(), now);
        Take(s);
        Send(s, "RFB 003.008\n", now);
        Take(s);
        Send(s, B({2}), now);
        Send(s, Answer(Take(s), "wrong"), now);
        DWORD asked = now;
        while (!s.Closed() && now - asked < 60000) {
            now += 50;
            s.Tick(now);
        }
        ASSERT_TRUE(s.Closed());
        waits.push_back(now - asked);
    }
    // 0, then 0.5 s, 1 s, 2 s, 4 s (to the 50 ms steps of the loop).
    EXPECT_EQ(0u, waits[0]);
    for (size_t i = 1; i < waits.size(); ++i) {
        EXPECT_GE(waits[i], AuthThrottle::FIRST_DELAY_MS << (i - 1));
        EXPECT_LT(waits[i], (AuthThrottle::FIRST_DELAY_MS << (i - 1)) + 100);
    }
    // Now refused outright, with the reason; another address is not.
    Session refused(host, "10.0.0.9", "secret", false, SessionLimits(), now);
    Take(refused);
    Send(refused, "RFB 003.008\n", now);
    Bytes out = Take(refused);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(0, out[0]);
    EXPECT_TRUE(refused.Closed());
    Session other(host, "10.0.0.10", "secret", false, SessionLimits(), now);
    Take(other);
    Send(other, "RFB 003.008\n", now);
    EXPECT_EQ(B({1, 2}), Take(other));
    // The refusal ends a minute after the last failure.
    Session later(host, "10.0.0.9", "secret", false, SessionLimits(), now + AuthThrottle::REFUSE_MS + 1);
    Take(later);
    Send(later, "RFB 003.008\n", now + AuthThrottle::REFUSE_MS + 1);
    EXPECT_EQ(B({1, 2}), Take(later));
    bool logged = false;
    for (const std::string &line : host.log)
        logged = logged || line.find("10.0.0.9: authentication failed (5 in a row") != std::string::npos;
    EXPECT_TRUE(logged);
}

namespace {

// A session past initialisation, 3.8 without a password.
struct Connected {
    FakeHost host;
    Session session{host, "127.0.0.1", "", true, SessionLimits(), 1000};
    Connected()
    {
        Send(session, "RFB 003.008\n");
        Send(session, B({1}));
        Send(session, B({1}));
        Take(session);
    }
};

Bytes CutText(uint32_t length)
{
    return B({6, 0, 0, 0, int(length >> 24), int(length >> 16 & 255), int(length >> 8 & 255), int(length & 255)});
}

} // namespace

TEST(Session, HostileMessagesEndTheConnectionWithAReason)
{
    struct Case {
        const char *what;
        Bytes bytes;
        const char *reason;
    } cases[] = {
        {"unknown type", B({77}), "unknown message type 77"},
        {"cut text of 4 GB", CutText(0xFFFFFFFFu), "cut text of 4294967295 bytes"},
        {"colour-map pixel format", B({0, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "colour-map pixel formats are not served"},
        {"24 bits per pixel", B({0, 0, 0, 0, 24, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}),
         "bits per pixel must be 8, 16 or 32"},
        {"a channel past the pixel", B({0, 0, 0, 0, 16, 16, 0, 1, 0, 255, 0, 255, 0, 255, 12, 6, 0, 0, 0, 0}),
         "does not fit in the pixel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connected v;
        Send(v.session, c.bytes);
        ASSERT_TRUE(v.session.Closed());
        EXPECT_NE(std::string::npos, v.session.CloseReason().find(c.reason)) << v.session.CloseReason();
        ASSERT_FALSE(v.host.log.empty());
    }
}

TEST(Session, HalfAMessageThenSilenceIsClosedInBoundedTime)
{
    SessionLimits limits;
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"update request cut short", B({3, 1, 0})},
        {"encodings promising more than arrive", B({2, 0, 0, 200, 0, 0, 0, 0})},
        {"cut text with its text missing", CutText(1000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connected v;
        Send(v.session, c.bytes, 2000);
        v.session.Tick(2000 + limits.partialMessageMs);
        EXPECT_FALSE(v.session.Closed());
        v.session.Tick(2001 + limits.partialMessageMs);
        EXPECT_TRUE(v.session.Closed());
    }
    // A handshake that stalls is closed too.
    FakeHost host;
    Session s(host, "127.0.0.1", "", false, limits, 1000);
    Send(s, "RFB 003.008\n");
    s.Tick(1001 + limits.handshakeMs);
    EXPECT_TRUE(s.Closed());
}

TEST(Session, CutTextIsDroppedAsItArrivesAndParsingGoesOn)
{
    Connected v;
    Bytes message = CutText(100000);
    Send(v.session, message);
    std::string text(100000, 'x');
    for (size_t at = 0; at < text.size(); at += 7000)
        Send(v.session, text.substr(at, 7000));
    Send(v.session, B({5, 1, 0, 10, 0, 20})); // a pointer event after it
    EXPECT_FALSE(v.session.Closed());
    EXPECT_EQ(1, v.host.pointers);
}

TEST(Session, SlowCutTextIsAcceptedWhileBytesKeepComing)
{
    // 900 kB at 100 kB/s takes 9 s, longer than the silence a half message
    // may keep; each arrival restarts that time. Silence after it still ends
    // the connection.
    SessionLimits limits;
    Connected v;
    DWORD now = 2000;
    const uint32_t size = 900000, chunk = 10000;
    Send(v.session, CutText(size), now);
    for (uint32_t sent = 0; sent < size && !v.session.Closed(); sent += chunk) {
        now += 100;
        v.session.Tick(now);
        Send(v.session, std::string(chunk, 'y'), now);
    }
    ASSERT_FALSE(v.session.Closed()) << v.session.CloseReason();
    ASSERT_EQ(1u, v.host.cutTexts.size());
    EXPECT_EQ(size, v.host.cutTexts[0].size());
    Send(v.session, B({3, 1, 0}), now);
    v.session.Tick(now + limits.partialMessageMs + 1);
    EXPECT_TRUE(v.session.Closed());
}

TEST(Session, UpdateRequestsMergeAndInputNeedsPermission)
{
    Connected v;
    for (int i = 0; i < 1000; ++i)
        Send(v.session, B({3, 1, 0, 0, 0, 0, 2, 128, 1, 224}));
    EXPECT_TRUE(v.session.UpdateRequested());
    v.session.UpdateSent();
    EXPECT_FALSE(v.session.UpdateRequested());
    Send(v.session, B({4, 1, 0, 0, 0, 0, 0, 65}));
    EXPECT_EQ(1, v.host.keys);

    FakeHost host;
    Session viewOnly(host, "127.0.0.1", "", false, SessionLimits(), 1000);
    Send(viewOnly, "RFB 003.008\n");
    Send(viewOnly, B({1}));
    Send(viewOnly, B({1}));
    Send(viewOnly, B({4, 1, 0, 0, 0, 0, 0, 65}));
    Send(viewOnly, B({5, 1, 0, 10, 0, 20}));
    EXPECT_EQ(0, host.keys + host.pointers);
    EXPECT_TRUE(viewOnly.Normal());
}

TEST(Session, ADesktopSizeChangeIsSentAloneOrEndsAViewerThatCannotFollow)
{
    struct Case {
        const char *what;
        Bytes encodings;
        bool follows;
    } cases[] = {
        {"DesktopSize", B({2, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0x21}), true},
        {"ExtendedDesktopSize", B({2, 0, 0, 1, 0xFF, 0xFF, 0xFE, 0xCC}), true},
        {"neither", B({2, 0, 0, 1, 0, 0, 0, 0}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connected v;
        Send(v.session, c.encodings);
        v.session.ResizeSent(); // the layout an extended viewer hears at first
        v.session.Tracker().Clear();
        v.session.DesktopResized(800, 600);
        EXPECT_EQ(!c.follows, v.session.Closed());
        if (!c.follows) {
            EXPECT_NE(std::string::npos, v.session.CloseReason().find("new size 800x600"));
            continue;
        }
        EXPECT_TRUE(v.session.ResizePending());
        EXPECT_EQ(0, v.session.ResizeReason());
        // All of the new desktop follows the size change.
        EXPECT_EQ(800 * 600, v.session.Tracker().Changed().Area());
    }
}

namespace {

// A 3.8 session holding a challenge, as a guesser has it before answering.
std::unique_ptr<Session> Challenged(FakeHost &host, const std::string &address, DWORD now,
                                    SessionLimits limits = SessionLimits(), Bytes *challenge = nullptr)
{
    std::unique_ptr<Session> s(new Session(host, address, "secret", false, limits, now));
    Take(*s);
    Send(*s, "RFB 003.008\n", now);
    Take(*s);
    Send(*s, B({2}), now);
    Bytes sent = Take(*s);
    EXPECT_EQ(CHALLENGE_SIZE, sent.size());
    if (challenge)
        *challenge = sent;
    return s;
}

bool Has(const std::vector<std::string> &log, const std::string &text)
{
    for (const std::string &line : log)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Tick every session every 10 ms for up to a minute; the times their
// answers came, in the order they came, and how many were looked at.
struct Answers {
    std::vector<DWORD> failedAt; // the answers that cost a guess
    int refused = 0, timedOut = 0;
};

// The log is read from line logged on.
Answers TickUntilAllClosed(FakeHost &host, std::vector<std::unique_ptr<Session>> &sessions, DWORD start,
                           size_t logged)
{
    Answers answers;
    for (DWORD now = start; now - start < 60000; now += 10) {
        bool open = false;
        for (auto &s : sessions) {
            if (s->Closed())
                continue;
            s->Tick(now);
            open = open || !s->Closed();
        }
        for (; logged < host.log.size(); ++logged) {
            const std::string &line = host.log[logged];
            if (line.find("authentication failed (") != std::string::npos)
                answers.failedAt.push_back(now - start);
            else if (line.find("refused: too many authentication failures") != std::string::npos)
                ++answers.refused;
            else if (line.find("did not finish the handshake") != std::string::npos)
                ++answers.timedOut;
        }
        if (!open)
            break;
    }
    return answers;
}

const std::vector<DWORD> SCHEDULE = {0, 500, 1500, 3500, 7500}; // 0.5, 1, 2, 4 s between answers

} // namespace

TEST(AuthThrottle, ParallelAndRotatingGuessersGetOneAnswerAtATimeOnTheSchedule)
{
    // 31 connections that all hold challenges answer at once, from one
    // address and from addresses spread over 127.0.0.0/8.
    for (bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "rotating through loopback" : "one address");
        FakeHost host;
        DWORD start = 5000;
        std::vector<std::unique_ptr<Session>> guessers;
        for (int i = 0; i < 31; ++i) {
            std::string address = rotating ? "127." + std::to_string(i) + "." + std::to_string(i * 7 % 256) + ".9"
                                           : "10.1.2.3";
            guessers.push_back(Challenged(host, address, start));
        }
        size_t logged = host.log.size();
        for (auto &s : guessers)
            Send(*s, Bytes(CHALLENGE_SIZE, 0x55), start);
        Answers answers = TickUntilAllClosed(host, guessers, start, logged);
        ASSERT_EQ(SCHEDULE.size(), answers.failedAt.size()) << "guesses answered, of 31";
        for (size_t i = 0; i < SCHEDULE.size(); ++i) {
            EXPECT_GE(answers.failedAt[i], SCHEDULE[i]) << "answer " << i;
            EXPECT_LE(answers.failedAt[i], SCHEDULE[i] + 20) << "answer " << i;
        }
        // Once locked out, the answers still waiting are refused unread.
        EXPECT_EQ(31 - int(SCHEDULE.size()), answers.refused);
        EXPECT_EQ(0, answers.timedOut);
        for (auto &s : guessers)
            EXPECT_FALSE(s->Normal());
        // The whole of loopback is one source; another network is not.
        EXPECT_TRUE(host.throttle.Refused(rotating ? "127.99.0.1" : "10.1.2.3", start + 8000));
        EXPECT_FALSE(host.throttle.Refused("10.1.2.4", start + 8000));
    }
}

TEST(Session, ARightAnswerThatWaitedItsTurnIsAdmittedWithTheClientInitSentAlongside)
{
    // After a failure from the source, the right answer and ClientInit in
    // one packet: both are parsed when the delay ends, inside Tick.
    FakeHost host;
    host.throttle.Failed("127.0.0.1", 1000);
    Bytes challenge;
    auto s = Challenged(host, "127.0.0.2", 1000, SessionLimits(), &challenge);
    Bytes packet = Answer(challenge, "secret");
    packet.push_back(1);
    Send(*s, packet, 1000);
    EXPECT_FALSE(s->WantsInput()) << "read on while the answer waits";
    EXPECT_TRUE(Take(*s).empty());
    s->Tick(1000 + AuthThrottle::FIRST_DELAY_MS);
    Bytes out = Take(*s);
    ASSERT_EQ(4 + SERVER_INIT_SIZE, out.size());
    EXPECT_EQ(0u, Word(out, 0));
    EXPECT_TRUE(s->Normal());
    ASSERT_EQ(1u, host.admitted.size());
    EXPECT_EQ(s.get(), host.admitted[0]) << "admitted as another connection";
}

TEST(Session, EveryHandshakePhaseEndsInBoundedTimeAndInput)
{
    SessionLimits limits;
    FakeHost host;
    // Nothing after connecting, or nothing after the version: the greeting limit.
    Session idle(host, "10.0.0.1", "secret", false, limits, 1000);
    Session chose(host, "10.0.0.1", "secret", false, limits, 1000);
    Send(chose, "RFB 003.008\n");
    for (Session *s : {&idle, &chose}) {
        s->Tick(1000 + limits.greetingMs);
        EXPECT_FALSE(s->Closed());
        s->Tick(1001 + limits.greetingMs);
        EXPECT_TRUE(s->Closed());
    }
    // An answer held back by the throttle (4 s after 4 failures) past the
    // handshake's limit ends at the limit.
    for (int i = 0; i < 4; ++i)
        host.throttle.Failed("10.0.0.2", 1000);
    SessionLimits short_ = limits;
    short_.handshakeMs = 3000;
    auto waiting = Challenged(host, "10.0.0.2", 1000, short_);
    Send(*waiting, Bytes(CHALLENGE_SIZE, 1), 1000);
    waiting->Tick(1000 + short_.handshakeMs);
    EXPECT_FALSE(waiting->Closed());
    waiting->Tick(1001 + short_.handshakeMs);
    EXPECT_TRUE(waiting->Closed());
    EXPECT_TRUE(Take(*waiting).empty()) << "answered after the limit";
    EXPECT_NE(std::string::npos, waiting->CloseReason().find("handshake")) << waiting->CloseReason();
    // More than a handshake can need, sent with a held-back answer: closed,
    // not kept.
    host.throttle.Failed("10.0.0.3", 1000);
    auto flooding = Challenged(host, "10.0.0.3", 1000);
    Bytes flood(CHALLENGE_SIZE + limits.handshakeInput + 1, 0);
    Send(*flooding, flood, 1000);
    EXPECT_TRUE(flooding->Closed());
    EXPECT_NE(std::string::npos, flooding->CloseReason().find("more than")) << flooding->CloseReason();
}

TEST(Session, ARefusedConnectionHearsWhyAfterTheVersion)
{
    struct Case {
        const char *version;
        Bytes refusal; // before the reason's length and text
    } cases[] = {
        {"RFB 003.003\n", B({0, 0, 0, 0})},
        {"RFB 003.007\n", B({0})},
        {"RFB 003.008\n", B({0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        FakeHost host;
        Session s(host, "127.0.0.1", "", false, SessionLimits(), 1000);
        s.Refuse("too many connections");
        Take(s);
        Send(s, c.version);
        Bytes out = Take(s);
        ASSERT_EQ(c.refusal.size() + 4 + 20, out.size());
        EXPECT_EQ(c.refusal, Bytes(out.begin(), out.begin() + c.refusal.size()));
        EXPECT_EQ("too many connections", std::string(out.end() - 20, out.end()));
        EXPECT_TRUE(s.Closed());
    }
}

TEST(Session, EncodingsAreLoggedWhenTheyChangeAndAViewersLinesAreRateLimited)
{
    const Bytes zrle = B({2, 0, 0, 2, 0, 0, 0, 16, 0xFF, 0xFF, 0xFF, 0x11});
    const Bytes raw = B({2, 0, 0, 1, 0, 0, 0, 0});
    Connected v;
    size_t before = v.host.log.size();
    for (int i = 0; i < 20000; ++i)
        Send(v.session, zrle, 2000);
    ASSERT_EQ(before + 1, v.host.log.size()) << "the same encodings logged again";
    EXPECT_NE(std::string::npos, v.host.log.back().find("encoding ZRLE Cursor"));
    // A list that changes every time: a burst, then a line a second.
    for (int i = 0; i < 1000; ++i)
        Send(v.session, i % 2 ? zrle : raw, 3000);
    size_t burst = v.host.log.size() - before - 1;
    EXPECT_LE(burst, LineBudget::BURST);
    for (int i = 0; i < 1000; ++i)
        Send(v.session, i % 2 ? zrle : raw, 3000 + i * 10);
    size_t later = v.host.log.size() - before - 1 - burst;
    EXPECT_GE(later, 9u);
    EXPECT_LE(later, 11u);
    EXPECT_TRUE(Has(v.host.log, "lines left out before this one"));
    // Its closing line always gets through.
    Send(v.session, B({77}), 13000);
    EXPECT_NE(std::string::npos, v.host.log.back().find("unknown message type 77"));
}

namespace {

Bytes SetEncodings(const std::vector<int32_t> &list)
{
    Bytes b = B({2, 0, int(list.size() >> 8), int(list.size() & 255)});
    for (int32_t e : list)
        Put32(b, static_cast<uint32_t>(e));
    return b;
}

// A desktop of the session's size whose every pixel differs from its
// neighbours, so no encoding can pass it off as a solid tile.
Image Desktop()
{
    Image image;
    image.Resize(640, 480);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.Row(y)[x] = static_cast<uint32_t>(x * 0x010203 + y * 0x0A0B0C) & 0xFFFFFF;
    return image;
}

// The session's answer to a full request for the 16x16 rectangle at (8, 4),
// and nothing else.
Bytes UpdateOf(Session &session, const Image &desktop, EncodeCache &cache)
{
    session.Tracker().Clear();
    Send(session, B({3, 0, 0, 8, 0, 4, 0, 16, 0, 16}));
    UpdateStats stats;
    EXPECT_TRUE(WriteUpdate(session, desktop, CursorShape(), cache, stats));
    return Take(session);
}

// What an inflate stream that has read every earlier rectangle of the
// connection makes of one more ZRLE rectangle's data.
Bytes Inflate(z_stream &stream, const uint8_t *data, size_t size)
{
    Bytes out(64 * 1024);
    stream.next_in = const_cast<uint8_t *>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_OK, inflate(&stream, Z_SYNC_FLUSH));
    EXPECT_EQ(0u, stream.avail_in);
    out.resize(out.size() - stream.avail_out);
    return out;
}

} // namespace

TEST(Session, TheFirstEncodingListedThatTheServerWritesIsLoggedAndSendsEveryRectangle)
{
    struct Case {
        const char *what;
        std::vector<int32_t> list;
        int32_t sent;
        const char *logged;
    } cases[] = {
        {"nothing listed", {}, 0, "encoding Raw"},
        {"only numbers the server does not write", {7, 6, -32, 0x574d5669}, 0, "encoding Raw"},
        {"the first it writes, after ones it does not", {7, 16, 5}, 16, "encoding ZRLE"},
        {"Hextile before ZRLE and Raw", {5, 16, 0}, 5, "encoding Hextile"},
        {"CopyRect first is no way to send pixels", {1, 5}, 5, "encoding Hextile CopyRect"},
        {"every pseudo-encoding, in the log's order whatever the list's", {-224, -308, -223, -239, 1, 0}, 0,
         "encoding Raw CopyRect Cursor DesktopSize ExtendedDesktopSize LastRect"},
        {"a number repeated counts once", {16, 16, -239, -239, 5}, 16, "encoding ZRLE Cursor"},
    };
    const Image desktop = Desktop();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connected v;
        Send(v.session, SetEncodings(c.list));
        ASSERT_FALSE(v.host.log.empty());
        EXPECT_EQ(std::string("viewer 127.0.0.1: ") + c.logged, v.host.log.back());
        v.session.ResizeSent(); // the layout an extended viewer hears first
        EncodeCache cache;
        Bytes update = UpdateOf(v.session, desktop, cache);
        ASSERT_GE(update.size(), 16u);
        EXPECT_EQ(0x00080004u, Word(update, 4)) << "the rectangle's place";
        EXPECT_EQ(0x00100010u, Word(update, 8)) << "the rectangle's size";
        EXPECT_EQ(static_cast<uint32_t>(c.sent), Word(update, 12)) << "the rectangle's encoding";
        if (c.sent != 0)
            continue;
        // Raw in the server's format: the desktop's pixels as they are.
        ASSERT_GE(update.size(), 16u + 16 * 16 * 4);
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(0, memcmp(update.data() + 16 + y * 64, desktop.Row(4 + y) + 8, 64)) << "row " << y;
    }
}

TEST(Session, ViewersShareZrleTilesButEachHasItsOwnDeflateStream)
{
    const Image desktop = Desktop();
    EncodeCache cache;
    Connected first, second;
    Send(first.session, SetEncodings({16}));
    Send(second.session, SetEncodings({16}));
    z_stream streams[2] = {};
    for (z_stream &stream : streams)
        ASSERT_EQ(Z_OK, inflateInit(&stream));
    Bytes tiles[2][2];
    // Twice each, so the second rectangle of a connection must follow on
    // from what its own stream sent before.
    for (int round = 0; round < 2; ++round) {
        Session *sessions[2] = {&first.session, &second.session};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", viewer " << i);
            Bytes update = UpdateOf(*sessions[i], desktop, cache);
            ASSERT_GE(update.size(), 20u);
            ASSERT_EQ(16u, Word(update, 12));
            uint32_t length = Word(update, 16);
            ASSERT_EQ(update.size(), 20u + length) << "the data's length prefix";
            tiles[round][i] = Inflate(streams[i], update.data() + 20, length);
        }
    }
    EXPECT_EQ(3u, cache.Hits()) << "the tiles are encoded once for both viewers";
    EXPECT_FALSE(tiles[0][0].empty());
    EXPECT_EQ(tiles[0][0], tiles[0][1]);
    EXPECT_EQ(tiles[0][0], tiles[1][0]);
    EXPECT_EQ(tiles[0][0], tiles[1][1]);
    for (z_stream &stream : streams)
        inflateEnd(&stream);
}

TEST(Session, AViewerThatJoinsLaterIsSentTheSameDeflatedBytesAsOneWellIntoItsStream)
{
    // The same pixels in two frames: a stream that kept its history would
    // send the second as references to the first, which a viewer that
    // joined in between never had.
    const Image desktop = Desktop();
    EncodeCache cache;
    Connected early, late;
    Send(early.session, SetEncodings({16}));
    z_stream streams[2] = {};
    for (z_stream &stream : streams)
        ASSERT_EQ(Z_OK, inflateInit(&stream));
    Bytes first = UpdateOf(early.session, desktop, cache);
    ASSERT_GE(first.size(), 20u);
    Bytes tiles = Inflate(streams[0], first.data() + 20, first.size() - 20);
    cache.Clear(); // a new frame
    Send(late.session, SetEncodings({16}));
    Bytes again = UpdateOf(early.session, desktop, cache);
    Bytes joined = UpdateOf(late.session, desktop, cache);
    ASSERT_GE(again.size(), 20u);
    ASSERT_EQ(again.size() + 2, joined.size()) << "the zlib header, and nothing else, before the late one's data";
    EXPECT_EQ(Word(again, 16) + 2, Word(joined, 16)) << "the data's length prefix";
    EXPECT_TRUE(std::equal(again.begin() + 20, again.end(), joined.begin() + 22)) << "deflated once for both";
    EXPECT_EQ(tiles, Inflate(streams[0], again.data() + 20, again.size() - 20));
    EXPECT_EQ(tiles, Inflate(streams[1], joined.data() + 20, joined.size() - 20));
    for (z_stream &stream : streams)
        inflateEnd(&stream);
}

namespace {

// A frame as the capturer hands one over: a view of pixels held elsewhere,
// each line padded past the image's width, the top byte the capturer's 255
// (a few pixels' 0, as a viewer must not care).
Image HeldDesktop(int stride)
{
    auto pixels = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(stride) * 480, 0xDEADBEEFu);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            (*pixels)[y * stride + x] = ((x * 0x9E3779B9u + y * 0x7F4A7C15u) & 0xFFFFFF) | (x % 97 ? 0xFF000000u : 0);
    return Image::View(pixels->data(), 640, 480, stride, pixels);
}

// What a socket takes of the session's output from offset from, at most
// max spans at a time: its bytes with the held lines between them.
Bytes Gathered(const Session &session, size_t from = 0, size_t max = 64)
{
    Bytes out;
    std::vector<OutputSpan> spans(max);
    for (size_t n; (n = session.Held().Gather(session.Output(), from + out.size(), spans.data(), max)) > 0;)
        for (size_t i = 0; i < n; ++i)
            out.insert(out.end(), spans[i].data, spans[i].data + spans[i].size);
    return out;
}

// Each Raw rectangle of the update holds the image's pixels in the format:
// their four bytes as they are in the server's own, converted otherwise.
void ExpectRawPixels(const Bytes &update, const Image &image, const PixelFormat &format)
{
    ASSERT_GE(update.size(), 4u);
    PixelConverter converter(format);
    const size_t bpp = format.BytesPerPixel();
    size_t at = 4;
    for (int count = Get16(update.data() + 2); count > 0; --count) {
        ASSERT_GE(update.size(), at + 12);
        const uint8_t *head = update.data() + at;
        Rect rect = Rect::Sized(Get16(head), Get16(head + 2), Get16(head + 4), Get16(head + 6));
        int32_t encoding = static_cast<int32_t>(Get32(head + 8));
        at += 12;
        if (encoding == PSEUDO_CURSOR) {
            at += rect.Area() * bpp + (rect.Width() + 7) / 8 * rect.Height();
            continue;
        }
        ASSERT_EQ(ENCODING_RAW, encoding);
        ASSERT_GE(update.size(), at + rect.Area() * bpp);
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x, at += bpp) {
                uint8_t want[4];
                uint32_t pixel = image.At(x, y);
                if (converter.Native())
                    memcpy(want, &pixel, 4);
                else
                    converter.Store(converter.Value(pixel), want);
                ASSERT_EQ(0, memcmp(want, update.data() + at, bpp)) << "pixel " << x << "," << y;
            }
    }
    EXPECT_EQ(update.size(), at) << "nothing after the rectangles";
}

Bytes SetPixelFormatMessage(const PixelFormat &format)
{
    Bytes m = B({0, 0, 0, 0});
    m.resize(4 + PixelFormat::WIRE_SIZE);
    format.Write(m.data() + 4);
    return m;
}

PixelFormat Format(uint8_t bpp, bool big, uint16_t maxima, uint8_t red, uint8_t green, uint8_t blue)
{
    PixelFormat f;
    f.bitsPerPixel = bpp;
    f.depth = bpp == 32 ? 24 : 16;
    f.bigEndian = big;
    f.redMax = f.blueMax = maxima;
    f.greenMax = maxima == 31 ? 63 : maxima;
    f.redShift = red;
    f.greenShift = green;
    f.blueShift = blue;
    return f;
}

} // namespace

// A session that sends held lines gives the socket the same bytes as one
// that copies the pixels into its output, in every format and at the
// desktop's edges: the frame's own lines only where its format is the
// server's, converted copies elsewhere.
TEST(Session, RawFromHeldLinesIsTheConvertedUpdateByteForByte)
{
    const PixelFormat native;
    const struct Case {
        const char *name;
        int stride;
        PixelFormat format;
        std::vector<Rect> rects;
        bool cursor;
    } cases[] = {
        {"the whole desktop, lines back to back", 640, native, {Rect(0, 0, 640, 480)}, false},
        {"the whole desktop, lines padded", 656, native, {Rect(0, 0, 640, 480)}, false},
        {"the right and bottom edges", 656, native, {Rect(600, 440, 640, 480)}, false},
        {"one column at the left edge, one line at the top", 656, native, {Rect(0, 8, 1, 480), Rect(8, 0, 640, 1)},
         false},
        {"the next rectangle's first line just after this one's last in memory", 640, native,
         {Rect(600, 0, 640, 1), Rect(0, 1, 40, 2)}, false},
        {"two rectangles and the pointer after them", 640, native, {Rect(8, 4, 24, 20), Rect(100, 200, 300, 210)},
         true},
        {"32-bit big-endian", 656, Format(32, true, 255, 16, 8, 0), {Rect(0, 0, 640, 480)}, false},
        {"32-bit, red and blue swapped", 640, Format(32, false, 255, 0, 8, 16), {Rect(600, 440, 640, 480)}, true},
        {"16-bit", 656, Format(16, false, 31, 11, 5, 0), {Rect(8, 4, 24, 20), Rect(0, 0, 640, 1)}, false},
    };
    CursorShape cursor;
    cursor.visible = true;
    cursor.width = cursor.height = 5;
    cursor.argb.assign(25, 0xFF123456u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Image desktop = HeldDesktop(c.stride);
        Connected held, copied;
        Bytes updates[2];
        for (Connected *v : {&held, &copied}) {
            Session &s = v->session;
            s.SendHeldLines(v == &held);
            Send(s, SetPixelFormatMessage(c.format));
            Send(s, SetEncodings(c.cursor ? std::vector<int32_t>{0, PSEUDO_CURSOR} : std::vector<int32_t>{0}));
            s.Tracker().Clear();
            for (const Rect &rect : c.rects)
                s.Tracker().AddChanged(Region(rect));
            s.SetCursorPending(c.cursor);
            Send(s, B({3, 1, 0, 0, 0, 0, 640 >> 8, 640 & 255, 480 >> 8, 480 & 255}));
            EncodeCache cache;
            UpdateStats stats;
            ASSERT_TRUE(WriteUpdate(s, desktop, cursor, cache, stats));
            EXPECT_EQ(s.OutputSize(), stats.bytes) << "the bytes counted, held lines too";
        }
        const bool native = PixelConverter(c.format).Native();
        EXPECT_EQ(native, !held.session.Held().Empty()) << "held lines only in the server's own format";
        EXPECT_TRUE(copied.session.Held().Empty());
        Bytes sent = Gathered(held.session);
        EXPECT_EQ(Take(copied.session), sent);
        ExpectRawPixels(sent, desktop, c.format);
        // A send the socket cut short goes on from any byte, one span at a
        // time or many.
        for (size_t from : {size_t(1), size_t(15), size_t(16), size_t(17), sent.size() / 3, sent.size() - 1}) {
            SCOPED_TRACE(testing::Message() << "from byte " << from);
            Bytes rest(sent.begin() + from, sent.end());
            EXPECT_EQ(rest, Gathered(held.session, from, 1));
            EXPECT_EQ(rest, Gathered(held.session, from, 3));
        }
    }
}
