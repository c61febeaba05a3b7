#include "progress_line.h"

#include <stdio.h>

namespace {

const DWORD CONSOLE_INTERVAL_MS = 200;
const double PLAIN_INTERVAL_SECONDS = 10;

} // namespace

ProgressLine::ProgressLine()
{
    DWORD mode;
    console_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void ProgressLine::SetLength(double seconds, unsigned long long count)
{
    lengthSeconds_ = seconds > 0 ? seconds : 0;
    lengthCount_ = count;
}

unsigned ProgressLine::Tenth(double seconds, unsigned long long count) const
{
    double done = 0;
    if (lengthSeconds_ > 0)
        done = seconds / lengthSeconds_;
    if (lengthCount_ > 0 && static_cast<double>(count) / lengthCount_ > done)
        done = static_cast<double>(count) / lengthCount_;
    return done >= 1 ? 10 : static_cast<unsigned>(done * 10);
}

bool ProgressLine::Due(double seconds, unsigned long long count)
{
    if (console_) {
        DWORD now = GetTickCount();
        if (shown_ && now - lastTick_ < CONSOLE_INTERVAL_MS)
            return false;
        lastTick_ = now;
        shown_ = true;
        return true;
    }
    unsigned tenth = Tenth(seconds, count);
    bool due = !shown_ || seconds - lastSeconds_ >= PLAIN_INTERVAL_SECONDS || tenth > lastTenth_;
    if (due) {
        lastSeconds_ = seconds;
        lastTenth_ = tenth;
        shown_ = true;
    }
    return due;
}

void ProgressLine::Show(const std::string &text)
{
    if (console_)
        printf("\r%-78s", text.c_str());
    else
        printf("%s\n", text.c_str());
    fflush(stdout);
    shown_ = true;
}

void ProgressLine::Finish(const std::string &text)
{
    Show(text);
    if (console_)
        printf("\n");
    fflush(stdout);
}
