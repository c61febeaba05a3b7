// Which connection still in its handshake gives way when too many are open:
// a flood of connections that never speak must not push out a viewer that
// is answering, however often the flood renews them.
#pragma once

#include <windows.h>

#include "session.h"

namespace rfb {

// A connection whose bytes came or whose handshake moved on this recently
// is making progress; a new one counts as such until it has had time to speak.
const DWORD HANDSHAKE_PROGRESS_MS = 1000;

// Of chosen (none yet: null) and candidate, the handshake to close first:
// idle ones before any making progress, the least far on and then the oldest
// of those; then young ones that have not spoken yet, the oldest first, so
// that a viewer that has just connected outlasts the next few arrivals of a
// burst while its answer is on the way (a burst is accepted in one go, before
// any of it has been greeted); then those answering, the newest first.
Session *HandshakeToClose(Session *chosen, Session &candidate, DWORD now);

} // namespace rfb
