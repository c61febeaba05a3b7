// One viewer's connection, as a state machine over the bytes it sends:
// version, security, initialisation, then the viewer's messages. It knows
// nothing of sockets: the server feeds it what arrived and sends what it
// queued, so it can be driven by tests and by malformed input alike.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "encoder.h"
#include "held_lines.h"
#include "line_budget.h"
#include "pixel_format.h"
#include "update_tracker.h"
#include "vnc_auth.h"
#include "wire.h"
#include "zlib_stream.h"

namespace rfb {

class AuthThrottle;
class Session;

// What a session asks of the server around it.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual AuthThrottle &Throttle() = 0;
    virtual void Log(const std::string &line) = 0;
    // The viewer finished initialisation; false refuses it, with the reason
    // in refusal (the session logs it).
    virtual bool Admit(Session &session, bool shared, std::string &refusal) = 0;
    virtual int DesktopWidth() const = 0;
    virtual int DesktopHeight() const = 0;
    virtual const std::string &DesktopName() const = 0;
    // Input of a viewer allowed to drive the desktop; from names the viewer
    // until it is closed.
    virtual void KeyEvent(const Session &from, bool down, uint32_t keysym) = 0;
    virtual void PointerEvent(const Session &from, uint8_t buttons, int x, int y) = 0;
    // The viewer's clipboard, whole: Latin-1, lines ended by LF.
    virtual void CutText(const Session &from, const std::string &text) = 0;
};

struct SessionLimits {
    DWORD greetingMs = 3000;        // from connecting to the viewer's security choice
    DWORD handshakeMs = 10000;      // from connecting to the end of initialisation
    size_t handshakeInput = 1024;   // bytes held unparsed before initialisation ends
    DWORD partialMessageMs = 5000;  // half a message, then silence
    uint32_t maxCutText = 1 << 20;  // clipboard text, either way
};

class Session {
public:
    enum class Phase { Version, SecurityType, AuthResponse, AuthAnswer, ClientInit, Normal, Closed };
    struct Features {
        // The first encoding the viewer listed that this server writes.
        const Encoder *encoder = &DefaultEncoder();
        bool copyRect = false, cursor = false, desktopSize = false, extendedDesktopSize = false, lastRect = false;
        bool operator==(const Features &o) const
        {
            return encoder == o.encoder && copyRect == o.copyRect && cursor == o.cursor &&
                   desktopSize == o.desktopSize && extendedDesktopSize == o.extendedDesktopSize &&
                   lastRect == o.lastRect;
        }
    };

    Session(SessionHost &host, const std::string &address, const std::string &password, bool allowInput,
            const SessionLimits &limits, DWORD now);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The bytes the viewer sent; parsed as far as they go.
    void Receive(const uint8_t *data, size_t size, DWORD now);
    // Time passes: delayed answers, time limits.
    void Tick(DWORD now);
    void Close(const std::string &reason);
    // The server will not serve this connection: after the version the
    // viewer hears why, and the connection ends.
    void Refuse(const std::string &reason) { refusal_ = reason; }

    Phase CurrentPhase() const { return phase_; }
    bool Closed() const { return phase_ == Phase::Closed; }
    bool Normal() const { return phase_ == Phase::Normal; }
    const std::string &Address() const { return address_; }
    const std::string &CloseReason() const { return closeReason_; }
    bool Handshaking() const { return phase_ != Phase::Normal && phase_ != Phase::Closed; }
    DWORD ConnectedAt() const { return connectedAt_; }
    // The last time the viewer's bytes came or the handshake moved on (an
    // answer the throttle held given); the connection's time before either.
    DWORD ProgressAt() const { return progressAt_; }
    // Any byte came from the viewer.
    bool Spoke() const { return spoke_; }
    // While an answer waits for the throttle nothing more is read: what the
    // viewer sends meanwhile stays in the network's buffers.
    bool WantsInput() const { return phase_ != Phase::AuthAnswer && phase_ != Phase::Closed; }

