/*
 * vorlix_host.h - the host library for C++ hosts: a header-only wrapper over
 * the C interface of VorlixHost.dll (vorlix_host_c.h), for any compiler of
 * C++11 or later (MinGW, MSVC, clang), linked with VorlixHost's import
 * library.
 *
 * A host lists the capture devices, opens a Capturer on one and calls
 * Capture(timeout, frame) in a loop. A Frame is a shared handle: copies of it
 * hold the same frame, whose pixels never change while any copy lives, and
 * the last copy gone gives its image back to the library's pool. Each frame
 * carries the image in the format asked for at Open, the moves and changed
 * rectangles since the frame before, the changed blocks, a counter, a
 * timestamp and the pointer apart from the image. Display changes and a lost
 * driver are repaired inside Capture; what cannot be repaired comes back as
 * a Temporary or Permanent Result.
 *
 * The library itself raises no exception; this wrapper's own copies of
 * strings and vectors may throw std::bad_alloc. docs/host-library.md is the
 * reference.
 */
#ifndef VORLIX_HOST_H
#define VORLIX_HOST_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "vorlix_host_c.h"

namespace vorlix {

// ------------------------------------------------------------------ results

enum class Status {
    Success = VORLIX_HOST_SUCCESS,
    Temporary = VORLIX_HOST_TEMPORARY, // try again later: busy device, driver restarting, frames held
    Permanent = VORLIX_HOST_PERMANENT  // give up: no such device, the driver is gone, a host bug
};

// Why a call failed, for hosts that react to causes (exit codes, retries).
enum class Reason {
    None = VORLIX_HOST_REASON_NONE,
    LibraryMissing = VORLIX_HOST_REASON_LIBRARY_MISSING,
    NoDevice = VORLIX_HOST_REASON_NO_DEVICE,
    DeviceInUse = VORLIX_HOST_REASON_DEVICE_IN_USE,
    SizeRejected = VORLIX_HOST_REASON_SIZE_REJECTED,
    EnableFailed = VORLIX_HOST_REASON_ENABLE_FAILED,
    DriverLost = VORLIX_HOST_REASON_DRIVER_LOST,
    NotOpen = VORLIX_HOST_REASON_NOT_OPEN,
    Busy = VORLIX_HOST_REASON_BUSY,
    Interrupted = VORLIX_HOST_REASON_INTERRUPTED,
    MovieRefused = VORLIX_HOST_REASON_MOVIE_REFUSED,
    OutOfMemory = VORLIX_HOST_REASON_OUT_OF_MEMORY,
    Failed = VORLIX_HOST_REASON_FAILED,
    FramesHeld = VORLIX_HOST_REASON_FRAMES_HELD,
    BadArgument = VORLIX_HOST_REASON_BAD_ARGUMENT
};

struct Result {
    Status status = Status::Success;
    Reason reason = Reason::None;
    HRESULT code = S_OK; // the Vorlix.dll result or HRESULT_FROM_WIN32 of the system's error behind it
    std::string message; // for people, UTF-8; empty on success

