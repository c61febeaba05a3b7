#include "peer_address.h"

namespace vnc {

bool IsLoopback(const std::string &address)
{
    return address.compare(0, 4, "127.") == 0;
}

std::string PeerSource(const std::string &address)
{
    return IsLoopback(address) ? "127.0.0.0/8" : address;
}

} // namespace vnc
