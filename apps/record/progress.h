// vorlix-record's progress line: the run's figures on the shared line.
#pragma once

#include <string>

#include "../common/progress_line.h"
#include "run_stats.h"

namespace apps::record {

class Progress {
public:
    // A run of a known length shows its tenths when piped.
    void SetLength(double seconds, unsigned frames) { line_.SetLength(seconds, frames); }
    void Update(const RunStats &stats) { Update(stats, stats.Seconds()); }
    // seconds: the run's time, read by the caller just now.
    void Update(const RunStats &stats, double seconds)
    {
        line_.Update(seconds, stats.frames, [&stats]() { return Text(stats); });
    }
    // Ends the line on a console; before any other output.
    void Finish(const RunStats &stats) { line_.Finish(Text(stats)); }
    bool Console() const { return line_.Console(); }

private:
    static std::string Text(const RunStats &stats);

    ProgressLine line_;
};

} // namespace apps::record