    bool Ok() const { return status == Status::Success; }
    bool IsTemporary() const { return status == Status::Temporary; }
    bool IsPermanent() const { return status == Status::Permanent; }
};

namespace detail {

// A VorlixHostResult with room for every message the library writes.
struct ResultBuffer {
    char text[1024];
    VorlixHostResult raw;
    ResultBuffer()
    {
        memset(&raw, 0, sizeof(raw));
        raw.size = sizeof(raw);
        raw.message = text;
        raw.messageCapacity = sizeof(text);
        text[0] = '\0';
    }
    Result Take() const
    {
        Result result;
        result.status = static_cast<Status>(raw.status);
        result.reason = static_cast<Reason>(raw.reason);
        result.code = raw.code;
        result.message = text;
        return result;
    }
};

template <typename Call> std::string Text(Call call)
{
    char text[MAX_PATH * 3];
    UINT32 length = call(text, static_cast<UINT32>(sizeof(text)));
    if (length < sizeof(text))
        return std::string(text, length);
    std::vector<char> longer(length + 1);
    call(&longer[0], static_cast<UINT32>(longer.size()));
    return std::string(&longer[0], length);
}

// Gives fields a new one's values, the lists named (members of fields)
// emptied but keeping their storage, so that filling them again allocates
// nothing.
template <typename Fields> void ResetKeepingStorage(Fields &fields)
{
    fields = Fields();
}

template <typename Fields, typename List, typename... Lists>
void ResetKeepingStorage(Fields &fields, List &list, Lists &...lists)
{
    List kept;
    kept.swap(list);
    ResetKeepingStorage(fields, lists...);
    kept.clear();
    list.swap(kept);
}

} // namespace detail

// "0x80070057 (E_INVALIDARG)" and the like, for messages.
inline std::string DescribeResult(HRESULT code)
{
    return detail::Text([code](char *buffer, UINT32 capacity) { return VorlixHostDescribeResult(code, buffer, capacity); });
}

// The folder of the running program, without a trailing backslash, UTF-8:
// where Capturer::Open looks for Vorlix.dll unless told otherwise.
inline std::string ProgramFolder()
{
    return detail::Text(VorlixHostProgramFolder);
}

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
    Mirroring = VORLIX_HOST_MIRRORING, // beside the real display, showing what it shows
    Virtual = VORLIX_HOST_VIRTUAL      // a display of its own that extends the desktop
};

// A display device as EnumDisplayDevices lists it; strings UTF-8.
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

namespace detail {

inline Device DeviceOf(const VorlixHostDevice &raw)
{
    Device device;
    device.name = raw.name;
    device.description = raw.description;
    device.identifier = raw.identifier;
    device.openName = raw.openName;
    device.kind = static_cast<DeviceKind>(raw.kind);
    device.capture = raw.capture != 0;
    device.attached = raw.attached != 0;
    device.primary = raw.primary != 0;
    device.position.x = raw.x;
    device.position.y = raw.y;
    device.size.width = raw.width;
    device.size.height = raw.height;
    device.bitsPerPixel = raw.bitsPerPixel;
    return device;
}

inline std::vector<Device> Devices(UINT32 which)
{
    std::vector<Device> devices;
    // The list may grow between the two calls: then again with more room.
    std::vector<VorlixHostDevice> raw(4);
    for (int attempt = 0; attempt < 4; ++attempt) {
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i].size = sizeof(VorlixHostDevice);
        UINT32 count = 0;
        if (VorlixHostListDevices(which, &raw[0], static_cast<UINT32>(raw.size()), &count, NULL) != VORLIX_HOST_SUCCESS)
            return devices;
        if (count <= raw.size()) {
            for (UINT32 i = 0; i < count; ++i)
                devices.push_back(DeviceOf(raw[i]));
            return devices;
        }
        raw.resize(count + 4);
    }
    return devices;
}

} // namespace detail

// Every display device the system lists, in its order. Any thread.
inline std::vector<Device> ListDisplayDevices()
{
    return detail::Devices(VORLIX_HOST_ALL_DEVICES);
}

// Only the capture devices, in the system's order. Any thread.
inline std::vector<Device> ListCaptureDevices()
{
    return detail::Devices(VORLIX_HOST_CAPTURE_DEVICES);
}

// ------------------------------------------------------------------- frames

enum class PixelFormat {
    Rgb24 = VORLIX_HOST_RGB24,   // three bytes a pixel: red, green, blue
    Bgrx32 = VORLIX_HOST_BGRX32, // four bytes a pixel: blue, green, red, 255
    Rgbx32 = VORLIX_HOST_RGBX32  // four bytes a pixel: red, green, blue, 255
};

inline LONG BytesPerPixel(PixelFormat format)
{
    return format == PixelFormat::Rgb24 ? 3 : 4;
}

