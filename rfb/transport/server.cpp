#include "server.h"

#include <ws2tcpip.h>

#include <stdio.h>

#include <new>
#include <tuple>

namespace vnc {

namespace {

const size_t READ_CHUNK = 64 * 1024;

std::string PeerAddress(const sockaddr_in &peer)
{
    // inet_ntoa: Windows XP has no inet_ntop.
    return inet_ntoa(peer.sin_addr);
}

} // namespace

Server::Server(const ServerConfig &config, SharedDesktop &desktop, InputSink *input, DesktopClipboard *clipboard)
    : config_(config), desktop_(desktop), input_(input), clipboard_(clipboard), snapshot_(desktop.Snapshot())
{
}

Server::~Server()
{
    Stop();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
}

void Server::Log(const std::string &line)
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    fprintf(stderr, "%02u:%02u:%02u vorlix-vnc: %s\n", t.wHour, t.wMinute, t.wSecond, line.c_str());
    fflush(stderr);
}

bool Server::Start(std::string &error)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(config_.port));
    address.sin_addr.s_addr = inet_addr(config_.address.c_str());
    if (address.sin_addr.s_addr == INADDR_NONE && config_.address != "255.255.255.255") {
        error = "not an IPv4 address: " + config_.address;
        return false;
    }
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) {
        error = "cannot make a socket";
        return false;
    }
    // No SO_REUSEADDR: on Windows it would let a second server take the port.
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(listener_, SOMAXCONN) != 0) {
        char text[96];
        snprintf(text, sizeof(text), "cannot listen on %s:%d (error %d)", config_.address.c_str(), config_.port,
                 WSAGetLastError());
        error = text;
        return false;
    }
    int length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    u_long on = 1;
    ioctlsocket(listener_, FIONBIO, &on);
    TakeDesktop();
    return true;
}

size_t Server::Viewers() const
{
    size_t n = 0;
    for (const auto &c : connections_)
        n += c->session->Normal();
    return n;
}

void Server::Accept(DWORD now)
{
    for (;;) {
        sockaddr_in peer = {};
        int length = sizeof(peer);
        SOCKET s = accept(listener_, reinterpret_cast<sockaddr *>(&peer), &length);
        if (s == INVALID_SOCKET)
            return;
        ++totals_.connections;
        std::string address = PeerAddress(peer);
        LimitHandshakes(PeerSource(address), now);
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
        BOOL noDelay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof(noDelay));
        auto c = std::make_unique<Connection>();
        c->socket = s;
        c->lastProgress = now;
        c->session.reset(new Session(*this, address, config_.password, config_.allowInput, config_.limits, now));
        Log("viewer " + address + ": connected");
        // Told why in the handshake, where the protocol has room for a reason.
        if (Viewers() >= config_.maxViewers)
            c->session->Refuse("too many connections");
        connections_.push_back(std::move(c));
    }
}

namespace {

// A connection younger than this has not yet had time to speak.
const DWORD HANDSHAKE_GRACE_MS = 1000;

// Which handshake to drop first: one that had time to speak, the least far
// on, the oldest of those; else among the young the newest, so that a burst
// of connections displaces itself and not a viewer half-way through. Idle
// connections go before a viewer that is answering, however often and fast
// they are renewed.
Session *DropFirst(Session *chosen, Session &s, DWORD now)
{
    auto rank = [now](const Session &x) {
        bool young = now - x.ConnectedAt() < HANDSHAKE_GRACE_MS;
        LONG age = static_cast<LONG>(now - x.ConnectedAt());
        return std::make_tuple(young, x.CurrentPhase(), young ? age : -age);
    };
    return !chosen || rank(s) < rank(*chosen) ? &s : chosen;
}

} // namespace

