// When a host's progress line is due in a log (output piped, as under
// CTest): every 10 seconds, and at each tenth of a run of known length.
#include <gtest/gtest.h>

#include <vector>

#include "progress_line.h"

using namespace apps;

namespace {

struct Moment {
    double seconds;
    unsigned long long count;
    bool due;
};

struct PaceCase {
    const char *name;
    double lengthSeconds;
    unsigned long long lengthCount;
    std::vector<Moment> moments; // in order, asked one after another
};

const PaceCase PACE_CASES[] = {
    {"unknown length: every 10 s", 0, 0,
     {{0, 0, true}, {1, 50, false}, {9.9, 900, false}, {10, 901, true}, {15, 2000, false}, {20.5, 3000, true}}},
    {"50 s: each tenth, 5 s apart", 50, 0,
     {{0, 0, true}, {4.9, 0, false}, {5, 0, true}, {7, 0, false}, {10.2, 0, true}, {14, 0, false}}},
    {"200 changes: each tenth of the count", 0, 200,
     {{0, 0, true}, {0.5, 19, false}, {0.6, 20, true}, {0.7, 39, false}, {0.8, 45, true}, {11, 46, true}}},
    {"a tenth skipped shows once", 0, 100, {{0, 0, true}, {0.1, 35, true}, {0.2, 39, false}, {0.3, 40, true}}},
};

TEST(ProgressLine, PipedALineIsDueEveryTenSecondsAndAtEachTenth)
{
    for (const PaceCase &test : PACE_CASES) {
        SCOPED_TRACE(test.name);
        ProgressLine line;
        ASSERT_FALSE(line.Console()) << "run with the output piped, as CTest does";
        line.SetLength(test.lengthSeconds, test.lengthCount);
        for (const Moment &moment : test.moments) {
            EXPECT_EQ(line.Due(moment.seconds, moment.count), moment.due) << "at " << moment.seconds << " s, " << moment.count << " done";
        }
    }
}

} // namespace
