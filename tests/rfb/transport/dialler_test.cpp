// Reverse connections: the target's syntax, the schedule of attempts on a
// fake clock with a scripted connector, and real connects on loopback.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "dialler.h"

using namespace vnc;

namespace {

// Each attempt plays the next script line: fail at once, answer after some
// polls, or never answer. Attempts past the script fail at once.
class ScriptedConnector : public Connector {
public:
    struct Attempt {
        bool startFails = false;
        int pollsUntilConnected = -1; // -1: never connects
        bool pollFails = false;
    };
    std::deque<Attempt> script;
    std::vector<DWORD> startedAt; // clock times of the attempts
    int aborts = 0;
    DWORD *clock = nullptr;

    Result Start(const DialTarget &, std::string &error) override
    {
        startedAt.push_back(*clock);
        current_ = Attempt{true};
        if (!script.empty()) {
            current_ = script.front();
            script.pop_front();
        }
        if (current_.startFails) {
            error = "refused by the script";
            return Result::Failed;
        }
        return Result::Pending;
    }
    Result Poll(SOCKET &connected, std::string &error) override
    {
        if (current_.pollFails) {
            error = "reset by the script";
            return Result::Failed;
        }
        if (current_.pollsUntilConnected < 0 || current_.pollsUntilConnected-- > 0)
            return Result::Pending;
        connected = static_cast<SOCKET>(1000 + startedAt.size());
        return Result::Connected;
    }
    void Abort() override { ++aborts; }

private:
    Attempt current_;
};

struct DiallerRig {
    DWORD now;
    ScriptedConnector connector;
    std::vector<SOCKET> handed;
    std::vector<std::string> log;
    Dialler dialler;

    DiallerRig(const DialSchedule &schedule, DWORD start = 1000)
        : now(start),
          dialler({"viewer.example", 5500}, schedule, connector, [this](SOCKET s) { handed.push_back(s); },
                  [this](const std::string &line) { log.push_back(line); }, start)
    {
        connector.clock = &now;
    }
    // Time passes in steps of stepMs, the dialler ticked after each.
    void Run(DWORD forMs, DWORD stepMs = 10)
    {
        for (DWORD t = 0; t < forMs; t += stepMs) {
            now += stepMs;
            dialler.Tick(now);
        }
    }
    std::vector<DWORD> Gaps() const
    {
        std::vector<DWORD> gaps;
        for (size_t i = 1; i < connector.startedAt.size(); ++i)
            gaps.push_back(connector.startedAt[i] - connector.startedAt[i - 1]);
        return gaps;
    }
};

DialSchedule Schedule(DWORD retryMs, DWORD maxRetryMs, DWORD timeoutMs)
{
    DialSchedule schedule;
    schedule.retryMs = retryMs;
    schedule.maxRetryMs = maxRetryMs;
    schedule.connectTimeoutMs = timeoutMs;
    return schedule;
}

class Winsock : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

// A listening socket on a free loopback port.
SOCKET Listen(int &port)
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        closesocket(listener);
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return listener;
}

} // namespace

