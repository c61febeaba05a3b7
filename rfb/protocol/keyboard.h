// Viewers' keys on the desktop's keyboard: which keys each viewer holds, and
// the SendInput events that press and release them. Ctrl, Alt and the
// Windows keys are held as the modifiers they are, so a character typed
// under them goes as its key on the desktop's layout (Ctrl+A selects all,
// Alt+F opens a menu); every other character goes as itself, whatever the
// layout, AltGr's included.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <vector>

namespace vnc {

// A viewer, to the desktop's input, from its first event until it has left.
using ViewerId = const void *;

class Keyboard {
public:
    // The desktop's layout: VkKeyScanW, or a test's own.
    using LayoutLookup = SHORT(WINAPI *)(WCHAR);
    explicit Keyboard(LayoutLookup layout = VkKeyScanW) : layout_(layout) {}

    // The events that apply a viewer's press or release of a key.
    std::vector<INPUT> Key(ViewerId viewer, bool down, uint32_t keysym);
    // Releases of what the viewer still holds, last pressed first.
    std::vector<INPUT> Left(ViewerId viewer);
    // Releases of everything any viewer holds.
    std::vector<INPUT> ReleaseAll();

private:
    // What went to the system for a key: a virtual key or a character (or,
    // for AltGr, nothing: the viewer sends the character it makes).
    struct Stroke {
        WORD vk = 0;
        wchar_t character = 0;
        bool addShift = false; // the layout needs Shift, which is not held
        bool operator==(const Stroke &other) const { return vk == other.vk && character == other.character; }
    };
    struct Held {
        ViewerId viewer;
        uint32_t keysym;
        Stroke stroke;
    };

    bool Holds(uint32_t first, uint32_t second) const;
    bool StrokeFor(uint32_t keysym, Stroke &stroke) const;
    bool OthersHold(const Stroke &stroke, size_t except) const;
    std::vector<INPUT> Release(size_t index);
    static void PutStroke(std::vector<INPUT> &events, const Stroke &stroke, bool down);

    LayoutLookup layout_;
    std::vector<Held> held_; // in the order pressed
};

// The Windows virtual key of a keysym that is not a character; 0 if none.
WORD VirtualKeyOf(uint32_t keysym);
// The character of a keysym (Latin-1 or the Unicode range); 0 if none.
wchar_t CharacterOf(uint32_t keysym);

} // namespace vnc