// Pixels of a held frame, read in place.
struct Image {
    const BYTE *pixels = nullptr; // the top-left pixel; lines from the top
    LONG pitch = 0;               // bytes from one line to the next
    Size size;
    Point origin; // desktop position of the top-left pixel
    PixelFormat format = PixelFormat::Rgb24;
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

// The previous frame's pixels at source now show at destination.
struct Move {
    Rect destination;
    Point source;
};

struct PointerShape {
    Size size;               // in pixels; may exceed the system's pointer size
    Point hotSpot;           // from the top-left pixel
    bool monochrome = false; // made from AND and XOR masks
    // Red, green, blue, alpha (not premultiplied), lines size.width * 4
    // bytes apart; inverting pixels are opaque black here.
    std::vector<BYTE> pixels;
    // Empty, or one bit a pixel (most significant leftmost, lines
    // InvertsPitch() bytes apart) for pixels that invert the screen.
    std::vector<BYTE> inverts;
    UINT32 InvertsPitch() const { return static_cast<UINT32>(size.width + 7) / 8; }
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
    const BYTE *data = nullptr; // into the movie file; valid until the Capturer's next Capture or Close
};

enum class FrameKind {
    None = VORLIX_HOST_FRAME_NONE,       // nothing changed before the time-out
    Changes = VORLIX_HOST_FRAME_CHANGES, // changed blocks of the image
    Movie = VORLIX_HOST_FRAME_MOVIE      // a whole frame of full movie mode
};

// What a frame says; Frame below holds it.
struct FrameData {
    FrameKind kind = FrameKind::None;
    // The picture in the format asked for at Open. Kind None shows the last
    // frame's image (pixels NULL before the first frame); kind Movie the
    // movie frame when its frameInfo reads {bytes, width, height, pitch,
    // ...} of 24-bit pixels at the surface's size, else pixels NULL.
    Image image;
    // From the previous frame's image to this one: first the moves, in
    // order (each reads what the image showed before it), then the changed
    // rectangles, which cover every changed pixel no move accounts for and
    // do not overlap. At most CaptureOptions::maxRectangles; merged says
    // that neighbours were joined to keep to it: the joined bounds may then
    // overlap and cover unchanged pixels.
    std::vector<Move> moves;
    std::vector<Rect> updated;
    bool merged = false;
    BlockMap blocks; // exactly the changed blocks (kind Changes), moved ones among them
    // The whole image is new: the first frame, and the first after a repair
    // or a display change; updated is then one rectangle over the image.
    bool full = false;
    uint64_t counter = 0;        // 1 for the first frame of an Open, one more for each frame
    LONGLONG timestamp = 0;      // QueryPerformanceCounter when the change was taken
    LONGLONG ticksPerSecond = 0; // QueryPerformanceFrequency
    unsigned coalesced = 0;      // driver reports joined into this frame (1 or more)
    bool sizeChanged = false;    // image size (or origin) differs from the last frame's
    MovieFrame movie;            // kind Movie
    Pointer pointer;             // read after a report; for kind None the last read, within the recheck time
};

// A frame the host holds: a shared handle. Copies hold the same frame; the
// pixels and blocks they point to stay as they are until the last copy is
// gone or released, also after the Capturer closed.
class Frame : public FrameData {
public:
    Frame() {}
    Frame(const Frame &other) { CopyFrom(other); }
    Frame &operator=(const Frame &other)
    {
        if (this != &other) {
            Release();
            CopyFrom(other);
        }
        return *this;
    }
    ~Frame() { Release(); }

    // Takes over a frame of VorlixHostCapture: the caller's reference
    // becomes this Frame's.
    explicit Frame(VorlixHostFrame *handle) { Adopt(handle); }

    // Gives the frame back before this copy goes; the fields stay but the
    // pixels may change from then on.
    void Release()
    {
        if (handle_ != NULL)
            VorlixHostRelease(handle_);
        handle_ = NULL;
    }
    VorlixHostFrame *Handle() const { return handle_; }

private:
    friend class Capturer;

