// The pointer apart from the image: where it is and whether it shows, read
// from the system for each frame, and its shape as 32-bit pixels with
// alpha, read again only when it can have changed.
#pragma once

#include "engine_types.h"

namespace vorlix::engine {

class PointerReader {
public:
    PointerReader() = default;
    ~PointerReader();
    PointerReader(const PointerReader &) = delete;
    PointerReader &operator=(const PointerReader &) = delete;
    // Time after which a kept shape is read again whatever the reports say:
    // a new picture under the same cursor that came with changed blocks in
    // one report shows this late at most; so does a pointer that moved or
    // hid with no driver report at all.
    static const DWORD RECHECK_MS = VORLIX_HOST_POINTER_RECHECK_MS;

    // Fills pointer with what the system shows now, and says what changed
    // since the last call. reported: the driver reports since the last call
    // may hold a pointer change that their blocks do not show. The shape is
    // read again for a new cursor, a pointer shown again, such a report, and
    // once RECHECK_MS passed (timeGetTime); otherwise
    // the kept shape stands: reading it costs GetIconInfo's two bitmaps and
    // their bits, more than a small change's whole refresh.
    void Read(Pointer &pointer, bool reported);
    // For a Capture that took no driver report: the driver reports a
    // pointer that moved, changed or hid, so what the last call read still
    // stands, unless RECHECK_MS passed since (a driver that does not
    // report the pointer): then it is read again. Under Wine GetCursorInfo
    // costs round trips to the server and to the X server, more than a
    // small change's whole refresh.
    void ReadUnreported(Pointer &pointer);
    void Reset();

private:
    bool ReadShape(HCURSOR cursor, PointerShape &shape);
    bool ShapeDue(const CURSORINFO &info, bool reported, DWORD now) const;
    void Fill(Pointer &pointer) const;

    // A memory DC for reading the shape's bitmaps, kept from frame to frame:
    // the screen's DC would cost a GetDC and a ReleaseDC (round trips to
    // the server under Wine) every frame, on whatever thread captures.
    HDC dc_ = NULL;
    bool known_ = false;     // at some call
    bool readable_ = false;  // at the last call
    DWORD readAt_ = 0;       // of the last call that asked the system
    Point position_;
    bool shapeKnown_ = false;
    PointerShape shape_;
    HCURSOR cursor_ = NULL; // of the shape last read
    bool shown_ = false;    // at the last call
    DWORD shapeReadAt_ = 0;
};

// The shape of an icon or cursor: a colour bitmap (with its own alpha, or
// the mask's) or a monochrome AND/XOR pair, its bits read through dc (any
// DC: a memory DC does). false when unreadable.
bool ReadIconShape(HICON icon, HDC dc, PointerShape &shape);

} // namespace vorlix::engine
