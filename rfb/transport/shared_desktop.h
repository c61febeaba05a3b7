// The hand-over from the capture loop to the network loop. The capture loop
// publishes each frame's changes under a short lock and never waits for a
// viewer; the network loop takes everything published since it last looked
// and brings its own copy of the image up to date.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "image.h"
#include "move_detector.h"
#include "update_writer.h"

namespace vnc {

struct DesktopEvent {
    Region changed;
    bool moved = false;
    Move move;
    bool resized = false;
};

class SharedDesktop {
public:
    SharedDesktop();
    ~SharedDesktop();
    SharedDesktop(const SharedDesktop &) = delete;
    SharedDesktop &operator=(const SharedDesktop &) = delete;

    // The capture loop, on its own thread. image is the capture loop's own
    // copy; only the changed part is read.
    void Publish(const Image &image, const Region &changed, const Move *move);
    void PublishResize(const Image &image);
    void PublishCursor(const CursorShape &cursor);

    // The network loop: brings Snapshot() to the image as published and
    // gives the events since the last call; false when nothing was published.
    bool Take(std::vector<DesktopEvent> &events, CursorShape &cursor, bool &cursorChanged);
    // The network loop's image, changed only by Take.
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

    // A datagram socket on loopback that the capture loop pokes after each
    // publication, so that the network loop's select wakes at once.
    SOCKET WakeSocket() const { return wakeReceiver_; }
    void DrainWake();

private:
    void Wake();
    void Repair();

    CRITICAL_SECTION lock_;
    Image current_;
    Image snapshot_;
    Region pending_; // changed in current_ since the last Take
    Region stale_;   // what current_ lacks after Take traded images
    std::vector<DesktopEvent> events_;
    CursorShape cursor_;
    bool cursorChanged_ = false;
    bool fresh_ = false;
    bool watched_ = false;
    bool upToDate_ = true;        // current_, since the last pause
    bool snapshotUpToDate_ = true; // snapshot_, as of the last Take
    HANDLE watchedEvent_ = NULL; // manual reset: set while watched_
    SOCKET wakeReceiver_ = INVALID_SOCKET, wakeSender_ = INVALID_SOCKET;
    sockaddr_in wakeAddress_ = {};
};

} // namespace vnc
