// The network side: a listening socket, the viewers' connections and one
// loop that reads, writes and answers update requests. Sockets are
// non-blocking and the loop waits only for their events or the capture
// loop's, so one viewer that stalls delays no other and never the capture loop.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "auth_throttle.h"
#include "dialler.h"
#include "http_files.h"
#include "keyboard.h"
#include "session.h"
#include "shared_desktop.h"
#include "update_writer.h"
#include "web_link.h"

namespace rfb {

class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void Key(ViewerId viewer, bool down, uint32_t keysym) = 0;
    virtual void Pointer(ViewerId viewer, uint8_t buttons, int x, int y) = 0;
    // The viewer is gone: what it holds down is let go.
    virtual void Left(ViewerId viewer) = 0;
};

// The desktop's clipboard as the network loop sees it; neither call waits.
class DesktopClipboard {
public:
    virtual ~DesktopClipboard() = default;
    // A viewer's text (Latin-1, lines ended by LF) for the clipboard.
    virtual void Put(const std::string &text) = 0;
    // The clipboard's text if it changed since the last call.
    virtual bool TakeChange(std::string &text) = 0;
};

struct ServerConfig {
    std::string address = "127.0.0.1";
    int port = 5900; // 0: any free port
    std::string password; // empty: no authentication (loopback only)
    bool allowInput = false;
    std::string desktopName = "Vorlix desktop";
    SessionLimits limits;
    DWORD stalledWriteMs = 10000; // a viewer that stops reading
    size_t maxViewers = 32;       // past the handshake
    // Connections still in their handshake, in all and from one source; a
    // new one past either takes the place of the oldest.
    size_t maxHandshakes = 16;
    size_t maxHandshakesPerSource = 8;
    // Requests on the web port not yet a WebSocket, apart from those: a
    // browser fetches the page's files many at once. A new one past it takes
    // the place of the oldest.
    size_t maxWebRequests = 32;
    // Bytes waiting for the sockets of all viewers: past it, updates wait
    // (their regions go on merging) until the sockets take what is queued.
    size_t outputBudget = 64u << 20;
    // The web port: the browser viewer's files and RFB over WebSocket.
    bool http = false;
    std::string httpAddress = "127.0.0.1";
    int httpPort = 5800; // 0: any free port
    std::string webFolder; // a Windows path, without a trailing backslash
    // Viewers listening for a reverse connection, and when to try again.
    std::vector<DialTarget> reverse;
    DialSchedule reverseSchedule;
};

struct ServerTotals {
    UpdateStats updates;
    uint64_t bytesSent = 0;
    uint64_t connections = 0;
    uint64_t closedForFaults = 0;
    uint64_t sharedEncodings = 0;
};

// Turns run on one thread at a time; between them (the loop's own wait
// aside) nothing else touches the server, so the status line may read it.
class Server : private SessionHost, private PublicationServer {
public:
    // clipboard: shared with viewers allowed to give input; none: not at all.
    Server(const ServerConfig &config, SharedDesktop &desktop, InputSink *input,
           DesktopClipboard *clipboard = nullptr);
    ~Server();

    // Binds and listens; false with the reason.
    bool Start(std::string &error);
    int Port() const { return port_; }
    int HttpPort() const { return httpPort_; }
    // One turn of the loop: waits at most waitMs for something to do.
    void Turn(DWORD waitMs);
    // Closes every connection.
    void Stop();

    size_t Viewers() const;
    const ServerTotals &Totals() const { return totals_; }

private:
    struct Connection {
        SOCKET socket = INVALID_SOCKET;
        std::unique_ptr<Session> session;
        std::unique_ptr<WebLink> web; // on the web port; none: plain RFB
        Dialler *dialler = nullptr;   // a reverse connection's
        size_t sent = 0;          // of WireSize()
        DWORD lastProgress = 0;   // last time output moved or there was none
        bool exclusive = false;
        bool writeArmed = false;  // FD_WRITE in the socket's events: output waits for room
        bool readPolled = false;  // looked at by the last select for reading
        bool readable = false;    // in this turn
        // What goes to the socket: the session's output (its bytes and held
        // lines), or the web link's bytes.
        size_t WireSize() const { return web ? web->Wire().size() : session->OutputSize(); }
        // At most max spans of it from offset from; how many.
        size_t Gather(size_t from, OutputSpan *spans, size_t max) const;
        // All of it is on the socket.
        void WireSent();
        // What is still to send of held lines becomes bytes of the output's
        // own, and their frames are let go.
        void CopyHeldLines();
        // Not yet on the socket, a WebSocket's output still to wrap included
        // (before the upgrade, the session's greeting waits and is not counted).
        size_t Queued() const
        {
            return WireSize() - sent + (web && !InHttp() ? session->Output().size() : 0);
        }
        bool WantsWrite() const;
        bool WantsRead() const;
        // A file request answered and sent: the connection ends quietly.
        // On the web port and still HTTP: a request, or a file being sent.
        bool InHttp() const { return web && web->CurrentKind() != WebLink::Kind::WebSocket; }
        bool FileServed() const { return web && web->CurrentKind() == WebLink::Kind::File && Queued() == 0; }
    };
    struct Reverse {
        WinsockConnector connector;
        std::unique_ptr<Dialler> dialler;
    };