void Server::LimitHandshakes(const std::string &source, DWORD now)
{
    size_t all = 0, fromSource = 0;
    Session *oldest = nullptr, *oldestFromSource = nullptr;
    for (auto &c : connections_) {
        Session &s = *c->session;
        if (!s.Handshaking())
            continue;
        ++all;
        oldest = DropFirst(oldest, s, now);
        if (PeerSource(s.Address()) == source) {
            ++fromSource;
            oldestFromSource = DropFirst(oldestFromSource, s, now);
        }
    }
    // A source over its share makes room among its own connections only.
    Session *drop = fromSource >= config_.maxHandshakesPerSource ? oldestFromSource
                    : all >= config_.maxHandshakes               ? oldest
                                                                  : nullptr;
    if (drop)
        drop->Close("closed: too many connections in their handshake, this one the least far on");
}

bool Server::Admit(Session &session, bool shared, std::string &refusal)
{
    Connection *self = nullptr;
    for (auto &c : connections_)
        if (c->session.get() == &session)
            self = c.get();
    if (shared && Viewers() >= config_.maxViewers) {
        refusal = "refused, too many connections";
        return false;
    }
    for (auto &c : connections_) {
        if (c.get() == self || !c->session->Normal())
            continue;
        if (!shared) {
            c->session->Close("closed: a new viewer asked for the desktop alone");
        } else if (c->exclusive) {
            refusal = "refused, a viewer has the desktop alone";
            return false;
        }
    }
    self->exclusive = !shared;
    Log("viewer " + session.Address() + (shared ? ": shares the desktop" : ": has the desktop alone"));
    return true;
}

void Server::KeyEvent(const Session &from, bool down, uint32_t keysym)
{
    if (input_)
        input_->Key(&from, down, keysym);
}

void Server::PointerEvent(const Session &from, uint8_t buttons, int x, int y)
{
    if (input_)
        input_->Pointer(&from, buttons, x, y);
}

void Server::CutText(const Session &, const std::string &text)
{
    if (clipboard_)
        clipboard_->Put(text);
}

void Server::TakeClipboard()
{
    std::string text;
    if (!clipboard_ || !clipboard_->TakeChange(text))
        return;
    for (auto &c : connections_)
        c->session->OfferCutText(text);
}

void Server::TakeDesktop()
{
    bool cursorChanged = false;
    int oldWidth = snapshot_.width, oldHeight = snapshot_.height;
    if (!desktop_.Take(events_, cursor_, cursorChanged))
        return;
    cache_.Clear();
    bool resized = snapshot_.width != oldWidth || snapshot_.height != oldHeight;
    for (auto &c : connections_) {
        Session &s = *c->session;
        if (!s.Normal())
            continue;
        if (cursorChanged)
            s.SetCursorPending(true);
        if (resized) {
            s.DesktopResized(snapshot_.width, snapshot_.height);
            continue;
        }
        UpdateTracker &tracker = s.Tracker();
        for (const DesktopEvent &e : events_) {
            if (e.moved && s.Wants().copyRect) {
                Region rest = e.changed;
                rest.Subtract(tracker.AddCopy(e.move.dest, e.move.dx, e.move.dy));
                tracker.AddChanged(rest);
            } else {
                tracker.AddChanged(e.changed);
            }
        }
    }
}

void Server::Read(Connection &c, DWORD now)
{
    static char buffer[READ_CHUNK];
    int got = recv(c.socket, buffer, sizeof(buffer), 0);
    if (got == 0) {
        c.session->Close("disconnected");
        return;
    }
    if (got < 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            c.session->Close("connection lost");
        return;
    }
    c.session->Receive(reinterpret_cast<uint8_t *>(buffer), static_cast<size_t>(got), now);
}

