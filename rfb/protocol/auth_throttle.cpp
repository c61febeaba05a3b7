#include "auth_throttle.h"

#include "ticks.h"

namespace vnc {

void AuthThrottle::Expire(DWORD now)
{
    // An address is forgotten once its refusal would have ended; the map
    // stays as small as the addresses that failed in the last minute.
    for (auto it = records_.begin(); it != records_.end();)
        if (now - it->second.lastFailure > REFUSE_MS)
            it = records_.erase(it);
        else
            ++it;
}

bool AuthThrottle::Refused(const std::string &address, DWORD now)
{
    Expire(now);
    auto it = records_.find(PeerSource(address));
    return it != records_.end() && it->second.failures >= MAX_FAILURES;
}

bool AuthThrottle::MayAnswer(const std::string &address, DWORD now)
{
    auto it = records_.find(PeerSource(address));
    return it == records_.end() || !TickBefore(now, it->second.nextAnswer);
}

int AuthThrottle::Failed(const std::string &address, DWORD now)
{
    Expire(now);
    Record &record = records_[PeerSource(address)];
    ++record.failures;
    record.lastFailure = now;
    int doublings = record.failures - 1 < 10 ? record.failures - 1 : 10;
    record.nextAnswer = now + (FIRST_DELAY_MS << doublings);
    return record.failures;
}

void AuthThrottle::Succeeded(const std::string &address)
{
    records_.erase(PeerSource(address));
}

} // namespace vnc
