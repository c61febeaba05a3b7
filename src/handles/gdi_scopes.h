// An object selected into a device context for a scope.
#pragma once

#include <windows.h>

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
