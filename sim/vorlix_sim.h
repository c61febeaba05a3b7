// vsim: a simulated system for Vorlix.dll. It stands in for the tarnex
// capture driver and for the parts of Windows the driver's world consists of
// (display devices and settings, the screen, the pointer, windows, the clock)
// by rebinding entries of a loaded Vorlix.dll's import table. Everything else
// (registry, events, mutexes, files, mappings) stays the real system's; the
// simulator only counts the objects the library makes of them.
//
// Use: load Vorlix.dll, vsim::Sim().Attach(module), describe the desktop,
// then drive the library through its exports as a host would.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vsim {

// ---------------------------------------------------------------- objects

enum class ObjectKind { Event, Mutex, DeviceContext, Bitmap, Module, File, Mapping, View };
const int OBJECT_KIND_COUNT = 8;
const char *ObjectKindName(ObjectKind kind);

// Objects of every kind the library creates and has not yet released.
struct LiveCounts {
    int counts[OBJECT_KIND_COUNT] = {};
    int operator[](ObjectKind kind) const { return counts[static_cast<int>(kind)]; }
    int Total() const;
    bool operator==(const LiveCounts &other) const;
    bool operator!=(const LiveCounts &other) const { return !(*this == other); }
    std::string Describe() const; // "Event 2, Mutex 1, ..." for failure messages
};

class Objects {
public:
    LiveCounts Live() const { return live_; }
    // Releases of handles the library never created (or released twice).
    int strayReleases = 0;
    // Bitmaps deleted while still selected into a device context: Windows
    // refuses such a delete (Wine does not), so each one is a leak there.
    int selectedDeletes = 0;

    // Makes calls of a creating function the simulator counts (such as
    // "CreateEventA", "CreateDIBSection", "CreateFileMappingA") fail: after
    // `after` further calls succeed, the next `count` fail.
    void FailCalls(const std::string &function, int count = 1, int after = 0);

    // Used by the hooks.
    bool ShouldFail(const char *function);
    void Created(ObjectKind kind, const void *handle);
    bool Released(const void *handle); // false when the handle is not tracked
    bool Tracked(const void *handle) const;
    // The live objects of one kind, for a test that inspects what the
    // library holds.
    std::vector<const void *> Handles(ObjectKind kind) const
    {
        std::vector<const void *> found;
        for (const auto &entry : handles_)
            if (entry.second == kind)
                found.push_back(entry.first);
        return found;
    }
    void Clear();

private:
    struct Failure {
        int after, count;
    };
    std::map<std::string, Failure> failures_;
    std::map<const void *, ObjectKind> handles_;
    std::map<const void *, int> references_;
    LiveCounts live_;
};

// --------------------------------------------------------------- displays

struct DisplayMode {
    DWORD width = 0;
    DWORD height = 0;
    DWORD bitsPerPel = 32;
    LONG x = 0;
    LONG y = 0;
};

struct DisplayDevice {
    std::string name;        // DeviceName, such as "\\.\DISPLAY2"
    std::string description; // DeviceString
    std::string id;          // DeviceID
    std::string key;         // DeviceKey
    DWORD stateFlags = 0;
    std::vector<DisplayMode> modes;     // what EnumDisplaySettingsA lists
    std::optional<DisplayMode> current; // current settings; none: unreadable (detached)
    std::optional<DisplayMode> stored;  // settings stored by CDS_UPDATEREGISTRY, not yet applied
    bool captureDriver = false;         // CreateDCA("DISPLAY", name) reaches the simulated driver
    // Bytes copied into each string field as they are, without a NUL at the
    // end of a full buffer, to model a malformed report.
    bool rawStrings = false;

    bool Mirroring() const { return (stateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) != 0; }
    bool Attached() const { return (stateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) != 0; }
};

// One call of ChangeDisplaySettingsExA (ex true) or ChangeDisplaySettingsA.
struct SettingsChange {
    bool ex = true;
    std::string device;            // "" for a NULL device name
    bool hasMode = false;          // false for a NULL record
    DEVMODEA mode = {};            // the record as handed over
    DWORD flags = 0;
    LONG result = DISP_CHANGE_SUCCESSFUL;
};

class Displays {
public:
    std::vector<DisplayDevice> devices; // index = EnumDisplayDevicesA index
    std::vector<SettingsChange> changes;
    // Decides the result of each settings call; unset: DISP_CHANGE_SUCCESSFUL.
    std::function<LONG(const SettingsChange &)> changeResult;
    // Number of EnumDisplaySettingsA calls made, by device name ("" for NULL).
    std::map<std::string, int> settingsReads;

