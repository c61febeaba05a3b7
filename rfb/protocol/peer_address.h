// What the server makes of an IPv4 address in dotted form.
#pragma once

#include <string>

namespace vnc {

// 127.0.0.0/8.
bool IsLoopback(const std::string &address);
// The source an address counts as for the limits on authentication and
// handshakes: itself, except that all of loopback is one source, since a
// local user can bind any address in it.
std::string PeerSource(const std::string &address);

} // namespace vnc
