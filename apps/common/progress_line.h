// A host's progress line. On a console it rewrites itself in place a few
// times a second; into a file or a pipe it adds a line only every 10 seconds,
// or at each tenth of a run whose length is known, so that a log stays short.
#pragma once

#include <windows.h>

#include <string>

class ProgressLine {
public:
    ProgressLine();
    // The run's known length, if any: a time, a count, or both (0: unknown).
    void SetLength(double seconds, unsigned long long count);
    // Shows text when a line is due at `seconds` into the run with `count`
    // done; text is asked for only then.
    template <typename Text> void Update(double seconds, unsigned long long count, Text text)
    {
        if (Due(seconds, count))
            Show(text());
    }
    // The last figures, and the end of the line on a console.
    void Finish(const std::string &text);
    bool Console() const { return console_; }

    // The rule itself, for its tests: is a line due? A line that is due
    // counts as shown.
    bool Due(double seconds, unsigned long long count);

private:
    void Show(const std::string &text);
    unsigned Tenth(double seconds, unsigned long long count) const;

    bool console_;
    bool shown_ = false;
    DWORD lastTick_ = 0;
    double lastSeconds_ = 0;
    unsigned lastTenth_ = 0;
    double lengthSeconds_ = 0;
    unsigned long long lengthCount_ = 0;
};