TEST(DialTarget, HostAndPortAreParsedWithTheViewersDefaultPort)
{
    struct Case {
        const char *text;
        bool valid;
        const char *host;
        int port;
    } cases[] = {
        {"viewer", true, "viewer", 5500},
        {"10.0.0.2:5501", true, "10.0.0.2", 5501},
        {"viewer.example:1", true, "viewer.example", 1},
        {"viewer:65535", true, "viewer", 65535},
        {"viewer:0", false, "", 0},
        {"viewer:65536", false, "", 0},
        {"viewer:", false, "", 0},
        {"viewer:+55", false, "", 0},
        {"viewer:55a", false, "", 0},
        {"viewer:5500:1", false, "", 0},
        {"viewer:0000005500", false, "", 0},
        {":5500", false, "", 0},
        {"", false, "", 0},
        {"[::1]:5500", false, "", 0},
        {"view er:5500", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DialTarget target;
        std::string error;
        ASSERT_EQ(ParseDialTarget(c.text, target, error), c.valid) << error;
        if (c.valid) {
            EXPECT_EQ(target.host, c.host);
            EXPECT_EQ(target.port, c.port);
        } else {
            EXPECT_NE(error.find(c.text), std::string::npos) << "the reason does not quote the text: " << error;
        }
    }
}

TEST(Dialler, FailuresInARowWaitTwiceAsLongUpToTheLongestWait)
{
    DiallerRig rig(Schedule(1000, 5000, 500));
    rig.Run(40000);
    std::vector<DWORD> expected = {1000, 2000, 4000, 5000, 5000, 5000, 5000, 5000, 5000};
    std::vector<DWORD> gaps = rig.Gaps();
    ASSERT_GE(gaps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(gaps[i], expected[i], 10) << "wait before attempt " << i + 2;
    EXPECT_EQ(rig.connector.startedAt[0], 1010u) << "the first attempt waits for nothing";
    EXPECT_TRUE(rig.handed.empty());
    EXPECT_EQ(rig.dialler.CurrentState(), Dialler::State::Waiting);
    ASSERT_FALSE(rig.log.empty());
    EXPECT_NE(rig.log[0].find("viewer.example:5500"), std::string::npos) << rig.log[0];
    EXPECT_NE(rig.log[0].find("refused by the script"), std::string::npos) << rig.log[0];
}

TEST(Dialler, AConnectionIsHandedOnAndADropStartsTheScheduleAfresh)
{
    DiallerRig rig(Schedule(1000, 60000, 5000));
    ScriptedConnector::Attempt fails{true}, connects{false, 3};
    rig.connector.script = {fails, fails, fails, connects, connects};
    rig.Run(8000);
    ASSERT_EQ(rig.handed.size(), 1u);
    EXPECT_EQ(rig.dialler.CurrentState(), Dialler::State::Connected);
    EXPECT_EQ(rig.dialler.FailuresInARow(), 0);
    EXPECT_EQ(rig.dialler.WaitMs(rig.now), INFINITE);
    size_t attempts = rig.connector.startedAt.size();
    rig.Run(60000);
    EXPECT_EQ(rig.connector.startedAt.size(), attempts) << "an attempt while connected";

    // After three failures the next wait would be 8 s; after a drop it is
    // the first wait again.
    DWORD droppedAt = rig.now;
    rig.dialler.Dropped(droppedAt);
    EXPECT_EQ(rig.dialler.NextAttemptAt(), droppedAt + 1000);
    rig.Run(2000);
    ASSERT_EQ(rig.handed.size(), 2u);
    EXPECT_NEAR(rig.connector.startedAt.back() - droppedAt, 1000, 10);
    EXPECT_NE(rig.handed[0], rig.handed[1]);
}

TEST(Dialler, AnAttemptWithoutAnswerIsAbandonedAtItsTimeOut)
{
    DiallerRig rig(Schedule(2000, 60000, 3000));
    ScriptedConnector::Attempt silent{false, -1}, reset{false, -1, true};
    rig.connector.script = {silent, reset, silent};
    rig.Run(1000);
    EXPECT_EQ(rig.dialler.CurrentState(), Dialler::State::Connecting);
    EXPECT_LE(rig.dialler.WaitMs(rig.now), 50u) << "the caller must poll a connect under way";
    rig.Run(2100);
    EXPECT_EQ(rig.dialler.CurrentState(), Dialler::State::Waiting);
    EXPECT_EQ(rig.connector.aborts, 1);
    ASSERT_FALSE(rig.log.empty());
    EXPECT_NE(rig.log.back().find("no answer within 3000 ms"), std::string::npos) << rig.log.back();
    // A reset while connecting fails the attempt at once.
    rig.Run(2100);
    EXPECT_EQ(rig.connector.startedAt.size(), 2u);
    EXPECT_NE(rig.log.back().find("reset by the script"), std::string::npos) << rig.log.back();
    EXPECT_EQ(rig.dialler.FailuresInARow(), 2);
}

TEST(Dialler, WithoutARetryTimeTheFirstFailureOrDropIsTheEnd)
{
    for (bool connects : {false, true}) {
        SCOPED_TRACE(connects ? "a drop" : "a failure");
        DiallerRig rig(Schedule(0, 0, 1000));
        rig.connector.script = {ScriptedConnector::Attempt{!connects, 0}};
        rig.Run(100);
        if (connects)
            rig.dialler.Dropped(rig.now);
        EXPECT_EQ(rig.dialler.CurrentState(), Dialler::State::Stopped);
        rig.Run(100000, 1000);
        EXPECT_EQ(rig.connector.startedAt.size(), 1u);
        EXPECT_EQ(rig.dialler.WaitMs(rig.now), INFINITE);
    }
}

TEST(Dialler, TheScheduleHoldsAcrossTheTickCountsWrap)
{
    DiallerRig rig(Schedule(1000, 60000, 500), 0xFFFFFFFFu - 1500);
    rig.Run(10000);
    std::vector<DWORD> gaps = rig.Gaps();
    ASSERT_GE(gaps.size(), 3u);
    EXPECT_NEAR(gaps[0], 1000, 10);
    EXPECT_NEAR(gaps[1], 2000, 10);
    EXPECT_NEAR(gaps[2], 4000, 10);
}

TEST(Dialler, StopEndsTheAttemptUnderWay)
{
    DiallerRig rig(Schedule(1000, 60000, 5000));
    rig.connector.script = {ScriptedConnector::Attempt{false, -1}};
    rig.Run(100);
    rig.dialler.Stop();
    EXPECT_EQ(rig.connector.aborts, 1);
    rig.Run(20000);
    EXPECT_EQ(rig.connector.startedAt.size(), 1u);
}

TEST_F(Winsock, ALoopbackViewerReceivesTheConnection)
{
    int port = 0;
    SOCKET listener = Listen(port);
    ASSERT_NE(listener, INVALID_SOCKET);
    WinsockConnector connector;
    std::vector<SOCKET> handed;
    DialTarget target{"127.0.0.1", port};
    Dialler dialler(target, DialSchedule(), connector, [&](SOCKET s) { handed.push_back(s); }, nullptr,
                    GetTickCount());
    // Bounded in turns and in time.
    DWORD start = GetTickCount();
    for (int turn = 0; turn < 500 && handed.empty() && GetTickCount() - start < 10000; ++turn) {
        dialler.Tick(GetTickCount());
        Sleep(10);
    }
    ASSERT_EQ(handed.size(), 1u) << "no connection after " << GetTickCount() - start << " ms";
    SOCKET viewer = accept(listener, NULL, NULL);
    ASSERT_NE(viewer, INVALID_SOCKET);
    // The server speaks first in RFB.
    const char version[] = "RFB 003.008\n";
    ASSERT_EQ(send(handed[0], version, 12, 0), 12);
    char received[12] = {};
    int got = 0;
    for (int turn = 0; turn < 100 && got < 12; ++turn) {
        int n = recv(viewer, received + got, 12 - got, 0);
        if (n <= 0)
            break;
        got += n;
    }
    EXPECT_EQ(std::string(received, got), version);
    closesocket(viewer);
    closesocket(handed[0]);
    closesocket(listener);
}

TEST_F(Winsock, APortNobodyListensOnFailsTheAttempt)
{
    int port = 0;
    SOCKET listener = Listen(port);
    ASSERT_NE(listener, INVALID_SOCKET);
    closesocket(listener); // the port is free now, and nobody listens
    WinsockConnector connector;
    std::vector<std::string> log;
    DialTarget target{"127.0.0.1", port};
    Dialler dialler(target, Schedule(60000, 60000, 5000), connector, [](SOCKET) { ADD_FAILURE() << "connected"; },
                    [&](const std::string &line) { log.push_back(line); }, GetTickCount());
    DWORD start = GetTickCount();
    for (int turn = 0; turn < 1000 && dialler.FailuresInARow() == 0 && GetTickCount() - start < 10000; ++turn) {
        dialler.Tick(GetTickCount());
        Sleep(10);
    }
    EXPECT_EQ(dialler.FailuresInARow(), 1);
    EXPECT_EQ(dialler.CurrentState(), Dialler::State::Waiting);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("10061"), std::string::npos) << "not refused (WSAECONNREFUSED): " << log[0];
}