    // Becomes the frame of handle, the caller's reference its own. The
    // lists keep what they had allocated: a host that captures into the
    // same Frame again and again allocates nothing for them.
    void Replace(VorlixHostFrame *handle)
    {
        Release();
        detail::ResetKeepingStorage(static_cast<FrameData &>(*this), moves, updated, pointer.shape.pixels,
                                    pointer.shape.inverts);
        Adopt(handle);
    }

    void CopyFrom(const Frame &other)
    {
        static_cast<FrameData &>(*this) = other;
        handle_ = other.handle_;
        if (handle_ != NULL)
            VorlixHostAddRef(handle_);
    }

    void Adopt(VorlixHostFrame *handle);

    VorlixHostFrame *handle_ = NULL;
};

// -------------------------------------------------------------- the capturer

const DWORD NO_THREAD = VORLIX_HOST_NO_THREAD;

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
    // Vorlix.dll to load, UTF-8; empty: "Vorlix.dll" beside the program.
    std::string libraryPath;
    PixelFormat format = PixelFormat::Rgb24; // of every frame's image
    bool detectMoves = true;                 // Frame::moves filled in
    unsigned frames = 3; // images in the pool, 2 to VORLIX_HOST_MAX_FRAMES: frames held at once, plus one
};

// How the capturer learns of display changes.
enum class DisplayWatch {
    None = VORLIX_HOST_WATCH_NONE,
    Window = VORLIX_HOST_WATCH_WINDOW,  // a hidden window's WM_DISPLAYCHANGE, on a thread of the library's
    Polling = VORLIX_HOST_WATCH_POLLING // no window can be made: the settings are read every half second
};

struct CaptureStats {
    uint64_t frames = 0;
    uint64_t reports = 0;         // driver reports taken (frames plus those coalesced)
    unsigned surfaceLost = 0;     // E_SURFACE_LOST results
    unsigned repaired = 0;        // surfaces brought back after a loss
    unsigned displayChanges = 0;  // changes of mode, depth or position taken over
    unsigned refreshFailures = 0; // E_ACCESSDENIED: blocks asked for again
    unsigned idleWaits = 0;       // Captures that ended without a change
    unsigned moves = 0;           // move rectangles handed out
};

// One capture instance on one device. Not copyable.
//
// Threads: Open, Capture, Close and the setters must not overlap on one
// Capturer; one that does returns Busy without doing anything. They may be
// called from any thread in turn. Interrupt may be called from any thread
// at any time, and so may everything on Frames. The library's own thread
// watches for display changes between Open and Close.
class Capturer {
public:
    Capturer() : handle_(NULL) { VorlixHostCreate(&handle_, NULL); }
    ~Capturer() { VorlixHostDestroy(handle_); } // closes; held frames stay valid
    Capturer(const Capturer &) = delete;
    Capturer &operator=(const Capturer &) = delete;