    // SessionHost
    AuthThrottle &Throttle() override { return throttle_; }
    void Log(const std::string &line) override;
    bool Admit(Session &session, bool shared, std::string &refusal) override;
    int DesktopWidth() const override { return snapshot_.width; }
    int DesktopHeight() const override { return snapshot_.height; }
    const std::string &DesktopName() const override { return config_.desktopName; }
    void KeyEvent(const Session &from, bool down, uint32_t keysym) override;
    void PointerEvent(const Session &from, uint8_t buttons, int x, int y) override;
    void CutText(const Session &from, const std::string &text) override;

    // PublicationServer: while the loop waits, the frame just published goes
    // to the viewers who asked for it from the publisher's thread.
    bool ServePublication() override;
    void ServeAll(DWORD now, size_t queued);
    size_t Queued() const;

    bool Listen(const std::string &address, int port, SOCKET &listener, int &bound, std::string &error);
    void Accept(SOCKET listener, bool web, DWORD now);
    void AddConnection(SOCKET s, const std::string &address, bool web, Dialler *dialler, DWORD now);
    void StartReverse(DWORD now);
    DWORD ReverseWaitMs(DWORD now) const;
    // Makes room for one more handshake from source.
    void LimitHandshakes(const std::string &source, DWORD now);
    Connection *HandshakeToDrop(const std::string &source, DWORD now);
    static bool InputWaiting(const Connection &c);
    void LimitWebRequests();
    // Marks the sockets readable now. WaitForWork first waits at most waitMs
    // for a socket's event or the capture loop when nothing is published,
    // and looks only when a socket may have become readable.
    void Poll();
    void WaitForWork(DWORD waitMs);
    // A connection wants to read that the last select did not look at.
    bool ReadinessUnheard() const;
    // The socket's events follow whether its output waits for room.
    void ArmWrite(Connection &c, bool waiting);
    void TakeDesktop();
    void TakeClipboard();
    void Serve(Connection &c, bool readable, DWORD now, size_t &queued);
    void Read(Connection &c, DWORD now);
    void ReadWeb(Connection &c, const uint8_t *data, size_t size, DWORD now);
    void Write(Connection &c, DWORD now);
    // One gathering send of what is queued from c.sent: the bytes it took,
    // 0 when the socket has no room, -1 when it failed.
    int SendQueued(Connection &c);
    void CloseConnection(Connection &c, uint16_t webCode = WS_CLOSE_NORMAL);
    void Drop(size_t index, DWORD now);

    ServerConfig config_;
    SharedDesktop &desktop_;
    InputSink *input_;
    DesktopClipboard *clipboard_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    SOCKET webListener_ = INVALID_SOCKET;
    int httpPort_ = 0;
    bool listenerReady_ = false, webListenerReady_ = false; // in this turn
    HttpFiles files_;
    WebSocketOptions webOptions_;
    std::vector<std::unique_ptr<Reverse>> reverse_;
    std::vector<std::unique_ptr<Connection>> connections_; // oldest first
    AuthThrottle throttle_;
    const Image &snapshot_; // the desktop's, brought up to date by Take
    CursorShape cursor_;
    EncodeCache cache_;
    std::vector<DesktopEvent> events_;
    ServerTotals totals_;
    WSAEVENT socketEvent_; // every socket's, manual reset
    // Held by a turn, but for its wait, and by a publication served meanwhile.
    CRITICAL_SECTION turnLock_;
    bool inWait_ = false; // under turnLock_: the loop waits for work
};

} // namespace rfb
