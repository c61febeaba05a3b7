// What one peer's messages may write to the log: BURST lines at once, then
// one a second. A line let through after some were held back says how many.
#pragma once

#include <windows.h>

#include <string>

namespace vnc {

class LineBudget {
public:
    static constexpr unsigned BURST = 10;
    static constexpr DWORD REFILL_MS = 1000;

    // The line to write now (with a count of those left out before it), or
    // an empty string when it is held back.
    std::string Pass(const std::string &line, DWORD now);

private:
    unsigned tokens_ = BURST;
    bool started_ = false;
    DWORD refilledAt_ = 0;
    unsigned leftOut_ = 0;
};

} // namespace vnc