    // Loads the library, opens the instance and the surface, asks for a
    // first full frame and (with options.movie) enters full movie mode.
    Result Open(const CaptureOptions &options)
    {
        VorlixHostOptions raw;
        VorlixHostDefaultOptions(&raw, sizeof(raw));
        raw.device = options.device.c_str();
        raw.width = options.size.width;
        raw.height = options.size.height;
        raw.drawPointer = options.drawPointer;
        raw.readPointer = options.readPointer;
        raw.transparentThread = options.transparentThread;
        raw.maxRectangles = options.maxRectangles;
        raw.coalesceLimit = options.coalesceLimit;
        raw.movie = options.movie;
        raw.repairPatienceMs = options.repairPatienceMs;
        raw.libraryPath = options.libraryPath.c_str();
        raw.format = static_cast<INT32>(options.format);
        raw.detectMoves = options.detectMoves;
        raw.frames = options.frames;
        detail::ResultBuffer result;
        VorlixHostOpen(handle_, &raw, &result.raw);
        return Taken(result);
    }
    // Waits up to timeoutMs (INFINITE: until a change) for the next frame.
    // On success frame becomes the new frame (kind None: nothing changed);
    // on failure frame is left as it was, still valid. Temporary FramesHeld
    // while every image of the pool is held; Temporary DriverLost while the
    // driver is away for less than repairPatienceMs; a Permanent result is
    // final: every later Capture returns it until Close and Open.
    Result Capture(DWORD timeoutMs, Frame &frame)
    {
        VorlixHostFrame *handle = NULL;
        detail::ResultBuffer result;
        if (VorlixHostCapture(handle_, timeoutMs, &handle, &result.raw) == VORLIX_HOST_SUCCESS)
            frame.Replace(handle);
        return Taken(result);
    }
    // Ends a Capture waiting on another thread (Interrupted) and the next
    // one that starts before the Capture it meant returned.
    void Interrupt() { VorlixHostInterrupt(handle_); }
    // Disables the surface and closes the instance: the desktop as it was.
    void Close() { VorlixHostClose(handle_); }

    bool IsOpen() const { return VorlixHostIsOpen(handle_) != 0; }
    Result SetDrawPointer(bool draw)
    {
        detail::ResultBuffer result;
        VorlixHostSetDrawPointer(handle_, draw, &result.raw);
        return Taken(result);
    }
    Result SetTransparentThread(DWORD threadId)
    {
        detail::ResultBuffer result;
        VorlixHostSetTransparentThread(handle_, threadId, &result.raw);
        return Taken(result);
    }
    // Marks a rectangle of the image changed: the next frame holds it.
    Result Invalidate(const Rect &rect)
    {
        RECT raw = {rect.left, rect.top, rect.right, rect.bottom};
        detail::ResultBuffer result;
        VorlixHostInvalidate(handle_, &raw, &result.raw);
        return Taken(result);
    }

    // The device opened; empty fields when closed.
    Device OpenDevice() const
    {
        VorlixHostDevice raw;
        memset(&raw, 0, sizeof(raw));
        raw.size = sizeof(raw);
        VorlixHostGetOpenDevice(handle_, &raw);
        return detail::DeviceOf(raw);
    }
    // The geometry now; zero when closed.
    SurfaceInfo Surface() const
    {
        SurfaceInfo info;
        memset(&info, 0, sizeof(info));
        VorlixHostGetSurface(handle_, &info);
        return info;
    }
    DisplayWatch Watch() const { return static_cast<DisplayWatch>(VorlixHostGetWatch(handle_)); }
    CaptureStats Stats() const
    {
        VorlixHostStats raw;
        memset(&raw, 0, sizeof(raw));
        raw.size = sizeof(raw);
        VorlixHostGetStats(handle_, &raw);
        CaptureStats stats;
        stats.frames = raw.frames;
        stats.reports = raw.reports;
        stats.surfaceLost = raw.surfaceLost;
        stats.repaired = raw.repaired;
        stats.displayChanges = raw.displayChanges;
        stats.refreshFailures = raw.refreshFailures;
        stats.idleWaits = raw.idleWaits;
        stats.moves = raw.moves;
        return stats;
    }
    // The Vorlix.dll this Capturer loaded, between Open and Close (NULL
    // otherwise): for GetProcAddress of exports the library does not wrap.
    // The Capturer frees it at Close.
    HMODULE Library() const { return VorlixHostGetLibrary(handle_); }

    VorlixHostCapturer *Handle() const { return handle_; }

private:
    Result Taken(const detail::ResultBuffer &result) const
    {
        if (handle_ == NULL) {
            Result failed;
            failed.status = Status::Temporary;
            failed.reason = Reason::OutOfMemory;
            failed.code = E_OUTOFMEMORY;
            failed.message = "the capturer could not be created: out of memory";
            return failed;
        }
        return result.Take();
    }

    VorlixHostCapturer *handle_;
};

