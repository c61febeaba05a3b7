#include "handshake_order.h"

#include <tuple>

namespace rfb {

namespace {

// Smaller closes first: idle ones, then young ones that never spoke, the
// oldest first (it had the longest to speak), then those answering.
std::tuple<int, Session::Phase, LONG> Rank(const Session &s, DWORD now)
{
    bool progressing = now - s.ProgressAt() < HANDSHAKE_PROGRESS_MS;
    LONG age = static_cast<LONG>(now - s.ConnectedAt());
    if (progressing)
        return s.Spoke() ? std::make_tuple(2, Session::Phase::Version, age)
                         : std::make_tuple(1, Session::Phase::Version, -age);
    return std::make_tuple(0, s.CurrentPhase(), -age);
}

} // namespace

Session *HandshakeToClose(Session *chosen, Session &candidate, DWORD now)
{
    return !chosen || Rank(candidate, now) < Rank(*chosen, now) ? &candidate : chosen;
}

} // namespace rfb