    DisplayDevice *Find(const std::string &name);
    DisplayDevice &Primary() { return devices.at(0); }
    // The first device whose DC reaches the simulated driver, or NULL.
    DisplayDevice *Capture();
    // The rectangle a device covers on the desktop while it has current settings.
    static RECT Bounds(const DisplayDevice &device);
    // A change made outside the library, by the user or another program:
    // new current settings (mode, depth, position) leave the device on the
    // desktop or put it there; none takes it off.
    void ChangeCurrent(DisplayDevice &device, const std::optional<DisplayMode> &mode);
    // Records the service of a device's adapter as the system does, as the
    // "Service" value of the "Video" key beside the device's key; "" removes
    // that key. The Add functions record "tarnex" for the capture devices and
    // FOREIGN_SERVICE for the primary display.
    static void RecordService(const DisplayDevice &device, const std::string &service);
    static const char FOREIGN_SERVICE[];

    // A primary display and a capture device, the usual start of a test.
    // Returns the capture device's index.
    size_t AddPrimary(DWORD width = 1024, DWORD height = 768, DWORD bits = 32);
    size_t AddMirrorDevice(const std::string &description = "Tarnex Mirror", const std::string &id = "tarnex_mirror");
    size_t AddExtendingDevice(const std::string &description = "Tarnex Display",
                              const std::string &id = "tarnex_display");

    void Clear();
};

// ---------------------------------------------------------------- pointer

struct PointerPattern {
    int width = 12;  // of the drawn pattern, within SM_CXCURSOR x SM_CYCURSOR
    int height = 19;
    DWORD xHotspot = 1;
    DWORD yHotspot = 2;
    COLORREF colour = RGB(250, 20, 140);
    // Drawn half over what lies under it, each byte the mean rounded down:
    // a blend of the system's own that no drawing over black and white
    // foretells, as a system whose rounding differs from the library's.
    bool translucent = false;
};

// The picture a host reads through GetIconInfo. Without one, the host sees
// the arrow the library draws (PointerPattern) on a transparent square of the
// system's pointer size.
struct PointerPicture {
    int width = 0, height = 0;
    bool monochrome = false;
    std::vector<DWORD> argb;    // colour: width * height pixels 0xAARRGGBB, lines from the top
    std::vector<BYTE> andMask;  // monochrome: 1 bit a pixel, lines of ((width + 15) / 16) * 2 bytes
    std::vector<BYTE> xorMask;
};

// The colour of a pixel of the pattern over one of the screen.
COLORREF PointerOver(const PointerPattern &shape, COLORREF under);

struct IconDraw {
    HDC dc;
    int x, y;
    HICON icon;
    UINT flags;
};

struct SystemParameterCall {
    UINT action;
    UINT uiParam;
    UINT_PTR pvParam; // the pointer itself, or the value passed in it
    UINT winIni;
};

class Pointer {
public:
    POINT position = {100, 100}; // desktop coordinates
    bool positionReadable = true; // GetCursorPos succeeds
    bool shown = true;            // CURSORINFO flags non-zero
    bool infoReadable = true;     // GetCursorInfo succeeds
    bool iconReadable = true;     // GetIconInfo succeeds
    PointerPattern shape;
    std::optional<PointerPicture> picture;
    int systemWidth = 32; // SM_CXCURSOR
    int systemHeight = 32;
    // The pointer's own bitmaps, the size DrawIconEx draws it at; 0: the
    // system size. Enlarged and high-DPI pointers are larger than that.
    int iconWidth = 0;
    int iconHeight = 0;
    bool monochromeIcon = false; // a mask of twice the height and no colour bitmap
    // A real cursor GetCursorInfo hands out in place of the simulated one,
    // which the system's own GetIconInfo and DrawIconEx then read and draw.
    HCURSOR cursor = NULL;
    int iconReads = 0; // the library's GetIconInfo calls on the simulated cursor
    BOOL cursorShadow = TRUE; // SPI_GETCURSORSHADOW answer
    bool cursorShadowReadable = true; // SPI_GETCURSORSHADOW succeeds

    std::vector<POINT> moves; // SetCursorPos calls
    std::vector<SystemParameterCall> parameterCalls;
    std::vector<IconDraw> draws;
    int systemDraws = 0; // the library's DrawIconEx calls on a real cursor
    std::vector<POINT> monitorQueries;

