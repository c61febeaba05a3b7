#include "server.h"

#include <ws2tcpip.h>

#include <stdio.h>

#include <new>

#include "handshake_order.h"

#include "system_message.h"

namespace rfb {

namespace {

const size_t READ_CHUNK = 64 * 1024;
// A send takes at most this many spans (a held rectangle's lines, the
// bytes between them) and about this many bytes; the system's limit on
// spans is 1024 on Linux, under Wine.
const size_t SEND_SPANS = 512;
const size_t SEND_BYTES = 1u << 20;

// A connection's socket events. FD_WRITE only while output waits for room:
// Wine's select sets the event again for a recorded FD_WRITE whenever the
// socket has room, so kept on it would end every wait at once.
const long SOCKET_EVENTS = FD_READ | FD_CLOSE;
const long SOCKET_EVENTS_BLOCKED = SOCKET_EVENTS | FD_WRITE;

std::string PeerAddress(const sockaddr_in &peer)
{
    // inet_ntoa: Windows XP has no inet_ntop.
    return inet_ntoa(peer.sin_addr);
}

std::string PeerAddress(SOCKET s)
{
    sockaddr_in peer = {};
    int length = sizeof(peer);
    getpeername(s, reinterpret_cast<sockaddr *>(&peer), &length);
    return PeerAddress(peer);
}

void PrepareSocket(SOCKET s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof(noDelay));
}

WebSocketOptions WebOptions(const ServerConfig &config)
{
    WebSocketOptions options;
    // Without a password the Host must name loopback, so that a page whose
    // name was made to resolve to 127.0.0.1 cannot drive this server.
    options.loopbackHostOnly = config.password.empty();
    return options;
}

} // namespace

Server::Server(const ServerConfig &config, SharedDesktop &desktop, InputSink *input, DesktopClipboard *clipboard)
    : config_(config), desktop_(desktop), input_(input), clipboard_(clipboard), files_(config.webFolder),
      webOptions_(WebOptions(config)), snapshot_(desktop.Snapshot()), socketEvent_(WSACreateEvent())
{
    InitializeCriticalSection(&turnLock_);
    desktop_.SetPublicationServer(this);
}

Server::~Server()
{
    desktop_.SetPublicationServer(nullptr);
    Stop();
    DeleteCriticalSection(&turnLock_);
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    WipePassword(config_.password);
    if (webListener_ != INVALID_SOCKET)
        closesocket(webListener_);
    if (socketEvent_ != WSA_INVALID_EVENT)
        WSACloseEvent(socketEvent_);
}

void Server::Log(const std::string &line)
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    fprintf(stderr, "%02u:%02u:%02u vorlix-vnc: %s\n", t.wHour, t.wMinute, t.wSecond, line.c_str());
    fflush(stderr);
}

bool Server::Listen(const std::string &addressText, int port, SOCKET &listener, int &bound, std::string &error)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = inet_addr(addressText.c_str());
    if (address.sin_addr.s_addr == INADDR_NONE && addressText != "255.255.255.255") {
        error = "not an IPv4 address: " + addressText;
        return false;
    }
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error = apps::CodedFailure("cannot make a socket", WSAGetLastError());
        return false;
    }
    // No SO_REUSEADDR: on Windows it would let a second server take the port.
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        const int code = WSAGetLastError();
        const std::string endpoint = addressText + ":" + std::to_string(port);
        // The two causes a user meets most, in words whatever the system's
        // own texts (Wine has none for the second).
        if (code == WSAEADDRINUSE)
            error = endpoint + " is already in use";
        else if (code == WSAEADDRNOTAVAIL)
            error = "cannot listen on " + endpoint + ": " + addressText + " is not an address of this machine";
        else
            error = apps::CodedFailure("cannot listen on " + endpoint, code);
        return false;
    }
    int length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    bound = ntohs(address.sin_port);
    u_long on = 1;
    ioctlsocket(listener, FIONBIO, &on);
    WSAEventSelect(listener, socketEvent_, FD_ACCEPT);
    return true;
}

bool Server::Start(std::string &error)
{
    if (!Listen(config_.address, config_.port, listener_, port_, error))
        return false;
    if (config_.http) {
        DWORD attributes = GetFileAttributesA((config_.webFolder + "\\" + HttpFiles::INDEX).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = "the web viewer's files are missing: no " + config_.webFolder + "\\" + HttpFiles::INDEX;
            return false;
        }
        if (!Listen(config_.httpAddress, config_.httpPort, webListener_, httpPort_, error))
            return false;
    }
    TakeDesktop();
    StartReverse(GetTickCount());
    return true;
}

