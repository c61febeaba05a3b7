// The desktop's clipboard, shared with viewers: a thread of its own with a
// message-only window polls the clipboard's sequence number and takes the
// text of each change; viewers' texts are written on the same thread. The
// network loop only trades strings under a short lock, so a program that
// holds the clipboard open delays no viewer.
//
// Polling, not a clipboard-viewer chain (XP has no format listener): one
// cheap call a tick, and no chain that a program which mishandles it, or
// this one ending without unlinking, can break for every other program.
#pragma once

#include <winsock2.h> // before windows.h, which would pull in the older winsock.h
#include <windows.h>

#include <string>

#include "server.h"

class ClipboardWatcher : public vnc::DesktopClipboard {
public:
    // maxBytes: longer texts are not sent to viewers.
    explicit ClipboardWatcher(size_t maxBytes);
    ~ClipboardWatcher() override;
    bool Start(std::string &error);
    void Stop();

    void Put(const std::string &text) override;
    bool TakeChange(std::string &text) override;

private:
    static DWORD WINAPI ThreadMain(void *self);
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run();
    void Poll();
    enum class Content { None, Text, TooLong };
    bool Read(Content &content, std::string &text, size_t &characters);
    bool Write();

    size_t maxBytes_;
    HANDLE thread_ = NULL, ready_ = NULL;
    HWND window_ = NULL;
    CRITICAL_SECTION lock_;
    std::string changed_, toWrite_; // under lock_
    bool hasChange_ = false;
    unsigned putGeneration_ = 0;     // under lock_: texts put
    unsigned writtenGeneration_ = 0; // the clipboard's thread's: the last text written
    DWORD sequence_ = 0; // the clipboard's, as last read
    std::string error_;
};