    // The simulated cursor's handle: one for each shape, as the system has.
    HCURSOR Handle() const;
    // Moves the pointer as the user would; the driver learns of it.
    void MoveTo(LONG x, LONG y);
    void Clear();
};

// ---------------------------------------------------------------- windows

struct SimWindow {
    HWND handle = NULL; // assigned by Windows::Add
    DWORD thread = 0;
    LONG style = WS_VISIBLE | WS_POPUP;
    LONG exStyle = WS_EX_LAYERED;
    RECT rect = {0, 0, 0, 0}; // desktop coordinates
    // False for a window that died after it was enumerated: GetWindowRect
    // fails and writes nothing.
    bool rectReadable = true;
    // What a layered window shows: the driver's image has it composed over
    // the screen, while copies from the screen without CAPTUREBLT leave it out.
    std::optional<COLORREF> content;
};

class Windows {
public:
    // Simulated windows, in enumeration order; threads without any are
    // enumerated by the real system.
    std::vector<SimWindow> windows;
    HWND Add(DWORD thread, RECT rect, LONG style = WS_VISIBLE | WS_POPUP, LONG exStyle = WS_EX_LAYERED);
    SimWindow *Find(HWND handle);
    void Remove(HWND handle);
    // Called between enumeration and capture, to model windows that close.
    std::function<void()> afterEnumeration;
    void Clear();
};

// ------------------------------------------------------------------ clock

class Clock;
struct ClockAccess {
    static bool NextScheduled(const Clock &clock, DWORD &at);
};

struct Wait {
    HANDLE handle;
    DWORD timeout;
    DWORD result;
};

class Clock {
public:
    // Simulated: timeGetTime, Sleep and the waits on the driver's events use
    // simulated time that only pauses advance. Real: they pass through.
    bool simulated = true;
    DWORD now = 1000; // milliseconds, as timeGetTime reads it
    std::vector<DWORD> sleeps;
    std::vector<Wait> waits;
    int timeReads = 0;
    // A wait with an infinite time-out, or a run of pauses past this many
    // simulated milliseconds without anything scheduled, aborts the test
    // instead of hanging it.
    DWORD hangLimit = 600000;

    // Runs action once simulated time reaches at.
    void At(DWORD at, std::function<void()> action);
    void Advance(DWORD milliseconds);
    void Clear();

private:
    std::multimap<DWORD, std::function<void()>> scheduled_;
    friend struct ClockAccess;
};

// ----------------------------------------------------------------- screen

// A recorded BitBlt whose source is the simulated screen.
struct ScreenCopy {
    HDC destination;
    int x, y, width, height;
    int sourceX, sourceY; // desktop coordinates
    DWORD rop;
    BOOL result;
};

// Pixel layouts GetDIBits reports for the display.
enum class ScreenFormat { Rgb555, Rgb565, Rgb16Plain, Rgb16OtherMasks, Rgb24, Rgb32 };

class Screen {
public:
    // The desktop rectangle the simulated screen image covers.
    RECT bounds = {0, 0, 1024, 768};
    ScreenFormat format = ScreenFormat::Rgb32;
    std::vector<ScreenCopy> copies;
    // Decides whether a copy from the screen fails; unset: none fails.
    std::function<bool(const ScreenCopy &)> failCopy;

    // (Re)makes the screen image, filled with a pattern that differs in
    // every pixel so that misplaced copies show.
    void Resize(RECT desktopBounds);
    COLORREF Pixel(LONG x, LONG y) const; // desktop coordinates
    void Fill(const RECT &desktopRect, COLORREF colour);
    // Fills with the coordinate pattern.
    void Pattern(const RECT &desktopRect, unsigned seed);
    static COLORREF PatternColour(LONG x, LONG y, unsigned seed);
    // Paints and tells the driver, as a display driver sees drawing.
    void Draw(const RECT &desktopRect, COLORREF colour);

    // The image shown on the system's display too, whose device context then
    // stands for the screen: copies read a real screen's pixels (the
    // benchmarks' real-screen figures). Set before Resize; Clear unsets it.
    bool onDisplay = false;

    HDC Dc() const { return display_ ? display_ : dc_; }
    BYTE *Bits() const { return bits_; } // 32-bit pixels, lines from the top
    void Clear();

