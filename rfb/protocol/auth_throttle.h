// Failed authentications, per source (see PeerSource): each failure makes that source wait
// longer for its next answer (0.5 s, 1 s, 2 s, 4 s), and after MAX_FAILURES
// in a row it is refused outright for REFUSE_MS. Answers are given one at a
// time per source: connections that hold challenges in parallel each wait
// for the delay the previous answer set. A success forgets the source.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "peer_address.h"

namespace vnc {

class AuthThrottle {
public:
    static constexpr int MAX_FAILURES = 5;
    static constexpr DWORD FIRST_DELAY_MS = 500;
    static constexpr DWORD REFUSE_MS = 60000;

    // Whether the address is refused now.
    bool Refused(const std::string &address, DWORD now);
    // Whether an answer to an authentication from this address may be given
    // now; the one given next pushes the others back by its delay.
    bool MayAnswer(const std::string &address, DWORD now);
    // Records a failure; returns the failures in a row so far.
    int Failed(const std::string &address, DWORD now);
    void Succeeded(const std::string &address);

private:
    struct Record {
        int failures = 0;
        DWORD lastFailure = 0;
        DWORD nextAnswer = 0;
    };
    void Expire(DWORD now);
    std::map<std::string, Record> records_;
};

} // namespace vnc