    // Output waiting for the socket: these bytes, with the held lines
    // between them.
    Bytes &Output() { return output_; }
    const Bytes &Output() const { return output_; }
    // Raw pixels in the server's own format from a held frame go out as its
    // lines instead of copies in Output(): the server's choice, for a socket
    // that sends them from where they are.
    void SendHeldLines(bool send) { sendsHeldLines_ = send; }
    bool SendsHeldLines() const { return sendsHeldLines_; }
    HeldLines &Held() { return held_; }
    const HeldLines &Held() const { return held_; }
    size_t OutputSize() const { return output_.size() + held_.Size(); }

    // Updates.
    const Features &Wants() const { return features_; }
    const PixelConverter &Converter() const { return *converter_; }
    UpdateTracker &Tracker() { return tracker_; }
    bool UpdateRequested() const { return updateRequested_; }
    // A non-incremental request is answered even when nothing changed.
    bool AnswerEvenIfEmpty() const { return answerEvenIfEmpty_; }
    void UpdateSent() { updateRequested_ = answerEvenIfEmpty_ = false; }
    bool ResizePending() const { return resizePending_; }
    int ResizeReason() const { return resizeReason_; }
    int ResizeStatus() const { return resizeStatus_; }
    void ResizeSent() { resizePending_ = false; }
    // The desktop changed size: the viewer learns it, or is closed if it
    // cannot follow.
    void DesktopResized(int width, int height);
    bool CursorPending() const { return cursorPending_; }
    void SetCursorPending(bool pending) { cursorPending_ = pending; }
    ZlibStream &Zlib() { return zlib_; }
    // The desktop's clipboard (Latin-1, LF): queued unless the viewer has
    // this text already (it sent it, or was sent it last).
    void OfferCutText(const std::string &text);

private:
    bool Need(size_t bytes) const { return input_.size() - consumed_ >= bytes; }
    const uint8_t *At() const { return input_.data() + consumed_; }
    bool ParseOne(DWORD now);
    bool ParseVersion(DWORD now);
    bool ParseSecurityType(DWORD now);
    bool ParseAuthResponse(DWORD now);
    bool ParseClientInit();
    bool ParseMessage();
    void OfferSecurity(DWORD now);
    void FailSecurity(const std::string &reason);
    void AnswerAuth(DWORD now);
    void SendServerInit();
    void SetPixelFormat(const PixelFormat &format);
    void SetEncodings(const uint8_t *list, int count);
    void FramebufferUpdateRequest(bool incremental, const Rect &rect);
    void StartCutText(uint32_t length);
    size_t TakeCutText(const uint8_t *data, size_t size);
    void LogEncodings();
    // A line caused by the viewer's messages, within its budget.
    void Note(const std::string &line);

    SessionHost &host_;
    std::string address_, password_;
    bool allowInput_;
    SessionLimits limits_;
    Phase phase_ = Phase::Version;
    int minor_ = 8;
    DWORD connectedAt_, progressAt_, partialSince_ = 0, now_;
    bool partial_ = false;
    bool spoke_ = false;
    Bytes input_, output_;
    HeldLines held_;
    bool sendsHeldLines_ = false;
    size_t consumed_ = 0;
    uint32_t cutTextLeft_ = 0; // of the cut text being read
    bool keepingCutText_ = false;
    std::string cutText_;
    uint64_t lastCutText_ = 0; // hash of the text the viewer last sent or was sent
    uint8_t challenge_[CHALLENGE_SIZE] = {};
    uint8_t response_[CHALLENGE_SIZE] = {};
    std::string closeReason_, refusal_;
    LineBudget lines_;
    bool encodingsHeard_ = false;

    Features features_;
    std::unique_ptr<PixelConverter> converter_;
    UpdateTracker tracker_;
    bool updateRequested_ = false, answerEvenIfEmpty_ = false;
    bool resizePending_ = false;
    int resizeReason_ = 0, resizeStatus_ = 0;
    bool cursorPending_ = false;
    ZlibStream zlib_;
};

} // namespace rfb
