// The one-line progress display: rewritten in place with \r on a console,
// a plain line a second when the output goes to a file or a pipe.
#pragma once

#include "run_stats.h"

class Progress {
public:
    Progress();
    // Shows the figures if enough time passed since the last showing.
    void Update(const RunStats &stats);
    // Ends the line on a console; before any other output.
    void Finish(const RunStats &stats);
    bool Console() const { return console_; }

private:
    void Show(const RunStats &stats);

    bool console_;
    bool shown_ = false;
    DWORD lastTick_ = 0;
};
