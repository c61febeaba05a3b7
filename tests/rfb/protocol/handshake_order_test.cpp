// Which handshake gives way when too many are open: a story of a slow
// viewer and a flood of connections that never speak, at given times.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth_throttle.h"
#include "handshake_order.h"
#include "session.h"

using namespace rfb;

namespace {

class QuietHost : public SessionHost {
public:
    AuthThrottle throttle;
    AuthThrottle &Throttle() override { return throttle; }
    void Log(const std::string &) override {}
    bool Admit(Session &, bool, std::string &) override { return true; }
    int DesktopWidth() const override { return 640; }
    int DesktopHeight() const override { return 480; }
    const std::string &DesktopName() const override { return name; }
    void KeyEvent(const Session &, bool, uint32_t) override {}
    void PointerEvent(const Session &, uint8_t, int, int) override {}
    void CutText(const Session &, const std::string &) override {}
    std::string name = "desktop";
};

// A connection: when it came, and what it sent when (nothing: never spoke).
struct Visit {
    DWORD connected;
    std::string sent;
    DWORD sentAt;
};

struct Case {
    const char *story;
    std::vector<Visit> visits;
    DWORD now;
    size_t closed; // which visit gives way
};

TEST(HandshakeOrder, IdleConnectionsGiveWayBeforeAViewerThatIsAnswering)
{
    const std::string version = "RFB 003.008\n";
    const Case cases[] = {
        {"a slow viewer, the only one older than 1 s, beside a renewed flood: the oldest of the flood goes",
         {{0, version, 1100}, {1200, "", 0}, {1300, "", 0}, {1400, "", 0}},
         1500,
         1},
        {"a viewer typing its version slowly, older than an idle connection: the idle one goes",
         {{0, "RFB 003", 1300}, {200, "", 0}},
         1500,
         1},
        {"an idle connection further on than a viewer that is answering: the idle one goes",
         {{0, version + "\x01", 100}, {200, version, 1400}},
         2000,
         0},
        {"idle connections: the least far on, then the oldest",
         {{0, version, 10}, {100, "", 0}, {50, "", 0}, {300, "", 0}},
         2000,
         2},
        {"none older than 1 s, none spoke: the oldest, which had the longest to speak",
         {{100, "", 0}, {400, "", 0}, {300, "", 0}},
         900,
         0},
        {"a viewer just connected after a renewed flood, its answer not yet in: the oldest of the flood goes",
         {{1000, "", 0}, {1010, "", 0}, {1020, "", 0}, {1030, "", 0}},
         1031,
         0},
        {"a viewer that spoke, newer than a flood that never did: the oldest of the flood goes",
         {{1300, version, 1310}, {1000, "", 0}, {1200, "", 0}, {1100, "", 0}},
         1400,
         1},
        {"a viewer that stopped answering is idle again",
         {{0, version, 100}, {1000, "", 0}},
         1500,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.story);
        QuietHost host;
        std::vector<std::unique_ptr<Session>> sessions;
        for (const Visit &v : c.visits) {
            sessions.emplace_back(new Session(host, "127.0.0.1", "", false, SessionLimits(), v.connected));
            if (!v.sent.empty())
                sessions.back()->Receive(reinterpret_cast<const uint8_t *>(v.sent.data()), v.sent.size(), v.sentAt);
            ASSERT_TRUE(sessions.back()->Handshaking());
        }
        Session *chosen = nullptr;
        for (auto &s : sessions)
            chosen = HandshakeToClose(chosen, *s, c.now);
        size_t closed = 0;
        while (sessions[closed].get() != chosen)
            ++closed;
        EXPECT_EQ(c.closed, closed);
    }
}

} // namespace
