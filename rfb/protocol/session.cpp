#include "session.h"

#include <stdio.h>
#include <string.h>

#include "auth_throttle.h"
#include "encodings.h"

namespace rfb {

namespace {

enum : uint8_t { SECURITY_NONE = 1, SECURITY_VNC_AUTH = 2 };
enum : uint8_t {
    MSG_SET_PIXEL_FORMAT = 0,
    MSG_SET_ENCODINGS = 2,
    MSG_UPDATE_REQUEST = 3,
    MSG_KEY = 4,
    MSG_POINTER = 5,
    MSG_CUT_TEXT = 6,
    MSG_SET_DESKTOP_SIZE = 251,
};
enum : uint8_t { MSG_SERVER_CUT_TEXT = 3 };
const char SERVER_VERSION[] = "RFB 003.008\n";
const char TOO_MANY_FAILURES[] = "too many authentication failures from this address; try again later";

// FNV-1a with the length: enough to tell whether a viewer has a text.
uint64_t TextHash(const std::string &text)
{
    uint64_t hash = 14695981039346656037ull ^ text.size();
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The encodings that say what a viewer can do rather than how it wants its
// pixels sent, in the order the log lists them.
struct ViewerFeature {
    int32_t id;
    const char *name;
    bool Session::Features::*wanted;
};
const ViewerFeature FEATURES[] = {
    {ENCODING_COPYRECT, "CopyRect", &Session::Features::copyRect},
    {PSEUDO_CURSOR, "Cursor", &Session::Features::cursor},
    {PSEUDO_DESKTOP_SIZE, "DesktopSize", &Session::Features::desktopSize},
    {PSEUDO_EXTENDED_DESKTOP_SIZE, "ExtendedDesktopSize", &Session::Features::extendedDesktopSize},
    {PSEUDO_LAST_RECT, "LastRect", &Session::Features::lastRect},
};

std::string Format(const char *format, unsigned long a, unsigned long b = 0)
{
    char text[160];
    snprintf(text, sizeof(text), format, a, b);
    return text;
}

} // namespace

Session::Session(SessionHost &host, const std::string &address, const std::string &password, bool allowInput,
                 const SessionLimits &limits, DWORD now)
    : host_(host), address_(address), password_(password), allowInput_(allowInput), limits_(limits),
      connectedAt_(now), progressAt_(now), now_(now), converter_(new PixelConverter(ServerPixelFormat()))
{
    PutBytes(output_, SERVER_VERSION, 12);
}

Session::~Session()
{
    WipePassword(password_);
}

void Session::Close(const std::string &reason)
{
    if (phase_ == Phase::Closed)
        return;
    phase_ = Phase::Closed;
    closeReason_ = reason;
    host_.Log("viewer " + address_ + ": " + reason);
}

void Session::Receive(const uint8_t *data, size_t size, DWORD now)
{
    if (Closed())
        return;
    now_ = now;
    if (size > 0) {
        progressAt_ = now;
        spoke_ = true;
    }
    // Cut text goes straight to its own buffer (or nowhere), not through input_.
    size_t taken = TakeCutText(data, size);
    input_.insert(input_.end(), data + taken, data + size);
    while (!Closed() && cutTextLeft_ == 0 && ParseOne(now)) {
    }
    if (consumed_ > 0) {
        input_.erase(input_.begin(), input_.begin() + consumed_);
        consumed_ = 0;
    }
    if (Handshaking() && input_.size() > limits_.handshakeInput) {
        Close(Format("sent more than %lu bytes its handshake needs", limits_.handshakeInput));
        return;
    }
    bool incomplete = !input_.empty() || cutTextLeft_ > 0;
    // The time a half message may wait runs from the last byte that came,
    // so a long message sent slowly is not cut off.
    if (incomplete && (!partial_ || size > 0))
        partialSince_ = now;
    partial_ = incomplete;
}

void Session::Tick(DWORD now)
{
    if (Closed())
        return;
    if (phase_ == Phase::AuthAnswer &&
        (host_.Throttle().MayAnswer(address_, now) || host_.Throttle().Refused(address_, now))) {
        AnswerAuth(now);
        progressAt_ = now;
        // What the viewer sent with its answer (its ClientInit) is parsed now.
        Receive(NULL, 0, now);
        return;
    }
    // Before a challenge no person is involved: idle connections go sooner.
    bool greeting = phase_ == Phase::Version || phase_ == Phase::SecurityType;
    DWORD limit = greeting ? limits_.greetingMs : limits_.handshakeMs;
    if (Handshaking() && now - connectedAt_ > limit) {
        Close(Format("did not finish the handshake within %lu s", (limit + 999) / 1000));
        return;
    }
    if (partial_ && phase_ != Phase::AuthAnswer && now - partialSince_ > limits_.partialMessageMs)
        Close(Format("sent part of a message, then nothing for %lu s", limits_.partialMessageMs / 1000));
}

bool Session::ParseOne(DWORD now)
{
    switch (phase_) {
    case Phase::Version:
        return ParseVersion(now);
    case Phase::SecurityType:
        return ParseSecurityType(now);
    case Phase::AuthResponse:
        return ParseAuthResponse(now);
    case Phase::ClientInit:
        return ParseClientInit();
    case Phase::Normal:
        return ParseMessage();
    default:
        return false;
    }
}

bool Session::ParseVersion(DWORD now)
{
    if (!Need(12))
        return false;
    const uint8_t *v = At();
    unsigned major = 0, minor = 0;
    char text[13];
    memcpy(text, v, 12);
    text[12] = '\0';
    bool wellFormed = memcmp(text, "RFB ", 4) == 0 && text[7] == '.' && text[11] == '\n';
    for (int i : {4, 5, 6, 8, 9, 10})
        wellFormed = wellFormed && text[i] >= '0' && text[i] <= '9';
    if (wellFormed)
        sscanf(text, "RFB %3u.%3u", &major, &minor);
    consumed_ += 12;
    if (!wellFormed || major != 3 || minor < 3) {
        Close("not a protocol version this server speaks");
        return false;
    }
    // 3.4 to 3.6 are 3.3's handshake under other numbers; later ones speak 3.8's.
    minor_ = minor >= 8 ? 8 : minor == 7 ? 7 : 3;
    OfferSecurity(now);
    return true;
}

void Session::FailSecurity(const std::string &reason)
{
    if (minor_ == 3)
        Put32(output_, 0);
    else
        Put8(output_, 0);
    PutString(output_, reason);
    Close(reason);
}

void Session::OfferSecurity(DWORD now)
{
    if (!refusal_.empty()) {
        FailSecurity(refusal_);
        return;
    }
    if (host_.Throttle().Refused(address_, now)) {
        FailSecurity(TOO_MANY_FAILURES);
        return;
    }
    uint8_t type = password_.empty() ? SECURITY_NONE : SECURITY_VNC_AUTH;
    if (minor_ == 3) {
        Put32(output_, type);
        if (type == SECURITY_NONE) {
            phase_ = Phase::ClientInit;
            return;
        }
        if (!RandomChallenge(challenge_)) {
            Close("no random numbers for a challenge");
            return;
        }
        PutBytes(output_, challenge_, CHALLENGE_SIZE);
        phase_ = Phase::AuthResponse;
        return;
    }
    Put8(output_, 1);
    Put8(output_, type);
    phase_ = Phase::SecurityType;
}

bool Session::ParseSecurityType(DWORD)
{
    if (!Need(1))
        return false;
    uint8_t chosen = At()[0];
    consumed_ += 1;
    uint8_t offered = password_.empty() ? SECURITY_NONE : SECURITY_VNC_AUTH;
    if (chosen != offered) {
        if (minor_ == 8) {
            Put32(output_, 1);
            PutString(output_, "security type not offered");
        }
        Close(Format("chose security type %lu, which was not offered", chosen));
        return false;
    }
    if (chosen == SECURITY_NONE) {
        if (minor_ == 8)
            Put32(output_, 0);
        phase_ = Phase::ClientInit;
        return true;
    }
    if (!RandomChallenge(challenge_)) {
        Close("no random numbers for a challenge");
        return false;
    }
    PutBytes(output_, challenge_, CHALLENGE_SIZE);
    phase_ = Phase::AuthResponse;
    return true;
}

bool Session::ParseAuthResponse(DWORD now)
{
    if (!Need(CHALLENGE_SIZE))
        return false;
    memcpy(response_, At(), CHALLENGE_SIZE);
    consumed_ += CHALLENGE_SIZE;
    // The answer waits while its source is being slowed down, and its turn
    // after the answers to connections the source opened before.
    phase_ = Phase::AuthAnswer;
    if (host_.Throttle().MayAnswer(address_, now)) {
        AnswerAuth(now);
        return !Closed();
    }
    return false;
}

void Session::AnswerAuth(DWORD now)
{
    if (host_.Throttle().Refused(address_, now)) {
        // Locked out while this answer waited: it is not even looked at.
        Put32(output_, 1);
        if (minor_ == 8)
            PutString(output_, TOO_MANY_FAILURES);
        Close(std::string("refused: ") + TOO_MANY_FAILURES);
        return;
    }
    uint8_t expected[CHALLENGE_SIZE];
    bool computed = VncAuthResponse(password_, challenge_, expected);
    bool ok = computed && SameResponse(expected, response_);
    SecureZeroMemory(expected, sizeof(expected));
    if (ok) {
        host_.Throttle().Succeeded(address_);
        Put32(output_, 0);
        phase_ = Phase::ClientInit;
        return;
    }
    Put32(output_, 1);
    if (minor_ == 8)
        PutString(output_, "authentication failed");
    if (!computed) {
        Close("authentication impossible: the system's DES is unavailable");
        return;
    }
    int failures = host_.Throttle().Failed(address_, now);
    std::string line = Format("authentication failed (%lu in a row from this address)", failures);
    if (failures >= AuthThrottle::MAX_FAILURES)
        line += Format("; refused for %lu s", AuthThrottle::REFUSE_MS / 1000);
    Close(line);
}

bool Session::ParseClientInit()
{
    if (!Need(1))
        return false;
    bool shared = At()[0] != 0;
    consumed_ += 1;
    std::string refusal;
    if (!host_.Admit(*this, shared, refusal)) {
        Close(refusal);
        return false;
    }
    SendServerInit();
    phase_ = Phase::Normal;
    return true;
}

void Session::SendServerInit()
{
    Put16(output_, host_.DesktopWidth());
    Put16(output_, host_.DesktopHeight());
    uint8_t format[PixelFormat::WIRE_SIZE];
    ServerPixelFormat().Write(format);
    PutBytes(output_, format, sizeof(format));
    PutString(output_, host_.DesktopName());
    tracker_.AddChanged(Rect(0, 0, host_.DesktopWidth(), host_.DesktopHeight()));
}

bool Session::ParseMessage()
{
    if (!Need(1))
        return false;
    const uint8_t *m = At();
    switch (m[0]) {
    case MSG_SET_PIXEL_FORMAT:
        if (!Need(4 + PixelFormat::WIRE_SIZE))
            return false;
        SetPixelFormat(PixelFormat::Read(m + 4));
        consumed_ += 4 + PixelFormat::WIRE_SIZE;
        return true;
    case MSG_SET_ENCODINGS: {
        if (!Need(4))
            return false;
        int count = Get16(m + 2);
        if (!Need(4 + 4 * size_t(count)))
            return false;
        SetEncodings(m + 4, count);
        consumed_ += 4 + 4 * size_t(count);
        return true;
    }
    case MSG_UPDATE_REQUEST:
        if (!Need(10))
            return false;
        FramebufferUpdateRequest(m[1] != 0, Rect::Sized(Get16(m + 2), Get16(m + 4), Get16(m + 6), Get16(m + 8)));
        consumed_ += 10;
        return true;
    case MSG_KEY:
        if (!Need(8))
            return false;
        if (allowInput_)
            host_.KeyEvent(*this, m[1] != 0, Get32(m + 4));
        consumed_ += 8;
        return true;
    case MSG_POINTER:
        if (!Need(6))
            return false;
        if (allowInput_)
            host_.PointerEvent(*this, m[1], Get16(m + 2), Get16(m + 4));
        consumed_ += 6;
        return true;
    case MSG_CUT_TEXT: {
        if (!Need(8))
            return false;
        uint32_t length = Get32(m + 4);
        consumed_ += 8;
        if (length > limits_.maxCutText) {
            Close(Format("cut text of %lu bytes is over the limit of %lu", length, limits_.maxCutText));
            return false;
        }
        StartCutText(length);
        consumed_ += TakeCutText(At(), input_.size() - consumed_);
        return true;
    }
    case MSG_SET_DESKTOP_SIZE: {
        if (!Need(8))
            return false;
        size_t size = 8 + 16 * size_t(m[6]);
        if (!Need(size))
            return false;
        consumed_ += size;
        // The desktop's size is the capture device's; a viewer cannot set it.
        resizePending_ = true;
        resizeReason_ = 1;
        resizeStatus_ = 1;
        return true;
    }
    default:
        Close(Format("sent unknown message type %lu", m[0]));
        return false;
    }
}

void Session::StartCutText(uint32_t length)
{
    // Only a viewer that may give input sets the desktop's clipboard; a
    // view-only viewer's text is dropped as it arrives.
    keepingCutText_ = allowInput_;
    cutText_.clear();
    if (keepingCutText_)
        cutText_.reserve(length);
    cutTextLeft_ = length;
    if (length == 0)
        TakeCutText(NULL, 0);
}

size_t Session::TakeCutText(const uint8_t *data, size_t size)
{
    if (cutTextLeft_ == 0 && !keepingCutText_)
        return 0;
    size_t take = size < cutTextLeft_ ? size : cutTextLeft_;
    if (keepingCutText_ && take > 0)
        cutText_.append(reinterpret_cast<const char *>(data), take);
    cutTextLeft_ -= static_cast<uint32_t>(take);
    if (cutTextLeft_ == 0 && keepingCutText_) {
        keepingCutText_ = false;
        lastCutText_ = TextHash(cutText_);
        host_.CutText(*this, cutText_);
        std::string().swap(cutText_);
    }
    return take;
}

void Session::OfferCutText(const std::string &text)
{
    uint64_t hash = TextHash(text);
    if (!allowInput_ || phase_ != Phase::Normal || hash == lastCutText_)
        return;
    lastCutText_ = hash;
    Put8(output_, MSG_SERVER_CUT_TEXT);
    Put8(output_, 0);
    Put16(output_, 0);
    PutString(output_, text);
}

void Session::SetPixelFormat(const PixelFormat &format)
{
    std::string why;
    if (!format.Servable(why)) {
        Close("pixel format refused (" + format.Describe() + "): " + why);
        return;
    }
    converter_.reset(new PixelConverter(format));
    // What the viewer holds is in the old format: all of it is resent.
    tracker_.Clear();
    tracker_.AddChanged(Rect(0, 0, host_.DesktopWidth(), host_.DesktopHeight()));
}

void Session::SetEncodings(const uint8_t *list, int count)
{
    Features wants;
    bool chosen = false;
    for (int i = 0; i < count; ++i) {
        int32_t e = static_cast<int32_t>(Get32(list + 4 * i));
        if (const Encoder *encoder = FindEncoder(e)) {
            if (!chosen)
                wants.encoder = encoder;
            chosen = true;
            continue;
        }
        for (const ViewerFeature &feature : FEATURES)
            if (feature.id == e)
                wants.*feature.wanted = true;
    }
    if (wants.cursor && !features_.cursor)
        cursorPending_ = true;
    // A viewer may repeat its list at will: the log hears of it once, and
    // again only when it changes.
    bool changed = !encodingsHeard_ || !(wants == features_);
    encodingsHeard_ = true;
    // A viewer that just learned of extended sizes hears the layout once.
    if (wants.extendedDesktopSize && !features_.extendedDesktopSize) {
        resizePending_ = true;
        resizeReason_ = 0;
        resizeStatus_ = 0;
    }
    if (!wants.copyRect)
        tracker_.CopiesToChanged();
    features_ = wants;
    if (changed)
        LogEncodings();
}

void Session::LogEncodings()
{
    std::string line = std::string("encoding ") + features_.encoder->name;
    for (const ViewerFeature &feature : FEATURES)
        if (features_.*feature.wanted)
            line += std::string(" ") + feature.name;
    Note(line);
}

void Session::Note(const std::string &line)
{
    std::string passed = lines_.Pass(line, now_);
    if (!passed.empty())
        host_.Log("viewer " + address_ + ": " + passed);
}

void Session::FramebufferUpdateRequest(bool incremental, const Rect &rect)
{
    if (!incremental) {
        tracker_.AddChanged(rect.Intersect(Rect(0, 0, host_.DesktopWidth(), host_.DesktopHeight())));
        answerEvenIfEmpty_ = true;
    }
    updateRequested_ = true;
}

void Session::DesktopResized(int width, int height)
{
    if (phase_ != Phase::Normal)
        return;
    if (!features_.desktopSize && !features_.extendedDesktopSize) {
        Close(Format("cannot follow the desktop to its new size %lux%lu", width, height));
        return;
    }
    tracker_.Clear();
    tracker_.AddChanged(Rect(0, 0, width, height));
    resizePending_ = true;
    resizeReason_ = 0;
    resizeStatus_ = 0;
}

} // namespace rfb
