#include "status_line.h"

#include <psapi.h>
#include <stdio.h>

#include "cpu_time.h"

namespace {

unsigned long PeakMemoryKb()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return static_cast<unsigned long>(counters.PeakWorkingSetSize / 1024);
}

double Ratio(uint64_t raw, uint64_t sent)
{
    return sent ? double(raw) / double(sent) : 0;
}

} // namespace

StatusLine::StatusLine()
{
    DWORD mode;
    console_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    // A console gets a line rewritten every second; a pipe or a file a new
    // line every ten seconds.
    every_ = console_ ? 1000 : 10000;
    last_ = GetTickCount();
}

void StatusLine::Tick(const vnc::Server &server, const CaptureLoop &)
{
    DWORD now = GetTickCount();
    if (now - last_ < every_)
        return;
    const vnc::ServerTotals &t = server.Totals();
    double seconds = (now - last_) / 1000.0;
    uint64_t updates = t.updates.updates - updates_, bytes = t.bytesSent - bytes_, raw = t.updates.rawBytes - raw_;
    printf("%sviewers %u, %.0f updates/s, %.1f KB/s, compression %.1f:1, peak memory %lu KB   %s",
           console_ ? "\r" : "", static_cast<unsigned>(server.Viewers()), updates / seconds, bytes / 1024.0 / seconds,
           Ratio(raw, bytes), PeakMemoryKb(), console_ ? "" : "\n");
    fflush(stdout);
    updates_ = t.updates.updates;
    bytes_ = t.bytesSent;
    raw_ = t.updates.rawBytes;
    last_ = now;
}

void StatusLine::Summary(const vnc::Server &server, const CaptureLoop &capture, double seconds)
{
    const vnc::ServerTotals &t = server.Totals();
    printf("%svorlix-vnc summary: %.1f s, %llu frames captured, %llu moves found, %llu pauses without viewers, "
           "%llu connections, %llu updates, "
           "%llu copied rectangles, %llu bytes sent, compression %.1f:1 against Raw, %llu encodings shared, "
           "%llu connections ended by the server, processor time %.2f s, peak memory %lu KB\n",
           console_ ? "\n" : "", seconds, static_cast<unsigned long long>(capture.Frames()),
           static_cast<unsigned long long>(capture.Moves()), static_cast<unsigned long long>(capture.Pauses()),
           static_cast<unsigned long long>(t.connections),
           static_cast<unsigned long long>(t.updates.updates), static_cast<unsigned long long>(t.updates.copyRects),
           static_cast<unsigned long long>(t.bytesSent), Ratio(t.updates.rawBytes, t.bytesSent),
           static_cast<unsigned long long>(t.sharedEncodings), static_cast<unsigned long long>(t.closedForFaults),
           ProcessCpuSeconds(), PeakMemoryKb());
}
