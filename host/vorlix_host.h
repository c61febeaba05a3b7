/*
 * vorlix_host.h - the host library: the capture loop every host of
 * Vorlix.dll writes, done once.
 *
 * A host lists the capture devices, opens a Capturer on one and calls
 * Capture(timeout) in a loop. Each frame carries the image, the region that
 * changed as rectangles, a frame counter, a high-resolution timestamp, how
 * many driver reports it holds, whether the size changed, and the pointer
 * (position, visibility, shape with alpha) apart from the image. Display
 * changes and a lost driver are repaired inside Capture; what cannot be
 * repaired comes back as a Temporary or Permanent result.
 *
 * C++17, 32-bit Windows. No exception leaves a call of this library: every
 * failure is a Result with a message. docs/host-library.md is the reference.
 */
#ifndef VORLIX_HOST_H
#define VORLIX_HOST_H

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "vorlix.h"

namespace vorlix {

// ------------------------------------------------------------------ results

enum class Status {
    Success,
    Temporary, // try again later: the device is busy, the driver is restarting
    Permanent  // give up: no such device, the driver is gone, a host bug
};

// Why a call failed, for hosts that react to causes (exit codes, retries).
enum class Reason {
    None,
    LibraryMissing, // Vorlix.dll cannot be loaded, or lacks an export
    NoDevice,       // no display device with that name, or no capture device at all
    DeviceInUse,    // another host holds the device (Temporary)
    SizeRejected,   // the device has no display mode of the size asked for
    EnableFailed,   // the device could not be attached or the driver refused the surface
    DriverLost,     // the driver stopped answering (Temporary while repair may still bring it back)
    NotOpen,        // Capture or a setting on a closed Capturer
    Busy,           // another call on this Capturer is running (calls must not overlap)
    Interrupted,    // Interrupt() ended the wait (Temporary)
    MovieRefused,   // the driver does not give full movie frames
    OutOfMemory,
    Failed          // any other failure of Vorlix.dll or the system
};

struct Result {
    Status status = Status::Success;
    Reason reason = Reason::None;
    HRESULT code = S_OK; // the Vorlix.dll result or HRESULT_FROM_WIN32 of the system's error behind it
    std::string message; // for people; empty on success

