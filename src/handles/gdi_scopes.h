// GDI objects held for a scope: the screen's device context and an object
// selected into a context.
#pragma once

#include <windows.h>

// The screen's device context from GetDC(NULL), released on leaving the
// scope that took it. Windows releases such a context only on the thread
// that took it and takes a thread's contexts back when the thread ends, and
// a host may call from any thread: so it lives on the stack, never in the
// instance.
class ScreenDc {
public:
    ScreenDc() : dc(GetDC(NULL)) {}
    ~ScreenDc()
    {
        if (dc != NULL)
            ReleaseDC(NULL, dc);
    }
    ScreenDc(const ScreenDc &) = delete;
    ScreenDc &operator=(const ScreenDc &) = delete;

    HDC Get() const { return dc; }
    bool Valid() const { return dc != NULL; }

private:
    HDC dc;
};

// An object selected into a device context, put back out on Reset or
// destruction: what the context held before is selected again, so that the
// object can be deleted whenever its owner deletes it.
class SelectedObject {
public:
    SelectedObject() : dc(NULL), previous(NULL) {}
    ~SelectedObject() { Reset(); }
    SelectedObject(const SelectedObject &) = delete;
    SelectedObject &operator=(const SelectedObject &) = delete;

    // False, with nothing selected, when the context refuses the object.
    bool Select(HDC into, HGDIOBJ object)
    {
        Reset();
        previous = SelectObject(into, object);
        dc = previous != NULL ? into : NULL;
        return dc != NULL;
    }
    void Reset()
    {
        if (dc != NULL)
            SelectObject(dc, previous);
        dc = NULL;
        previous = NULL;
    }

private:
    HDC dc;
    HGDIOBJ previous;
};
