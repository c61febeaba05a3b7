#include "shared_desktop.h"

namespace rfb {

namespace {

const size_t MAX_EVENTS = 64;

} // namespace

SharedDesktop::SharedDesktop()
{
    InitializeCriticalSection(&lock_);
    watchedEvent_ = CreateEventA(NULL, TRUE, FALSE, NULL);
    wakeEvent_ = CreateEventA(NULL, FALSE, FALSE, NULL);
}

SharedDesktop::~SharedDesktop()
{
    if (wakeEvent_ != NULL)
        CloseHandle(wakeEvent_);
    if (watchedEvent_ != NULL)
        CloseHandle(watchedEvent_);
    DeleteCriticalSection(&lock_);
}

// After the publication's lock: either WillWait's look at fresh_ came after
// it and saw it, or waiting_ was set before this exchange and is seen here.
// The server is asked under the lock, so that it is not unset meanwhile;
// it never waits for a lock the network loop holds (only tries it).
void SharedDesktop::Wake()
{
    if (!InterlockedExchange(&waiting_, 0))
        return;
    EnterCriticalSection(&lock_);
    bool served = server_ && server_->ServePublication();
    LeaveCriticalSection(&lock_);
    if (!served)
        SetEvent(wakeEvent_);
}

void SharedDesktop::SetPublicationServer(PublicationServer *server)
{
    EnterCriticalSection(&lock_);
    server_ = server;
    LeaveCriticalSection(&lock_);
}

void SharedDesktop::StillWaiting()
{
    InterlockedExchange(&waiting_, 1);
}

bool SharedDesktop::WillWait()
{
    InterlockedExchange(&waiting_, 1);
    EnterCriticalSection(&lock_);
    bool fresh = fresh_;
    LeaveCriticalSection(&lock_);
    if (fresh)
        InterlockedExchange(&waiting_, 0);
    return !fresh;
}

void SharedDesktop::Woke()
{
    InterlockedExchange(&waiting_, 0);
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
