// Frame sources for the simulated screen: a scripted desktop scene, and the
// real desktop that Wine shows. Either one brings the screen up to date when
// the driver is polled and tells the driver of every 8x8 block that differs
// from what the screen showed before, as a display driver sees drawing.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vsim {

struct SceneOptions {
    LONG width = 1024;
    LONG height = 768;
    bool layeredWindow = false;  // a layered window on a thread of its own
    DWORD stepMilliseconds = 40; // the scene moves on once per step
};

// What viewers or users did to the scene: typed text replaces the scripted
// typing in the text box; a pointer placed stops the scripted pointer.
struct SceneInput {
    bool typed = false;
    std::string text;
    bool pointed = false;
    POINT pointer = {0, 0}; // relative to the scene's origin
};

// What the scene shows, step by step; pure functions of the step, so a test
// can compare a captured image with the frame it should be.
struct SceneScript {
    // Pixels 0x00RRGGBB, lines from the top, width x height: the screen as a
    // copy from it shows it, without the layered window. withLayeredWindow
    // draws that window too, as the driver's image and movie frames show it.
    static void Render(unsigned step, const SceneOptions &options, std::vector<uint32_t> &pixels,
                       bool withLayeredWindow = false, const SceneInput *input = nullptr);
    static RECT DraggedWindow(unsigned step, const SceneOptions &options);
    static RECT TextBox(const SceneOptions &options);
    static RECT Clock(const SceneOptions &options);
    static POINT Pointer(unsigned step, const SceneOptions &options); // relative to the scene's origin
    static RECT LayeredWindow(const SceneOptions &options);
    static const COLORREF LAYERED_COLOUR;
    static const DWORD LAYERED_THREAD; // the id the scene's layered window belongs to
};

// Plays the scene on the capture device's part of the desktop; the step
// follows the clock (simulated or real) from now on. In movie mode each
// step becomes one movie frame: 24-bit pixels, bytes red, green, blue, lines
// from the top, with frameInfo {bytes, width, height, pitch, step, 0}.
void PlayScene(const SceneOptions &options);
unsigned SceneStep();
// A display mode change: the scene is laid out and drawn at the new size
// from the next poll on, as a desktop follows its screen.
void ResizeScene(LONG width, LONG height);
// Input to the scene: a character typed into its text box (8: backspace),
// the pointer placed (scene coordinates). Shown from the next poll on.
void TypeIntoScene(unsigned character);
void PointInScene(LONG x, LONG y);
// Small changes and nothing else: the screen keeps a plain background and
// each step (one millisecond of the clock) paints one square of a grid
// that fills the screen row by row and then starts again in new colours,
// so that a step costs the simulator no more than its own blocks. For
// measuring what a host spends on each change.
struct ChangesScript {
    static const LONG SQUARE = 16; // pixels, on block bounds: 2 x 2 blocks
    static const DWORD STEP_MILLISECONDS = 1;
    static const COLORREF BACKGROUND;
    static RECT Square(unsigned step, LONG width, LONG height);
    static COLORREF Colour(unsigned step);
};
// Plays the changes on the capture device's part of the desktop, the steps
// following the clock (simulated or real) from now on.
void PlayChanges(LONG width, LONG height);

// The screen follows the real desktop: it is grabbed when the driver is
// polled, at most every 15 ms of real time, spacing out to every 200 ms while
// nothing changes; the simulated pointer follows the real one.
void ShowRealDesktop();
// Copies a whole frame onto the screen at origin (desktop coordinates) and
// tells the driver of each block that changed.
void PresentFrame(const std::vector<uint32_t> &pixels, LONG width, LONG height, POINT origin);

} // namespace vsim
