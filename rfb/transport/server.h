// The network side: a listening socket, the viewers' connections and one
// loop that reads, writes and answers update requests. Sockets are
// non-blocking and the loop waits only in select, so one viewer that stalls
// delays no other and never the capture loop.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "auth_throttle.h"
#include "keyboard.h"
#include "session.h"
#include "shared_desktop.h"
#include "update_writer.h"

namespace vnc {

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
    // Bytes waiting for the sockets of all viewers: past it, updates wait
    // (their regions go on merging) until the sockets take what is queued.
    size_t outputBudget = 64u << 20;
};

struct ServerTotals {
    UpdateStats updates;
    uint64_t bytesSent = 0;
    uint64_t connections = 0;
    uint64_t closedForFaults = 0;
    uint64_t sharedEncodings = 0;
};

class Server : private SessionHost {
public:
    // clipboard: shared with viewers allowed to give input; none: not at all.
    Server(const ServerConfig &config, SharedDesktop &desktop, InputSink *input,
           DesktopClipboard *clipboard = nullptr);
    ~Server();

    // Binds and listens; false with the reason.
    bool Start(std::string &error);
    int Port() const { return port_; }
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
        size_t sent = 0;          // of the session's output
        DWORD lastProgress = 0;   // last time output moved or there was none
        bool exclusive = false;
        size_t Queued() const { return session->Output().size() - sent; }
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

    void Accept(DWORD now);
    // Makes room for one more handshake from source.
    void LimitHandshakes(const std::string &source, DWORD now);
    void TakeDesktop();
    void TakeClipboard();
    void Serve(Connection &c, bool readable, DWORD now, size_t &queued);
    void Read(Connection &c, DWORD now);
    void Write(Connection &c, DWORD now);
    void CloseConnection(Connection &c);

    ServerConfig config_;
    SharedDesktop &desktop_;
    InputSink *input_;
    DesktopClipboard *clipboard_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_; // oldest first
    AuthThrottle throttle_;
    const Image &snapshot_; // the desktop's, brought up to date by Take
    CursorShape cursor_;
    EncodeCache cache_;
    std::vector<DesktopEvent> events_;
    ServerTotals totals_;
};

} // namespace vnc