    // GetDC(NULL) hands the screen's device context to the calling thread,
    // and as Windows does, ReleaseDC on another thread refuses it (returns 0)
    // and it stays taken. Used by the hooks.
    void Taken(DWORD thread) { takers_.insert(thread); }
    bool Release(DWORD thread);
    // Threads that hold the screen's device context, once per GetDC.
    const std::multiset<DWORD> &Takers() const { return takers_; }
    int refusedReleases = 0; // ReleaseDC calls refused for the wrong thread
    // CreateDCA("DISPLAY", NULL) makes a context of the whole desktop that
    // any thread may use and delete: copies from it read the screen image.
    // Used by the hooks.
    void DisplayDcMade(HDC dc) { displayDcs_.insert(dc); }
    void DisplayDcDeleted(HDC dc) { displayDcs_.erase(dc); }
    bool ReadsScreen(HDC dc) const { return dc != NULL && (dc == dc_ || displayDcs_.count(dc) != 0); }
    // The desktop's contexts from CreateDCA the library holds.
    int DisplayDcs() const { return static_cast<int>(displayDcs_.size()); }

private:
    std::multiset<DWORD> takers_;
    std::set<HDC> displayDcs_;
    HDC dc_ = NULL;
    HBITMAP bitmap_ = NULL;
    HGDIOBJ previous_ = NULL;
    BYTE *bits_ = NULL;
    HDC display_ = NULL;
    void Show(const RECT &area) const; // on the display, when onDisplay
};

// ----------------------------------------------------------------- driver

struct EscapeRecord {
    HDC dc;
    int code;
    std::vector<BYTE> input;
    int outputSize;
    int result;
};

// One CreateDCA call, whichever device it names.
struct DcRequest {
    std::string device; // "" for NULL
    HDC dc;             // NULL when it failed
};

// What the driver answers to ESC_SURFACE_OPEN; unset words follow from the
// requested size the way the real driver does.
struct SurfaceReply {
    bool directSurface = false;
    bool waitDirtyEvent = false;
    bool waitMovieEvent = false;
    std::optional<UINT32> width, height, pitch;
    LONG originX = 0, originY = 0;
    // The origin is where the capture device sits on the desktop, as a
    // virtual display's driver reports it; originX and originY are then unused.
    bool originFromDevice = false;
    std::optional<UINT32> blockColumns, blockRows, mapPitch;
    bool nullBlockMap = false;
    bool nullSurfaceBits = false;
};

struct MovieFrameAnswer {
    int result = 1; // the escape's result
    UINT32 status = 1;
    UINT32 frameInfo[6] = {};
    UINT32 frameOffset = 0;
};

class Driver {
public:
    SurfaceReply reply;
    // Forced results per escape code; absent codes behave as the driver does.
    std::map<int, int> results;
    // Runs before each ESC_POLL_DIRTY and ESC_SURFACE_OPEN is answered, or
    // refused: a frame source (the scripted scene, the real desktop) brings
    // the screen up to date there.
    std::function<void()> beforePoll;
    // Runs before each ESC_MOVIE_FRAME is answered, or refused: a frame
    // source delivers its movie frames there.
    std::function<void()> beforeMovieFrame;
    bool pingAnswers = true;
    bool createDcFails = false;
    std::vector<EscapeRecord> log;
    // Escapes the library sent to a device context that is not the driver's
    // (NULL, deleted, or another device's); they never reach the driver.
    int escapesElsewhere = 0;
    // Every CreateDCA call of the library, on this driver's device or not.
    std::vector<DcRequest> dcRequests;

    // Movie mode: the result for the nth ESC_MOVIE_BEGIN name (1-based);
    // absent: 1 (accepted). The accepted file is created with movieFileSize bytes;
    // in whole pages (as the default is) the library's view of it ends on a
    // page boundary with nothing mapped behind, so a read past the file faults.
    std::map<int, int> movieNameResults;
    DWORD movieFileSize = 4096;
    std::deque<MovieFrameAnswer> movieFrames; // answers of ESC_MOVIE_FRAME; empty: status 0

    // State the test can read.
    bool Open() const { return open_; }
    int OpenSurfaces() const { return open_ ? 1 : 0; }
    int DriverDcs() const { return static_cast<int>(dcs_.size()); }
    UINT32 cursorFlag = 0;
    std::vector<RECT> dirtyRects;
    HANDLE dirtyEvent = NULL, movieEvent = NULL; // as received in the handshake
    std::string moviePath;                         // the accepted movie file
    bool movieOn = false;
    UINT32 requestWidth = 0, requestHeight = 0, mirrorMode = 0, pixelFormat = 0;