void Server::StartReverse(DWORD now)
{
    for (const DialTarget &target : config_.reverse) {
        auto r = std::make_unique<Reverse>();
        Reverse *raw = r.get();
        auto connected = [this, raw](SOCKET s) {
            AddConnection(s, PeerAddress(s), false, raw->dialler.get(), GetTickCount());
        };
        r->dialler.reset(new Dialler(target, config_.reverseSchedule, r->connector, connected,
                                     [this](const std::string &line) { Log(line); }, now));
        reverse_.push_back(std::move(r));
    }
}
size_t Server::Viewers() const
{
    size_t n = 0;
    for (const auto &c : connections_)
        n += c->session->Normal();
    return n;
}

void Server::Accept(SOCKET listener, bool web, DWORD now)
{
    for (;;) {
        sockaddr_in peer = {};
        int length = sizeof(peer);
        SOCKET s = accept(listener, reinterpret_cast<sockaddr *>(&peer), &length);
        if (s == INVALID_SOCKET)
            return;
        AddConnection(s, PeerAddress(peer), web, nullptr, now);
    }
}

void Server::AddConnection(SOCKET s, const std::string &address, bool web, Dialler *dialler, DWORD now)
{
    // A web request counts as a connection once it is a WebSocket: the
    // page's files are not viewers.
    if (web) {
        LimitWebRequests();
    } else {
        ++totals_.connections;
        LimitHandshakes(PeerSource(address), now);
    }
    PrepareSocket(s);
    // An accepted socket would otherwise keep its listener's FD_ACCEPT.
    WSAEventSelect(s, socketEvent_, SOCKET_EVENTS);
    auto c = std::make_unique<Connection>();
    c->socket = s;
    c->lastProgress = now;
    c->dialler = dialler;
    // A web connection has a session from the start, so that its request
    // counts among the handshakes and meets their deadlines; its version
    // greeting waits until the WebSocket is open.
    c->session.reset(new Session(*this, address, config_.password, config_.allowInput, config_.limits, now));
    if (web)
        c->web.reset(new WebLink(files_, webOptions_));
    else
        Log("viewer " + address + (dialler ? ": connected to it (reverse connection)" : ": connected"));
    // A WebSocket wraps the session's bytes in frames; a plain socket sends
    // Raw pixels from the frame they are in.
    c->session->SendHeldLines(!web);
    // Told why in the handshake, where the protocol has room for a reason.
    if (Viewers() >= config_.maxViewers)
        c->session->Refuse("too many connections");
    connections_.push_back(std::move(c));
}

DWORD Server::ReverseWaitMs(DWORD now) const
{
    DWORD wait = INFINITE;
    for (const auto &r : reverse_) {
        DWORD w = r->dialler->WaitMs(now);
        wait = w < wait ? w : wait;
    }
    return wait;
}

size_t Server::Connection::Gather(size_t from, OutputSpan *spans, size_t max) const
{
    if (!web)
        return session->Held().Gather(session->Output(), from, spans, max);
    const Bytes &wire = web->Wire();
    if (from >= wire.size() || max == 0)
        return 0;
    spans[0] = {wire.data() + from, wire.size() - from};
    return 1;
}

void Server::Connection::WireSent()
{
    if (web) {
        web->Wire().clear();
    } else {
        session->Output().clear();
        session->Held().Clear();
    }
    sent = 0;
}

void Server::Connection::CopyHeldLines()
{
    if (session->Held().Empty())
        return;
    Bytes rest;
    rest.reserve(WireSize() - sent);
    OutputSpan spans[SEND_SPANS];
    for (size_t n; (n = Gather(sent + rest.size(), spans, SEND_SPANS)) > 0;)
        for (size_t i = 0; i < n; ++i)
            rest.insert(rest.end(), spans[i].data, spans[i].data + spans[i].size);
    session->Output().swap(rest);
    session->Held().Clear();
    sent = 0;
}

bool Server::Connection::WantsWrite() const
{
    if (!web)
        return session->OutputSize() != 0;
    bool open = web->CurrentKind() == WebLink::Kind::WebSocket &&
                web->Socket().CurrentState() == WebSocketConnection::State::Open;
    return sent < web->Wire().size() || (open && !session->Output().empty());
}

