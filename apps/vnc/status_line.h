// The status line (viewers, updates and bytes a second, compression against
// Raw) and the summary at the end.
#pragma once

#include <winsock2.h> // before windows.h, which would pull in the older winsock.h
#include <windows.h>

#include "capture_loop.h"
#include "server.h"

class StatusLine {
public:
    StatusLine();
    void Tick(const vnc::Server &server, const CaptureLoop &capture);
    void Summary(const vnc::Server &server, const CaptureLoop &capture, double seconds);

private:
    bool console_;
    DWORD last_;
    uint64_t updates_ = 0, bytes_ = 0, raw_ = 0;
    DWORD every_;
};
