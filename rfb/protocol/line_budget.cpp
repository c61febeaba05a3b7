#include "line_budget.h"

namespace vnc {

std::string LineBudget::Pass(const std::string &line, DWORD now)
{
    if (!started_) {
        started_ = true;
        refilledAt_ = now;
    }
    DWORD earned = (now - refilledAt_) / REFILL_MS;
    if (earned > 0) {
        tokens_ = tokens_ + earned < BURST ? tokens_ + earned : BURST;
        refilledAt_ += earned * REFILL_MS;
    }
    if (tokens_ == 0) {
        ++leftOut_;
        return std::string();
    }
    --tokens_;
    if (leftOut_ == 0)
        return line;
    std::string passed = line + " (" + std::to_string(leftOut_) + " lines left out before this one)";
    leftOut_ = 0;
    return passed;
}

} // namespace vnc
