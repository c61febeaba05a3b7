// Reverse connections: the server connects out to a viewer that listens
// (behind NAT, say) and speaks the server side of RFB on that connection.
// The Dialler is a small state machine driven by a clock: it starts an
// attempt, gives it up after a time-out, hands a connected socket on, and
// after a failure or a drop tries again later, waiting longer after each
// failure in a row. How a connection is made is a Connector, so that the
// schedule can be tested with a fake one and a fake clock.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>

namespace vnc {

// The port viewers listen on for reverse connections.
const int REVERSE_VIEWER_PORT = 5500;

struct DialTarget {
    std::string host;
    int port = REVERSE_VIEWER_PORT;
    std::string Text() const { return host + ":" + std::to_string(port); }
};

// HOST:PORT or HOST (port 5500); HOST is an IPv4 address or a name. false
// with the reason.
bool ParseDialTarget(const std::string &text, DialTarget &target, std::string &error);

class Connector {
public:
    enum class Result { Pending, Connected, Failed };
    virtual ~Connector() = default;
    // Begins an attempt: Pending, or Failed with the reason.
    virtual Result Start(const DialTarget &target, std::string &error) = 0;
    // Where the attempt is; Connected hands the socket over for good.
    virtual Result Poll(SOCKET &connected, std::string &error) = 0;
    // Gives up the attempt under way, if any.
    virtual void Abort() = 0;
};

// Winsock as Windows XP has it: inet_addr, else gethostbyname (which
// blocks while the name is looked up), and a non-blocking connect whose end
// select reports. The socket handed over stays non-blocking.
class WinsockConnector : public Connector {
public:
    ~WinsockConnector() override { Abort(); }
    Result Start(const DialTarget &target, std::string &error) override;
    Result Poll(SOCKET &connected, std::string &error) override;
    void Abort() override;

private:
    SOCKET socket_ = INVALID_SOCKET;
};

struct DialSchedule {
    DWORD retryMs = 10000;          // the first wait after a failure or a drop; 0: never again
    DWORD maxRetryMs = 300000;      // the longest wait, however many failures in a row
    DWORD connectTimeoutMs = 10000; // an attempt that takes longer fails
};

class Dialler {
public:
    enum class State { Waiting, Connecting, Connected, Stopped };
    using ConnectedCallback = std::function<void(SOCKET)>;
    using LogCallback = std::function<void(const std::string &)>;

    // The first attempt starts at the first Tick.
    Dialler(const DialTarget &target, const DialSchedule &schedule, Connector &connector,
            ConnectedCallback connected, LogCallback log, DWORD now);

    // Time passes: an attempt starts, ends or times out.
    void Tick(DWORD now);
    // The connection handed over has ended; the next attempt waits.
    void Dropped(DWORD now);
    // Ends any attempt; no other follows.
    void Stop();

    // How long the caller may wait before Tick has something to do.
    DWORD WaitMs(DWORD now) const;
    State CurrentState() const { return state_; }
    const DialTarget &Target() const { return target_; }
    int FailuresInARow() const { return failures_; }
    // When the next attempt starts (Waiting only).
    DWORD NextAttemptAt() const { return nextAttempt_; }

private:
    void StartAttempt(DWORD now);
    void PollAttempt(DWORD now);
    void AttemptFailed(const std::string &reason, DWORD now);
    void WaitForNext(DWORD now, const std::string &why);
    DWORD RetryDelay() const;
    void Log(const std::string &line) const;

    DialTarget target_;
    DialSchedule schedule_;
    Connector &connector_;
    ConnectedCallback connected_;
    LogCallback log_;
    State state_ = State::Waiting;
    DWORD nextAttempt_ = 0, deadline_ = 0;
    int failures_ = 0;
};

} // namespace vnc
