#include "shared_desktop.h"

namespace rfb {

namespace {

const size_t MAX_EVENTS = 64;

} // namespace

SharedDesktop::SharedDesktop()
{
    InitializeCriticalSection(&lock_);
    watchedEvent_ = CreateEventA(NULL, TRUE, FALSE, NULL);
    wakeReceiver_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    wakeSender_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (wakeReceiver_ != INVALID_SOCKET &&
        bind(wakeReceiver_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        getsockname(wakeReceiver_, reinterpret_cast<sockaddr *>(&wakeAddress_), &length) == 0) {
        u_long on = 1;
        ioctlsocket(wakeReceiver_, FIONBIO, &on);
        ioctlsocket(wakeSender_, FIONBIO, &on);
    }
}

SharedDesktop::~SharedDesktop()
{
    if (wakeReceiver_ != INVALID_SOCKET)
        closesocket(wakeReceiver_);
    if (wakeSender_ != INVALID_SOCKET)
        closesocket(wakeSender_);
    if (watchedEvent_ != NULL)
        CloseHandle(watchedEvent_);
    DeleteCriticalSection(&lock_);
}

void SharedDesktop::Wake()
{
    char byte = 1;
    // Non-blocking: a full queue already means the network loop will wake.
    sendto(wakeSender_, &byte, 1, 0, reinterpret_cast<sockaddr *>(&wakeAddress_), sizeof(wakeAddress_));
}

void SharedDesktop::DrainWake()
{
    char bytes[64];
    while (recv(wakeReceiver_, bytes, sizeof(bytes), 0) > 0) {
    }
}

void SharedDesktop::Queue(const DesktopEvent &event)
{
    if (events_.size() >= MAX_EVENTS) {
        // The network loop fell far behind: fold the oldest events into one
        // change, which every viewer can take without the moves.
        DesktopEvent merged;
        for (const DesktopEvent &e : events_) {
            merged.changed.Add(e.changed);
            merged.resized = merged.resized || e.resized;
        }
        events_.assign(1, merged);
    }
    events_.push_back(event);
}

void SharedDesktop::Publish(const Image &frame, const Region &changed, const std::vector<Move> &moves)
{
    // One event a move, in order; a move's place counts as changed too, for
    // viewers that cannot copy and where the source is not yet theirs.
    std::vector<DesktopEvent> published(moves.size() + 1);
    for (size_t i = 0; i < moves.size(); ++i) {
        published[i].moved = true;
        published[i].move = moves[i];
        published[i].changed = Region(moves[i].dest);
    }
    published.back().changed = changed;
    EnterCriticalSection(&lock_);
    latest_ = frame;
    for (const DesktopEvent &event : published)
        Queue(event);
    fresh_ = true;
    upToDate_ = true;
    LeaveCriticalSection(&lock_);
    Wake();
}

void SharedDesktop::PublishResize(const Image &frame)
{
    EnterCriticalSection(&lock_);
    latest_ = frame;
    DesktopEvent event;
    event.resized = true;
    event.changed = Region(latest_.Bounds());
    events_.assign(1, event);
    fresh_ = true;
    upToDate_ = true;
    LeaveCriticalSection(&lock_);
    Wake();
}

void SharedDesktop::PublishCursor(const CursorShape &cursor)
{
    EnterCriticalSection(&lock_);
    cursor_ = cursor;
    cursorChanged_ = true;
    fresh_ = true;
    LeaveCriticalSection(&lock_);
    Wake();
}

bool SharedDesktop::Take(std::vector<DesktopEvent> &events, CursorShape &cursor, bool &cursorChanged)
{
    events.clear();
    cursorChanged = false;
    EnterCriticalSection(&lock_);
    bool fresh = fresh_;
    snapshotUpToDate_ = upToDate_;
    if (fresh) {
        // The frame taken before goes here, between the network loop's
        // turns, so that the capturer can write its image again.
        snapshot_ = latest_;
        events.swap(events_);
        if (cursorChanged_)
            cursor = cursor_;
        cursorChanged = cursorChanged_;
        cursorChanged_ = false;
        fresh_ = false;
    }
    LeaveCriticalSection(&lock_);
    return fresh;
}

void SharedDesktop::SetWatched(bool watched)
{
    EnterCriticalSection(&lock_);
    if (watched != watched_) {
        watched_ = watched;
        watched ? SetEvent(watchedEvent_) : ResetEvent(watchedEvent_);
    }
    LeaveCriticalSection(&lock_);
}

bool SharedDesktop::Watched()
{
    EnterCriticalSection(&lock_);
    bool watched = watched_;
    LeaveCriticalSection(&lock_);
    return watched;
}

bool SharedDesktop::WaitForViewer(HANDLE stop)
{
    EnterCriticalSection(&lock_);
    bool pause = !watched_;
    // Decided under the lock, so that a viewer who came since is not kept
    // from updates by a pause that does not happen.
    if (pause)
        upToDate_ = false;
    LeaveCriticalSection(&lock_);
    if (!pause)
        return false;
    HANDLE handles[2] = {watchedEvent_, stop};
    WaitForMultipleObjects(stop != NULL ? 2 : 1, handles, FALSE, INFINITE);
    return true;
}

int SharedDesktop::Width()
{
    EnterCriticalSection(&lock_);
    int w = latest_.width;
    LeaveCriticalSection(&lock_);
    return w;
}

int SharedDesktop::Height()
{
    EnterCriticalSection(&lock_);
    int h = latest_.height;
    LeaveCriticalSection(&lock_);
    return h;
}

} // namespace rfb