// Draws the frame's pointer (when visible and its shape known) into the
// host's own image, size pixels of format whose top-left pixel is at origin
// of the desktop: colour pixels blended by their alpha, inverting pixels
// invert the image.
inline Result DrawPointer(const Frame &frame, BYTE *pixels, LONG pitch, Size size, PixelFormat format, Point origin)
{
    detail::ResultBuffer result;
    if (frame.Handle() == NULL)
        return Result();
    VorlixHostDrawPointer(frame.Handle(), pixels, pitch, size.width, size.height, static_cast<INT32>(format),
                          origin.x, origin.y, &result.raw);
    return result.Take();
}

// --------------------------------------------------------- frame internals

inline void Frame::Adopt(VorlixHostFrame *handle)
{
    handle_ = handle;
    VorlixHostFrameInfo info;
    memset(&info, 0, sizeof(info));
    info.size = sizeof(info);
    if (handle == NULL || VorlixHostGetFrameInfo(handle, &info) != VORLIX_HOST_SUCCESS)
        return;
    kind = static_cast<FrameKind>(info.kind);
    image.pixels = info.pixels;
    image.pitch = info.pitch;
    image.size.width = info.width;
    image.size.height = info.height;
    image.origin.x = info.originX;
    image.origin.y = info.originY;
    image.format = static_cast<PixelFormat>(info.format);
    moves.resize(info.moveCount);
    for (UINT32 i = 0; i < info.moveCount; ++i) {
        const VorlixHostMove &raw = info.moves[i];
        moves[i].destination.left = raw.destination.left;
        moves[i].destination.top = raw.destination.top;
        moves[i].destination.right = raw.destination.right;
        moves[i].destination.bottom = raw.destination.bottom;
        moves[i].source.x = raw.source.x;
        moves[i].source.y = raw.source.y;
    }
    updated.resize(info.updatedCount);
    for (UINT32 i = 0; i < info.updatedCount; ++i) {
        updated[i].left = info.updated[i].left;
        updated[i].top = info.updated[i].top;
        updated[i].right = info.updated[i].right;
        updated[i].bottom = info.updated[i].bottom;
    }
    merged = info.merged != 0;
    blocks.bits = info.blocks;
    blocks.columns = info.blockColumns;
    blocks.rows = info.blockRows;
    blocks.pitch = info.blockPitch;
    full = info.full != 0;
    counter = info.counter;
    timestamp = info.timestamp;
    ticksPerSecond = info.ticksPerSecond;
    coalesced = info.coalesced;
    sizeChanged = info.sizeChanged != 0;
    movie.status = info.movieStatus;
    memcpy(movie.frameInfo, info.movieFrameInfo, sizeof(movie.frameInfo));
    movie.data = info.movieData;
    pointer.known = info.pointerKnown != 0;
    pointer.position.x = info.pointerX;
    pointer.position.y = info.pointerY;
    pointer.visible = info.pointerVisible != 0;
    pointer.moved = info.pointerMoved != 0;
    pointer.shapeChanged = info.shapeChanged != 0;
    pointer.shapeKnown = info.shapeKnown != 0;
    PointerShape &shape = pointer.shape;
    shape.size.width = info.shapeWidth;
    shape.size.height = info.shapeHeight;
    shape.hotSpot.x = info.hotSpotX;
    shape.hotSpot.y = info.hotSpotY;
    shape.monochrome = info.shapeMonochrome != 0;
    size_t pixelBytes = static_cast<size_t>(info.shapeWidth) * info.shapeHeight * 4;
    if (info.shapePixels != NULL)
        shape.pixels.assign(info.shapePixels, info.shapePixels + pixelBytes);
    if (info.shapeInverts != NULL)
        shape.inverts.assign(info.shapeInverts,
                             info.shapeInverts + static_cast<size_t>(info.shapeInvertsPitch) * info.shapeHeight);
}

} // namespace vorlix

#endif /* VORLIX_HOST_H */