    // The surface as the driver answered it.
    UINT32 Width() const { return width_; }
    UINT32 Height() const { return height_; }
    UINT32 Pitch() const { return pitch_; }
    UINT32 BlockColumns() const { return columns_; }
    UINT32 BlockRows() const { return rows_; }
    UINT32 MapPitch() const { return mapPitch_; }
    BYTE *Image() const { return image_; }
    BYTE *BlockMap() const { return map_; }

    // Changes the driver sees: blocks under an image rectangle are marked
    // and reported by the next poll; the event is signalled when asked for.
    void MarkChanged(const RECT &imageRect);
    void MarkBlock(UINT32 column, UINT32 row);
    void PointerChanged();
    // In direct mode the driver's image takes the screen's pixels under the
    // rectangle (desktop coordinates) as it marks them.
    void ScreenDrawn(const RECT &desktopRect);
    bool BlockSet(UINT32 column, UINT32 row) const;
    // Counts of escapes by code.
    int Count(int code) const;
    // Writes bytes into the accepted movie file at offset and queues a frame
    // naming them (frameInfo[0] = their count); signals the movie event when
    // the surface asked for it.
    void DeliverMovieFrame(const std::vector<BYTE> &bytes, UINT32 status = 1, UINT32 offset = 0);

    // Used by the hooks.
    HDC NewDc(HDC real);
    bool IsDriverDc(HDC dc) const;
    void ForgetDc(HDC dc);
    int Escape(HDC dc, int code, int inputSize, const char *input, int outputSize, char *output);
    void Clear();

private:
    int HandleOpen(const char *input, char *output);
    void CloseSurface();
    void Signal();
    void ComposeLayeredWindows(const RECT &imageRect);

    std::vector<HDC> dcs_;
    bool open_ = false;
    UINT32 width_ = 0, height_ = 0, pitch_ = 0, columns_ = 0, rows_ = 0, mapPitch_ = 0;
    LONG originX_ = 0, originY_ = 0;
    bool direct_ = false, waitDirty_ = false, waitMovie_ = false;
    BYTE *image_ = NULL, *map_ = NULL;
    std::vector<BYTE> pending_; // marks since the last poll
    bool pendingAny_ = false, pointerPending_ = false;
    int movieNameIndex_ = 0;
};

// ------------------------------------------------------------- the system

struct Version {
    DWORD major = 6; // what VerifyVersionInfoA compares against
    int checks = 0;
};

struct Modules {
    bool dwmPresent = true;
    bool dwmHasEntry = true;
    HRESULT dwmResult = S_OK;
    std::vector<UINT> compositionCalls;
    bool d3d9Present = true;
    bool d3d9HasEntry = true;
    HRESULT d3d9Result = S_OK;
    UINT d3d9SdkVersion = 0; // as last passed
    int d3d9Releases = 0;
    std::vector<std::string> loads; // LoadLibraryA names, as passed
};

// The processor as IsProcessorFeaturePresent reports it: the real one's
// answers, less the features a test withholds (PF_XMMI64_INSTRUCTIONS_AVAILABLE
// for a processor without SSE2).
struct Processor {
    std::set<DWORD> withheld;
    std::vector<DWORD> queries;
};

class System {
public:
    Objects objects;
    Displays displays;
    Pointer pointer;
    Windows windows;
    Clock clock;
    Screen screen;
    Driver driver;
    Version version;
    Modules modules;
    Processor processor;

    // Rebinds Vorlix.dll's imports to the simulator. Aborts with a message
    // naming the import when one the simulator must take over is missing.
    void Attach(HMODULE vorlix);
    // Rebinds a host module's own calls (the host program, with the host
    // library linked in) of display devices and settings, the screen's
    // size, the pointer and the clock to the same simulated system. The
    // module need not import all of them. Any number of modules.
    void AttachHost(HMODULE host);
    bool Attached() const { return attached_; }
    // Back to an empty system: no devices, default pointer, clock at 1000.
    void Reset();

private:
    bool attached_ = false;
};

System &Sim();

// The import-table entry through which module calls dll!function, or NULL
// when it does not import it; for measuring or wrapping single calls.
void **ImportSlot(HMODULE module, const char *dll, const char *function);

// Loads Vorlix.dll from the program's folder (or path) and attaches the
// simulator to it; aborts on failure.
HMODULE LoadVorlix(const char *path = "Vorlix.dll");

} // namespace vsim
