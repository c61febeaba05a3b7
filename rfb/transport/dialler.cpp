#include "dialler.h"

#include <stdlib.h>
#include <string.h>

#include "system_message.h"
#include "ticks.h"

namespace rfb {

bool ParseDialTarget(const std::string &text, DialTarget &target, std::string &error)
{
    if (!text.empty() && text[0] == '[') {
        error = "IPv6 addresses are not supported: " + text;
        return false;
    }
    size_t colon = text.find(':');
    target.host = text.substr(0, colon);
    target.port = REVERSE_VIEWER_PORT;
    if (target.host.empty() || target.host.find_first_of(" \t/") != std::string::npos) {
        error = "not a host name or address: " + text;
        return false;
    }
    if (colon == std::string::npos)
        return true;
    std::string port = text.substr(colon + 1);
    char *end = NULL;
    long value = port.empty() || port.size() > 5 ? 0 : strtol(port.c_str(), &end, 10);
    if (port.find_first_not_of("0123456789") != std::string::npos || value < 1 || value > 65535) {
        error = "not HOST:PORT with a port from 1 to 65535: " + text;
        return false;
    }
    target.port = static_cast<int>(value);
    return true;
}

// --- Winsock ---------------------------------------------------------------

namespace {

std::string WithError(const std::string &what, int code)
{
    return apps::CodedFailure(what, static_cast<DWORD>(code));
}

bool Resolve(const std::string &host, in_addr &address, std::string &error)
{
    address.s_addr = inet_addr(host.c_str());
    if (address.s_addr != INADDR_NONE || host == "255.255.255.255")
        return true;
    // getaddrinfo is not in Windows XP's ws2_32.
    hostent *entry = gethostbyname(host.c_str());
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0]) {
        error = WithError("cannot resolve " + host, WSAGetLastError());
        return false;
    }
    memcpy(&address, entry->h_addr_list[0], sizeof(address));
    return true;
}

int SocketError(SOCKET socket)
{
    int code = 0;
    int size = sizeof(code);
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code), &size) != 0)
        return WSAGetLastError();
    return code;
}

} // namespace

Connector::Result WinsockConnector::Start(const DialTarget &target, std::string &error)
{
    Abort();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(target.port));
    if (!Resolve(target.host, address.sin_addr, error))
        return Result::Failed;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    if (socket_ == INVALID_SOCKET || ioctlsocket(socket_, FIONBIO, &nonBlocking) != 0) {
        error = WithError("cannot make a socket", WSAGetLastError());
        Abort();
        return Result::Failed;
    }
    if (connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        error = WithError("cannot connect to " + target.Text(), WSAGetLastError());
        Abort();
        return Result::Failed;
    }
    return Result::Pending;
}

Connector::Result WinsockConnector::Poll(SOCKET &connected, std::string &error)
{
    if (socket_ == INVALID_SOCKET) {
        error = "no connection is being made";
        return Result::Failed;
    }
    // Windows reports a failed connect in the exception set, not as
    // writable with an error as other systems do.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket_, &writable);
    FD_SET(socket_, &failed);
    timeval now = {0, 0};
    if (select(0, NULL, &writable, &failed, &now) == SOCKET_ERROR) {
        error = WithError("cannot wait for the connection", WSAGetLastError());
        Abort();
        return Result::Failed;
    }
    int code = FD_ISSET(socket_, &failed) || FD_ISSET(socket_, &writable) ? SocketError(socket_) : 0;
    if (FD_ISSET(socket_, &failed) || code != 0) {
        error = WithError("the connection failed", code);
        Abort();
        return Result::Failed;
    }
    if (!FD_ISSET(socket_, &writable))
        return Result::Pending;
    connected = socket_;
    socket_ = INVALID_SOCKET;
    return Result::Connected;
}

void WinsockConnector::Abort()
{
    if (socket_ != INVALID_SOCKET)
        closesocket(socket_);
    socket_ = INVALID_SOCKET;
}

// --- the schedule ------------------------------------------------------------

Dialler::Dialler(const DialTarget &target, const DialSchedule &schedule, Connector &connector,
                 ConnectedCallback connected, LogCallback log, DWORD now)
    : target_(target), schedule_(schedule), connector_(connector), connected_(std::move(connected)),
      log_(std::move(log)), nextAttempt_(now)
{
}

void Dialler::Log(const std::string &line) const
{
    if (log_)
        log_(line);
}

void Dialler::Tick(DWORD now)
{
    if (state_ == State::Waiting && !TickBefore(now, nextAttempt_))
        StartAttempt(now);
    if (state_ == State::Connecting)
        PollAttempt(now);
}

void Dialler::StartAttempt(DWORD now)
{
    std::string error;
    if (connector_.Start(target_, error) == Connector::Result::Failed) {
        AttemptFailed(error, now);
        return;
    }
    state_ = State::Connecting;
    deadline_ = now + schedule_.connectTimeoutMs;
}

void Dialler::PollAttempt(DWORD now)
{
    SOCKET socket = INVALID_SOCKET;
    std::string error;
    Connector::Result result = connector_.Poll(socket, error);
    if (result == Connector::Result::Connected) {
        failures_ = 0;
        state_ = State::Connected;
        Log("connected to the viewer at " + target_.Text());
        connected_(socket);
    } else if (result == Connector::Result::Failed) {
        AttemptFailed(error, now);
    } else if (!TickBefore(now, deadline_)) {
        connector_.Abort();
        AttemptFailed("no answer within " + std::to_string(schedule_.connectTimeoutMs) + " ms", now);
    }
}

void Dialler::AttemptFailed(const std::string &reason, DWORD now)
{
    ++failures_;
    WaitForNext(now, "cannot connect to the viewer at " + target_.Text() + ": " + reason);
}

void Dialler::Dropped(DWORD now)
{
    if (state_ == State::Connected)
        WaitForNext(now, "the connection to the viewer at " + target_.Text() + " ended");
}

void Dialler::WaitForNext(DWORD now, const std::string &why)
{
    if (schedule_.retryMs == 0) {
        state_ = State::Stopped;
        Log(why + "; not trying again");
        return;
    }
    DWORD delay = RetryDelay();
    state_ = State::Waiting;
    nextAttempt_ = now + delay;
    Log(why + "; trying again in " + std::to_string((delay + 999) / 1000) + " s");
}

DWORD Dialler::RetryDelay() const
{
    // Doubling after each failure in a row; the first wait after a drop (no
    // failure yet) is the base.
    DWORD longest = schedule_.maxRetryMs > schedule_.retryMs ? schedule_.maxRetryMs : schedule_.retryMs;
    DWORD delay = schedule_.retryMs;
    for (int i = 1; i < failures_ && delay < longest; ++i)
        delay = delay > longest / 2 ? longest : delay * 2;
    return delay < longest ? delay : longest;
}

void Dialler::Stop()
{
    if (state_ == State::Connecting)
        connector_.Abort();
    state_ = State::Stopped;
}

DWORD Dialler::WaitMs(DWORD now) const
{
    // While connecting, the caller polls often enough to see the end soon.
    const DWORD CONNECTING_POLL_MS = 50;
    if (state_ == State::Waiting)
        return TickBefore(now, nextAttempt_) ? nextAttempt_ - now : 0;
    if (state_ == State::Connecting) {
        DWORD left = TickBefore(now, deadline_) ? deadline_ - now : 0;
        return left < CONNECTING_POLL_MS ? left : CONNECTING_POLL_MS;
    }
    return INFINITE;
}

} // namespace rfb
