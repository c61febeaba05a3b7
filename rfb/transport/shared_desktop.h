// The hand-over from the capture loop to the network loop. The capture loop
// publishes each frame (a view of pixels that never change while held) and
// its changes under a short lock and never waits for a viewer; the network
// loop takes the newest frame and everything published since it last looked,
// and lets go of the frame it had, so the capturer's pool stays free. While
// it waits, a publication is served on the publisher's thread instead.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "image.h"
#include "region.h"
#include "update_writer.h"

namespace rfb {

// A rectangle whose content the previous frame showed elsewhere.
struct Move {
    Rect dest;          // where the content is now
    int dx = 0, dy = 0; // it came from dest shifted by (-dx, -dy)
};

struct DesktopEvent {
    Region changed;
    bool moved = false;
    Move move;
    bool resized = false;
};

// The network loop's side of a publication served on the publisher's thread.
class PublicationServer {
public:
    // On the publisher's thread, after a publication, while the network loop
    // said it would wait: serves what was published at once and returns
    // true, or false if the loop is not waiting after all and must be woken.
    virtual bool ServePublication() = 0;

protected:
    ~PublicationServer() = default;
};

class SharedDesktop {
public:
    SharedDesktop();
    ~SharedDesktop();
    SharedDesktop(const SharedDesktop &) = delete;
    SharedDesktop &operator=(const SharedDesktop &) = delete;

    // The capture loop, on its own thread. frame is the whole new image;
    // changed is where it differs from the frame before, the moves' places
    // aside, and moves apply in their order before changed.
    void Publish(const Image &frame, const Region &changed, const std::vector<Move> &moves);
    void PublishResize(const Image &frame);
    void PublishCursor(const CursorShape &cursor);

    // The network loop: makes the newest frame Snapshot(), letting go of
    // the one before, and gives the events since the last call; false when
    // nothing was published.
    bool Take(std::vector<DesktopEvent> &events, CursorShape &cursor, bool &cursorChanged);
    // The network loop's frame, replaced only by Take.
    const Image &Snapshot() const { return snapshot_; }
    int Width();
    int Height();

    // Capture only for someone. The network loop says each turn whether any
    // viewer is connected past its handshake; while none is, the capture
    // loop waits in WaitForViewer and the desktop stays as it is, the
    // surface open. The first viewer after such a pause gets no update
    // until the capture loop has published a whole frame taken after it.
    void SetWatched(bool watched);
    bool Watched();
    // The network loop: false while Snapshot() was taken during a pause, or
    // before the first publication after one.
    bool UpToDate() const { return snapshotUpToDate_; }
    // The capture loop: returns at once (false) while watched; else waits
    // until a viewer comes (true: the next frame must be whole) or stop is
    // signalled (true as well).
    bool WaitForViewer(HANDLE stop);

    // The network loop's wake-up: an event the capture loop sets after a
    // publication, only while the network loop said it would wait (a wait
    // costs a system call; a change while the loop is busy costs none).
    // WillWait: the loop is about to wait on WakeEvent(); false, and it
    // should not, when something published is not taken yet. Woke: done.
    HANDLE WakeEvent() const { return wakeEvent_; }
    bool WillWait();
    void Woke();
    // A wake-up costs the network loop a return from its wait, a round trip
    // to the system on the change's path: while it waits, a server set here
    // serves each publication on the publisher's thread instead, and the
    // loop waits on (StillWaiting). None: the loop is woken.
    void SetPublicationServer(PublicationServer *server);
    // After a served publication: the network loop waits still.
    void StillWaiting();

private:
    void Wake();
    void Queue(const DesktopEvent &event);

    CRITICAL_SECTION lock_;
    Image latest_;   // the newest frame published
    Image snapshot_; // the newest frame taken
    std::vector<DesktopEvent> events_;
    CursorShape cursor_;
    bool cursorChanged_ = false;
    bool fresh_ = false;
    bool watched_ = false;
    bool upToDate_ = true;        // latest_, since the last pause
    bool snapshotUpToDate_ = true; // snapshot_, as of the last Take
    HANDLE watchedEvent_ = NULL; // manual reset: set while watched_
    HANDLE wakeEvent_ = NULL;    // auto reset
    volatile LONG waiting_ = 0;  // the network loop is (about to be) waiting
    PublicationServer *server_ = nullptr; // under lock_
};

} // namespace rfb