void Server::Serve(Connection &c, bool readable, DWORD now, size_t &queued)
{
    size_t before = c.Queued();
    Session &s = *c.session;
    try {
        if (readable)
            Read(c, now);
        if (s.Normal())
            desktop_.SetWatched(true);
        s.Tick(now);
        // Past the budget the update waits; a viewer alone is never held back.
        bool fits = queued == before || queued - before + EstimatedUpdateBytes(s, cursor_) <= config_.outputBudget;
        if (s.Output().empty() && !s.Closed() && fits && desktop_.UpToDate() &&
            WriteUpdate(s, snapshot_, cursor_, cache_, totals_.updates))
            totals_.sharedEncodings = cache_.Hits();
        if (!s.Closed())
            Write(c, now);
    } catch (const std::bad_alloc &) {
        Bytes().swap(s.Output());
        c.sent = 0;
        s.Close("closed: out of memory for this viewer");
    }
    queued = queued - before + c.Queued();
}

void Server::Write(Connection &c, DWORD now)
{
    Bytes &out = c.session->Output();
    while (c.sent < out.size()) {
        int chunk = static_cast<int>(out.size() - c.sent < 1u << 20 ? out.size() - c.sent : 1u << 20);
        int put = send(c.socket, reinterpret_cast<const char *>(out.data() + c.sent), chunk, 0);
        if (put <= 0) {
            if (put < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
                c.session->Close("connection lost");
            break;
        }
        c.sent += put;
        totals_.bytesSent += put;
        c.lastProgress = now;
    }
    if (c.sent == out.size()) {
        out.clear();
        c.sent = 0;
        c.lastProgress = now;
    } else if (now - c.lastProgress > config_.stalledWriteMs && !c.session->Closed()) {
        c.session->Close("stopped reading");
    }
}

void Server::CloseConnection(Connection &c)
{
    // What is queued for a closed session (a refusal's reason) gets one try.
    Bytes &out = c.session->Output();
    if (c.sent < out.size())
        send(c.socket, reinterpret_cast<const char *>(out.data() + c.sent), static_cast<int>(out.size() - c.sent), 0);
    shutdown(c.socket, SD_BOTH);
    closesocket(c.socket);
    c.socket = INVALID_SOCKET;
}

void Server::Turn(DWORD waitMs)
{
    fd_set reads, writes;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_SET(listener_, &reads);
    if (desktop_.WakeSocket() != INVALID_SOCKET)
        FD_SET(desktop_.WakeSocket(), &reads);
    bool timed = false;
    size_t queued = 0;
    for (auto &c : connections_) {
        if (c->session->WantsInput())
            FD_SET(c->socket, &reads);
        if (!c->session->Output().empty())
            FD_SET(c->socket, &writes);
        timed = timed || c->session->Handshaking();
        queued += c->Queued();
    }
    // Sessions in their handshake have deadlines: look at them often.
    DWORD wait = timed && waitMs > 50 ? 50 : waitMs;
    timeval timeout = {static_cast<long>(wait / 1000), static_cast<long>(wait % 1000) * 1000};
    int ready = select(0, &reads, &writes, NULL, &timeout);
    DWORD now = GetTickCount();
    if (ready > 0 && desktop_.WakeSocket() != INVALID_SOCKET && FD_ISSET(desktop_.WakeSocket(), &reads))
        desktop_.DrainWake();
    TakeDesktop();
    TakeClipboard();
    for (auto &c : connections_)
        Serve(*c, ready > 0 && FD_ISSET(c->socket, &reads), now, queued);
    // After the reads: a handshake whose next bytes just came is further on
    // when new connections make room.
    if (ready > 0 && FD_ISSET(listener_, &reads))
        Accept(now);
    for (size_t i = 0; i < connections_.size();) {
        Connection &c = *connections_[i];
        if (!c.session->Closed()) {
            ++i;
            continue;
        }
        const std::string &reason = c.session->CloseReason();
        if (reason != "disconnected")
            ++totals_.closedForFaults;
        CloseConnection(c);
        if (input_)
            input_->Left(c.session.get());
        connections_.erase(connections_.begin() + i);
    }
    if (Viewers() == 0)
        desktop_.SetWatched(false);
}

void Server::Stop()
{
    for (auto &c : connections_) {
        c->session->Close("server stopping");
        CloseConnection(*c);
        if (input_)
            input_->Left(c->session.get());
    }
    connections_.clear();
}

} // namespace vnc
