#include "clipboard.h"

#include <stdio.h>

#include "cut_text.h"

namespace {

const UINT_PTR POLL_TIMER = 1;
const UINT POLL_MS = 100;
const UINT MSG_WRITE = WM_APP + 1;
const char WINDOW_CLASS[] = "VorlixVncClipboard";

} // namespace

ClipboardWatcher::ClipboardWatcher(size_t maxBytes) : maxBytes_(maxBytes)
{
    InitializeCriticalSection(&lock_);
}

ClipboardWatcher::~ClipboardWatcher()
{
    Stop();
    DeleteCriticalSection(&lock_);
}

bool ClipboardWatcher::Start(std::string &error)
{
    ready_ = CreateEventA(NULL, TRUE, FALSE, NULL);
    thread_ = ready_ ? CreateThread(NULL, 0, ThreadMain, this, 0, NULL) : NULL;
    if (thread_ == NULL) {
        error = "cannot start the clipboard's thread";
        return false;
    }
    HANDLE waits[2] = {ready_, thread_};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (window_ == NULL) {
        error = error_;
        Stop();
        return false;
    }
    return true;
}

void ClipboardWatcher::Stop()
{
    if (thread_ != NULL) {
        if (window_ != NULL)
            PostMessageA(window_, WM_CLOSE, 0, 0);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = NULL;
    }
    if (ready_ != NULL) {
        CloseHandle(ready_);
        ready_ = NULL;
    }
}

void ClipboardWatcher::Put(const std::string &text)
{
    EnterCriticalSection(&lock_);
    toWrite_ = text; // a later text replaces one not yet written
    ++putGeneration_;
    LeaveCriticalSection(&lock_);
    PostMessageA(window_, MSG_WRITE, 0, 0);
}

bool ClipboardWatcher::TakeChange(std::string &text)
{
    EnterCriticalSection(&lock_);
    bool changed = hasChange_;
    if (changed)
        text.swap(changed_);
    hasChange_ = false;
    LeaveCriticalSection(&lock_);
    return changed;
}

DWORD WINAPI ClipboardWatcher::ThreadMain(void *self)
{
    static_cast<ClipboardWatcher *>(self)->Run();
    return 0;
}

LRESULT CALLBACK ClipboardWatcher::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<ClipboardWatcher *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_TIMER:
        // A write the clipboard refused (another program had it open) is
        // tried again here too.
        if (self->Write())
            self->Poll();
        return 0;
    case MSG_WRITE:
        self->Write();
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void ClipboardWatcher::Run()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = WINDOW_CLASS;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA(WINDOW_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, windowClass.hInstance, NULL);
    if (window == NULL) {
        error_ = "cannot make the clipboard's window";
        SetEvent(ready_);
        return;
    }
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // What the clipboard holds at the start is no change.
    sequence_ = GetClipboardSequenceNumber();
    SetTimer(window, POLL_TIMER, POLL_MS, NULL);
    window_ = window;
    SetEvent(ready_);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0)
        DispatchMessageA(&message);
}

void ClipboardWatcher::Poll()
{
    DWORD sequence = GetClipboardSequenceNumber();
    if (sequence == sequence_)
        return;
    std::string text;
    size_t characters = 0;
    Content content;
    if (!Read(content, text, characters))
        return; // open elsewhere: the next tick tries again
    sequence_ = sequence;
    if (content == Content::TooLong)
        fprintf(stderr, "vorlix-vnc: the clipboard's text of %lu characters is over the limit of %lu bytes; "
                        "viewers keep theirs\n",
                static_cast<unsigned long>(characters), static_cast<unsigned long>(maxBytes_));
    // No text (an image, files) is nothing for viewers either.
    if (content != Content::Text)
        return;
    EnterCriticalSection(&lock_);
    changed_.swap(text);
    hasChange_ = true;
    LeaveCriticalSection(&lock_);
}

bool ClipboardWatcher::Read(Content &content, std::string &text, size_t &characters)
{
    if (!OpenClipboard(window_))
        return false;
    content = Content::None;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t *chars = data ? static_cast<const wchar_t *>(GlobalLock(data)) : NULL;
    if (chars != NULL) {
        characters = GlobalSize(data) / sizeof(wchar_t);
        content = vnc::CutTextFromClipboard(chars, characters, maxBytes_, text) ? Content::Text : Content::TooLong;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return true;
}

bool ClipboardWatcher::Write()
{
    EnterCriticalSection(&lock_);
    unsigned generation = putGeneration_;
    std::string text = generation != writtenGeneration_ ? toWrite_ : std::string();
    LeaveCriticalSection(&lock_);
    if (generation == writtenGeneration_)
        return true;
    std::wstring wide = vnc::ClipboardFromCutText(text);
    size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void *to = memory ? GlobalLock(memory) : NULL;
    bool written = false;
    if (to != NULL) {
        memcpy(to, wide.c_str(), bytes);
        GlobalUnlock(memory);
        written = OpenClipboard(window_);
        if (written) {
            written = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory) != NULL;
            CloseClipboard();
        }
    } else {
        // A text that cannot be held is not tried again.
        fprintf(stderr, "vorlix-vnc: no memory for a viewer's clipboard text of %lu bytes\n",
                static_cast<unsigned long>(text.size()));
        writtenGeneration_ = generation;
    }
    if (written)
        writtenGeneration_ = generation;
    else if (memory)
        GlobalFree(memory); // the clipboard did not take it
    return written;
}