    bool Ok() const { return status == Status::Success; }
    bool IsTemporary() const { return status == Status::Temporary; }
    bool IsPermanent() const { return status == Status::Permanent; }
};

// "0x80070057 (E_INVALIDARG)" and the like, for messages.
std::string DescribeResult(HRESULT code);

// The folder of the running program, without a trailing backslash: where
// Capturer::Open looks for Vorlix.dll unless told otherwise.
std::string ProgramFolder();

// ----------------------------------------------------------------- geometry

struct Point {
    LONG x = 0, y = 0;
};

struct Size {
    LONG width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
};

// Left and top inclusive, right and bottom exclusive.
struct Rect {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(LONG x, LONG y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// ------------------------------------------------------------------ devices

enum class DeviceKind {
    Mirroring, // beside the real display, showing what it shows
    Virtual    // a display of its own that extends the desktop
};

// A display device as EnumDisplayDevices lists it.
struct Device {
    std::string name;        // DeviceName, such as "\\.\DISPLAY2"
    std::string description; // DeviceString
    std::string identifier;  // DeviceID
    DeviceKind kind = DeviceKind::Virtual;
    bool capture = false;  // a device of the tarnex capture driver
    bool attached = false; // on the desktop now
    bool primary = false;
    Point position;        // on the desktop, while attached
    Size size;             // current mode, while attached
    DWORD bitsPerPixel = 0;
    // What CaptureOptions::device takes to open it: the description, or the
    // identifier where the description cannot name an instance (64
    // characters or more, or a backslash); empty when neither can.
    std::string openName;
};

// Every display device the system lists, in its order. Any thread.
std::vector<Device> ListDisplayDevices();
// Only the capture devices, in the system's order. Any thread.
std::vector<Device> ListCaptureDevices();

// ------------------------------------------------------------------- frames

enum class PixelOrder {
    Rgb24, // three bytes a pixel: red, green, blue
    Rgba32 // four bytes a pixel: red, green, blue, alpha (not premultiplied)
};

// Pixels owned by the library (or by the driver), read in place.
struct Image {
    const BYTE *pixels = nullptr; // the top-left pixel; lines from the top
    LONG pitch = 0;               // bytes from one line to the next
    Size size;
    Point origin; // desktop position of the top-left pixel
    PixelOrder order = PixelOrder::Rgb24;
    const BYTE *Row(LONG y) const { return pixels + static_cast<ptrdiff_t>(y) * pitch; }
};

// The changed 8x8-pixel blocks behind the region: one bit a block, most
// significant bit leftmost, rows pitch bytes apart.
struct BlockMap {
    const BYTE *bits = nullptr;
    UINT32 columns = 0, rows = 0, pitch = 0;
    bool Test(UINT32 column, UINT32 row) const
    {
        return (bits[row * pitch + column / 8] & (0x80 >> (column % 8))) != 0;
    }
};

struct PointerShape {
    Size size;            // in pixels; may exceed the system's pointer size
    Point hotSpot;        // from the top-left pixel
    bool monochrome = false; // made from AND and XOR masks (inverting pixels become opaque black)
    std::vector<BYTE> pixels; // Rgba32, lines size.width * 4 bytes apart
};

struct Pointer {
    bool known = false;   // the system told where the pointer is
    Point position;       // of the hot spot, desktop coordinates
    bool visible = false; // shown by the system
    bool moved = false;   // position differs from the last frame's
    bool shapeChanged = false; // shape differs from the last frame's (true on the first)
    bool shapeKnown = false;
    PointerShape shape;   // the last shape read, kept while the pointer is hidden
};

// A frame of full movie mode as the driver gave it.
struct MovieFrame {
    UINT32 status = 0;
    UINT32 frameInfo[6] = {};
    const BYTE *data = nullptr; // into the movie file; valid until the next Capture
};

enum class FrameKind {
    None,    // nothing changed before the time-out
    Changes, // changed blocks of the image
    Movie    // a whole frame of full movie mode
};

struct Frame {
    FrameKind kind = FrameKind::None;
    // The picture. In block mode the library's (or driver's) image; in movie
    // mode the movie frame when its frameInfo reads {bytes, width, height,
    // pitch, ...} of 24-bit pixels at the surface's size, else pixels NULL.
    // Valid until the next Capture or Close.
    Image image;
    // What changed, in image pixels: rectangles that cover every pixel of
    // every changed block, none overlapping another. At most
    // CaptureOptions::maxRectangles; merged says that neighbours were joined
    // to keep to it and the rectangles also cover unchanged blocks.
    std::vector<Rect> updated;
    bool merged = false;
    BlockMap blocks; // exactly the changed blocks (block mode); valid until the next Capture
    // The whole image is new: the first frame, and the first after a repair
    // or a display change; updated is then one rectangle over the image.
    bool full = false;
    uint64_t counter = 0;       // 1 for the first frame of a Capturer, one more for each frame
    LONGLONG timestamp = 0;     // QueryPerformanceCounter when the change was taken
    LONGLONG ticksPerSecond = 0; // QueryPerformanceFrequency
    unsigned coalesced = 0;     // driver reports joined into this frame (1 or more)
    bool sizeChanged = false;   // image size (or origin) differs from the last frame's
    MovieFrame movie;           // kind Movie
    Pointer pointer;            // read with every frame, also for kind None
};

// -------------------------------------------------------------- the capturer

const DWORD NO_THREAD = 0xFFFFFFFF;

struct CaptureOptions {
    // The device's description or identifier; empty: the first capture device.
    std::string device;
    // 0 x 0: the desktop's size, followed through display changes; else this
    // size (on a virtual display one of its modes), kept through repairs.
    Size size;
    bool drawPointer = false;  // the pointer drawn into the image
    bool readPointer = true;   // Frame::pointer filled in
    DWORD transparentThread = NO_THREAD; // whose layered windows stay out of the image
    // Bound on Frame::updated; 0: none.
    unsigned maxRectangles = 64;
    // Driver reports already waiting that one Capture joins into its frame.
    unsigned coalesceLimit = 8;
    bool movie = false; // full movie mode
    // How long the driver may stay away before Capture gives up (Permanent).
    DWORD repairPatienceMs = 3000;
    // Vorlix.dll to load; empty: "Vorlix.dll" beside the program.
    std::string libraryPath;
};

// How the capturer learns of display changes.
enum class DisplayWatch {
    None,
    Window, // a hidden window's WM_DISPLAYCHANGE, on a thread of the library's
    Polling // no window can be made (no desktop to show one): the settings are read every half second
};

struct CaptureStats {
    uint64_t frames = 0;
    uint64_t reports = 0;       // driver reports taken (frames plus those coalesced)
    unsigned surfaceLost = 0;   // E_SURFACE_LOST results
    unsigned repaired = 0;      // surfaces brought back after a loss
    unsigned displayChanges = 0; // changes of mode, depth or position taken over
    unsigned refreshFailures = 0; // E_ACCESSDENIED: blocks asked for again
    unsigned idleWaits = 0;     // Captures that ended without a change
};

// One capture instance on one device. Not copyable.
//
// Threads: Open, Capture, Close and the setters must not overlap on one
// Capturer; one that does returns Busy without doing anything. They may be
// called from any thread in turn. Interrupt may be called from any thread
// at any time. The library's own thread watches for display changes between
// Open and Close.
class Capturer {
public:
    Capturer();
    ~Capturer(); // Close()
    Capturer(const Capturer &) = delete;
    Capturer &operator=(const Capturer &) = delete;

    // Loads the library, opens the instance and the surface, asks for a
    // first full frame and (with options.movie) enters full movie mode.
    Result Open(const CaptureOptions &options);
    // Waits up to timeoutMs (INFINITE: until a change) for the next frame.
    // Success with kind None: nothing changed. Repairs display changes and
    // a lost driver on the way; Temporary while the driver is away for less
    // than repairPatienceMs, Permanent after.
    Result Capture(DWORD timeoutMs, Frame &frame);
    // Ends a Capture waiting on another thread (Interrupted) and the next
    // one that starts before the Capture it meant returned.
    void Interrupt();
    // Disables the surface and closes the instance: the desktop as it was.
    void Close();

    bool IsOpen() const;
    Result SetDrawPointer(bool draw);
    Result SetTransparentThread(DWORD threadId);
    // Marks a rectangle of the image changed: the next frame holds it.
    Result Invalidate(const Rect &rect);

    const Device &OpenDevice() const;     // the device opened
    SurfaceInfo Surface() const;          // the geometry now; zero when closed
    DisplayWatch Watch() const;
    const CaptureStats &Stats() const;
    HMODULE Library() const;              // the Vorlix.dll in use

    struct State;

private:
    State *state_;
};

} // namespace vorlix

#endif /* VORLIX_HOST_H */