bool Server::Connection::WantsRead() const
{
    // A file request's answer is all there is: nothing after it is read.
    if (web && web->CurrentKind() == WebLink::Kind::File)
        return false;
    return session->WantsInput();
}

Server::Connection *Server::HandshakeToDrop(const std::string &source, DWORD now)
{
    size_t all = 0, fromSource = 0;
    Connection *oldest = nullptr, *oldestFromSource = nullptr;
    // Of chosen and c, the one to close first.
    auto first = [now](Connection *chosen, Connection &c) {
        Session *s = HandshakeToClose(chosen ? chosen->session.get() : nullptr, *c.session, now);
        return s == c.session.get() ? &c : chosen;
    };
    for (auto &c : connections_) {
        if (!c->session->Handshaking() || c->InHttp())
            continue;
        ++all;
        oldest = first(oldest, *c);
        if (PeerSource(c->session->Address()) == source) {
            ++fromSource;
            oldestFromSource = first(oldestFromSource, *c);
        }
    }
    // A source over its share makes room among its own connections only.
    return fromSource >= config_.maxHandshakesPerSource ? oldestFromSource
           : all >= config_.maxHandshakes               ? oldest
                                                        : nullptr;
}

bool Server::InputWaiting(const Connection &c)
{
    u_long waiting = 0;
    return ioctlsocket(c.socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

void Server::LimitHandshakes(const std::string &source, DWORD now)
{
    // The loop reads before it accepts, yet a burst is accepted in one go:
    // a viewer's answer may have come since, waiting in its socket. It is
    // read before the viewer is judged silent or idle, so that a flood's
    // arrivals cannot push out a viewer whose answer is on its way.
    for (size_t reads = 0;; ++reads) {
        Connection *drop = HandshakeToDrop(source, now);
        if (!drop)
            return;
        if (reads < connections_.size() && InputWaiting(*drop)) {
            Read(*drop, now);
            continue;
        }
        drop->session->Close("closed: too many connections in their handshake, this one the first to give way");
        return;
    }
}

void Server::LimitWebRequests()
{
    size_t pending = 0;
    Connection *oldest = nullptr;
    for (auto &c : connections_) {
        if (!c->InHttp() || c->session->Closed())
            continue;
        ++pending;
        oldest = oldest ? oldest : c.get();
    }
    if (pending >= config_.maxWebRequests)
        oldest->session->Close("closed: too many web requests at once, this one the oldest");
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
    // The frame before goes back to the capturer's pool, as it always has:
    // a viewer still sending its lines (its socket full) sends copies.
    for (auto &c : connections_)
        if (!c->session->Held().OnlyOf(snapshot_))
            c->CopyHeldLines();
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
    const uint8_t *data = reinterpret_cast<uint8_t *>(buffer);
    if (c.web)
        ReadWeb(c, data, static_cast<size_t>(got), now);
    else
        c.session->Receive(data, static_cast<size_t>(got), now);
}

void Server::ReadWeb(Connection &c, const uint8_t *data, size_t size, DWORD now)
{
    WebLink &web = *c.web;
    WebLink::Kind before = web.CurrentKind();
    Bytes rfb;
    web.Receive(data, size, rfb);
    WebLink::Kind kind = web.CurrentKind();
    if (before == WebLink::Kind::Request && kind == WebLink::Kind::WebSocket) {
        Log("viewer " + c.session->Address() + ": connected over WebSocket");
        ++totals_.connections;
        // From now on a handshake like any other, held to the same limits.
        LimitHandshakes(PeerSource(c.session->Address()), now);
    }
    if (!rfb.empty())
        c.session->Receive(rfb.data(), rfb.size(), now);
    if (kind == WebLink::Kind::Refused)
        c.session->Close("WebSocket upgrade refused: " + web.EndReason());
    else if (kind == WebLink::Kind::WebSocket && web.Finished())
        c.session->Close(web.ClosedByViewer() ? "disconnected" : "closed: " + web.EndReason());
}

void Server::Serve(Connection &c, bool readable, DWORD now, size_t &queued)
{
    size_t before = c.Queued();
    Session &s = *c.session;
    try {
        if (readable)
            Read(c, now);
        if (c.web && c.web->CurrentKind() == WebLink::Kind::File) {
            // An answered file request has no session to keep: it only sends.
            Write(c, now);
            queued = queued - before + c.Queued();
            return;
        }
        if (s.Normal())
            desktop_.SetWatched(true);
        s.Tick(now);
        // Past the budget the update waits; a viewer alone is never held back.
        bool fits = queued == before || queued - before + EstimatedUpdateBytes(s, cursor_) <= config_.outputBudget;
        if (c.Queued() == 0 && !s.Closed() && fits && desktop_.UpToDate() &&
            WriteUpdate(s, snapshot_, cursor_, cache_, totals_.updates))
            totals_.sharedEncodings = cache_.Hits();
        if (!s.Closed())
            Write(c, now);
    } catch (const std::bad_alloc &) {
        Bytes().swap(s.Output());
        s.Held().Clear();
        if (c.web)
            Bytes().swap(c.web->Wire());
        c.sent = 0;
        s.Close("closed: out of memory for this viewer");
    }
    queued = queued - before + c.Queued();
}

void Server::Write(Connection &c, DWORD now)
{
    // Whole writes are wrapped, one frame each, to keep the framing small.
    if (c.web)
        c.web->Send(c.session->Output());
    while (c.sent < c.WireSize()) {
        int put = SendQueued(c);
        if (put <= 0) {
            if (put < 0)
                c.session->Close("connection lost");
            break;
        }
        c.sent += put;
        totals_.bytesSent += put;
        c.lastProgress = now;
    }
    if (c.sent == c.WireSize()) {
        c.WireSent();
        c.lastProgress = now;
    } else if (now - c.lastProgress > config_.stalledWriteMs && !c.session->Closed()) {
        c.session->Close("stopped reading");
    }
    ArmWrite(c, c.sent < c.WireSize());
}

int Server::SendQueued(Connection &c)
{
    OutputSpan spans[SEND_SPANS];
    WSABUF buffers[SEND_SPANS];
    size_t count = c.Gather(c.sent, spans, SEND_SPANS), bytes = 0, used = 0;
    for (; used < count && bytes < SEND_BYTES; ++used) {
        size_t size = spans[used].size < SEND_BYTES - bytes ? spans[used].size : SEND_BYTES - bytes;
        buffers[used].buf = reinterpret_cast<char *>(const_cast<uint8_t *>(spans[used].data));
        buffers[used].len = static_cast<u_long>(size);
        bytes += size;
    }
    DWORD put = 0;
    if (WSASend(c.socket, buffers, static_cast<DWORD>(used), &put, 0, NULL, NULL) != 0)
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return static_cast<int>(put);
}

// Winsock records FD_WRITE when the event selection names it and the socket
// has room, or once room comes after a send that would have blocked.
void Server::ArmWrite(Connection &c, bool waiting)
{
    if (waiting == c.writeArmed || c.session->Closed())
        return;
    WSAEventSelect(c.socket, socketEvent_, waiting ? SOCKET_EVENTS_BLOCKED : SOCKET_EVENTS);
    c.writeArmed = waiting;
}

void Server::CloseConnection(Connection &c, uint16_t webCode)
{
    // What is queued for a closed session (a refusal's reason) gets one try;
    // a WebSocket's close frame follows it, and the server does not wait for
    // the answer.
    if (c.web)
        c.web->Close(c.session->Output(), webCode, c.session->CloseReason());
    if (c.sent < c.WireSize())
        SendQueued(c);
    shutdown(c.socket, SD_BOTH);
    closesocket(c.socket);
    c.socket = INVALID_SOCKET;
}

// select takes at most FD_SETSIZE sockets a call; more are looked at in turns.
void Server::Poll()
{
    std::vector<std::pair<SOCKET, bool *>> watched;
    watched.emplace_back(listener_, &listenerReady_);
    if (webListener_ != INVALID_SOCKET)
        watched.emplace_back(webListener_, &webListenerReady_);
    for (auto &c : connections_) {
        c->readPolled = c->WantsRead();
        if (c->readPolled)
            watched.emplace_back(c->socket, &c->readable);
    }
    for (size_t first = 0; first < watched.size(); first += FD_SETSIZE) {
        size_t end = watched.size() - first < FD_SETSIZE ? watched.size() : first + FD_SETSIZE;
        fd_set reads;
        FD_ZERO(&reads);
        for (size_t i = first; i < end; ++i)
            FD_SET(watched[i].first, &reads);
        timeval now = {0, 0};
        if (select(0, &reads, NULL, NULL, &now) <= 0)
            continue;
        for (size_t i = first; i < end; ++i)
            *watched[i].second = FD_ISSET(watched[i].first, &reads) != 0;
    }
}

bool Server::ReadinessUnheard() const
{
    for (const auto &c : connections_)
        if (c->WantsRead() && !c->readPolled)
            return true;
    return false;
}

// Every socket shares one event (no limit on their number), set when a
// socket's state moves on: a new connection, bytes or the end from a viewer,
// room after a blocked send. Only then, after a wait that ran out or failed,
// or for a connection whose bytes may have come while it was not read
// (Winsock records them once) does the turn look at the sockets. The event is
// reset before the look, so that readiness after it sets the event again.
void Server::WaitForWork(DWORD waitMs)
{
    listenerReady_ = webListenerReady_ = false;
    for (auto &c : connections_)
        c->readable = false;
    // With work waiting (no wait, or a frame not yet taken) the look costs
    // no more than asking the event first; the event, still set, only
    // shortens the next wait.
    if (socketEvent_ == WSA_INVALID_EVENT || waitMs == 0 || !desktop_.WillWait())
        return Poll();
    WSAEVENT events[2] = {socketEvent_, desktop_.WakeEvent()};
    inWait_ = true;
    LeaveCriticalSection(&turnLock_);
    DWORD woken = WSAWaitForMultipleEvents(2, events, FALSE, waitMs, FALSE);
    EnterCriticalSection(&turnLock_);
    inWait_ = false;
    desktop_.Woke();
    if (woken == WSA_WAIT_EVENT_0)
        WSAResetEvent(socketEvent_);
    else if (woken == WSA_WAIT_EVENT_0 + 1 && !ReadinessUnheard())
        return; // the capture loop's alone
    Poll();
}

size_t Server::Queued() const
{
    size_t queued = 0;
    for (const auto &c : connections_)
        queued += c->Queued();
    return queued;
}

void Server::ServeAll(DWORD now, size_t queued)
{
    TakeDesktop();
    for (auto &c : connections_)
        Serve(*c, c->readable, now, queued);
}

bool Server::ServePublication()
{
    if (!TryEnterCriticalSection(&turnLock_))
        return false;
    bool waiting = inWait_;
    if (waiting) {
        // Nothing is read here (the wait began with no socket marked
        // readable): the loop reads when a socket's event ends its wait.
        ServeAll(GetTickCount(), Queued());
        // A connection to drop is the loop's to see to.
        for (auto &c : connections_)
            if (c->session->Closed() || c->FileServed())
                WSASetEvent(socketEvent_);
        desktop_.StillWaiting();
    }
    LeaveCriticalSection(&turnLock_);
    return waiting;
}

void Server::Turn(DWORD waitMs)
{
    EnterCriticalSection(&turnLock_);
    bool timed = false;
    for (auto &c : connections_)
        timed = timed || c->session->Handshaking();
    // Sessions in their handshake have deadlines: look at them often.
    DWORD wait = timed && waitMs > 50 ? 50 : waitMs;
    DWORD reverseWait = ReverseWaitMs(GetTickCount());
    wait = reverseWait < wait ? reverseWait : wait;
    WaitForWork(wait);
    DWORD now = GetTickCount();
    // Counted after the wait: a publication served during it may have
    // queued output.
    size_t queued = Queued();
    TakeClipboard();
    ServeAll(now, queued);
    // After the reads: a handshake whose next bytes just came is further on
    // when new connections make room.
    if (listenerReady_)
        Accept(listener_, false, now);
    if (webListenerReady_)
        Accept(webListener_, true, now);
    for (auto &r : reverse_)
        r->dialler->Tick(now);
    for (size_t i = 0; i < connections_.size();) {
        Connection &c = *connections_[i];
        if (c.session->Closed() || c.FileServed())
            Drop(i, now);
        else
            ++i;
    }
    if (Viewers() == 0)
        desktop_.SetWatched(false);
    LeaveCriticalSection(&turnLock_);
}

void Server::Drop(size_t index, DWORD now)
{
    Connection &c = *connections_[index];
    if (c.session->Closed() && c.session->CloseReason() != "disconnected")
        ++totals_.closedForFaults;
    CloseConnection(c);
    if (input_)
        input_->Left(c.session.get());
    if (c.dialler)
        c.dialler->Dropped(now);
    connections_.erase(connections_.begin() + index);
}

void Server::Stop()
{
    for (auto &r : reverse_)
        r->dialler->Stop();
    for (auto &c : connections_) {
        c->session->Close("server stopping");
        CloseConnection(*c, WS_CLOSE_GOING_AWAY);
        if (input_)
            input_->Left(c->session.get());
    }
    connections_.clear();
}

} // namespace rfb
