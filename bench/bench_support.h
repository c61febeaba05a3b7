// What every benchmark program shares: a clock, samples with their median
// and spread, the table of figures against references measured in the same
// run, the processor's features, and a simulated desktop to drive the DLL.
//
// Absolute times on shared machines and under Wine are noisy; each figure is
// measured interleaved with its reference, and the ratio of the two medians
// is what the goals are about. Benchmarks print; they never fail.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "text_format.h"
#include "vorlix.h"
#include "vorlix_sim.h"

namespace bench {

// ------------------------------------------------------------------ clock

double Seconds(); // a monotonic clock, QueryPerformanceCounter
LONGLONG Ticks();
double TicksToSeconds(LONGLONG ticks);

// ---------------------------------------------------------------- samples

struct Samples {
    std::vector<double> seconds; // one per repetition, per operation

    double Median() const { return Quantile(0.5); }
    double Quantile(double q) const;
    double Min() const;
    double Max() const;
    size_t Count() const { return seconds.size(); }
};

// How a figure is repeated: warm-up runs that are not kept, then samples,
// each the mean of `batch` operations (batches make short operations
// measurable on a coarse clock).
struct Plan {
    int warmup = 3;
    int samples = 31;
    int batch = 1;
    // Figure and reference alternate in runs of this many operations; in
    // runs longer than one the first is not kept, since it pays for the
    // caches the other operation left behind: the figures are then both
    // taken in their own steady state.
    int run = 1;
};

// One timed operation; `prepare` runs before each operation, untimed. An
// operation that times itself (between calls the DLL makes) gives `timed`
// instead of `run`, which returns its seconds.
struct Operation {
    Operation(std::function<void()> prepare, std::function<void()> run)
        : prepare(std::move(prepare)), run(std::move(run))
    {
    }
    static Operation Timed(std::function<void()> prepare, std::function<double()> timed)
    {
        Operation operation(std::move(prepare), nullptr);
        operation.timed = std::move(timed);
        return operation;
    }
    std::function<void()> prepare;
    std::function<void()> run;
    std::function<double()> timed;
};

// Figure and reference alternate (sample by sample, or in runs), so drift
// of the machine hits both alike. Samples are seconds of one operation.
void MeasurePair(const Plan &plan, const Operation &figure, const Operation &reference, Samples &figureSamples,
                 Samples &referenceSamples);
// The same for a figure and two references, taken in turn in a rotating order.
void MeasureTriple(const Plan &plan, const Operation &figure, const Operation &reference,
                   const Operation &secondReference, Samples &figureSamples, Samples &referenceSamples,
                   Samples &secondSamples);
// Any number of operations, taken in turn in a rotating order.
void MeasureEach(const Plan &plan, const std::vector<const Operation *> &operations,
                 const std::vector<Samples *> &samples);
// The same for a list of operations: their samples, in the list's order.
std::vector<Samples> MeasureEach(const Plan &plan, const std::vector<Operation> &operations);

// ------------------------------------------------------------------ table

// A goal on the ratio of the figure's median time to the reference's.
enum class GoalKind {
    None,
    AtMost,       // time ratio <= bound
    ThroughputAtLeast, // reference time / figure time >= bound
    ExtraAtMost,  // figure time - reference time <= bound seconds
};

struct Goal {
    GoalKind kind = GoalKind::None;
    double bound = 0;
    static Goal AtMost(double bound) { return {GoalKind::AtMost, bound}; }
    static Goal ThroughputAtLeast(double bound) { return {GoalKind::ThroughputAtLeast, bound}; }
    static Goal ExtraAtMost(double seconds) { return {GoalKind::ExtraAtMost, seconds}; }
};

struct Row {
    std::string figure;
    Samples samples;
    std::string reference;
    Samples referenceSamples;
    Goal goal; // on the ratio to the first reference
    std::string note; // extra facts: throughput, time per block, calls
    // A second reference, printed with its own ratio (no goal on it).
    std::string secondReference;
    Samples secondSamples;
    // The goal's short name in tools/bench.sh's summary; the figure's text
    // when empty.
    std::string goalName;
};

class Table {
public:
    // screen: which screen the figures read ("simulated", "real"), or "-".
    explicit Table(std::string title, std::string screen = "-") : title_(std::move(title)), screen_(std::move(screen)) {}
    void Add(Row row) { rows_.push_back(std::move(row)); }
    // Prints the rows and a line per goal; returns the number of goals not met.
    int Print() const;

private:
    std::string title_;
    std::string screen_;
    std::vector<Row> rows_;
};

// The line tools/bench.sh collects for its summary of goals: an HTML
// comment, so the Markdown shows nothing of it.
void PrintGoalLine(const std::string &name, const std::string &screen, const std::string &figure,
                   const std::string &reference, double ratio, const std::string &goal, bool met);

std::string Duration(double seconds); // "12.34 us"
std::string Rate(double bytes, double seconds); // "5.21 GB/s"
using apps::Format;

// ------------------------------------------------------------- processor

struct CpuFeatures {
    std::string brand;
    bool sse2 = false, ssse3 = false, sse41 = false, avx2 = false;
};
CpuFeatures DetectCpu();
// The header every program prints: its name, the processor, the byte
// exchange path the library takes on it, and how figures are measured.
void PrintHeader(const char *program);
// The closing line: how many goals this program met.
int Finish(int goalsMissed, int goals);

// ------------------------------------------------------------- desktop

// The DLL's import of dll!function, as the simulator left it (the
// simulator's replacement where it took the import over).
void **ImportSlot(HMODULE module, const char *dll, const char *function);
// Puts replacement into the slot and gives back what was there.
void *Rebind(void **slot, void *replacement);

struct DesktopOptions {
    LONG width = 1920;
    LONG height = 1080;
    bool shadow = true;       // the driver's image is not directly readable
    bool waitEvent = false;   // the driver signals its dirty event
    bool realClock = false;   // Sleep, waits and timeGetTime pass to the system
    BOOL cursor = TRUE;       // the pointer in the image
    DWORD layeredThread = 0xFFFFFFFF;
    // The pointer is the system's arrow cursor, at the simulated pointer's
    // place: the system's GetIconInfo reads it and its DrawIconEx draws it,
    // not the simulator, which sets its pattern pixel by pixel.
    bool systemPointer = true;
    // The DLL's DIB sections made by the system as it makes them, not laid
    // over the simulator's guarded sections (a file mapping each, which
    // faults on a stray byte but is memory of another kind).
    bool systemDibSections = true;
    // The screen's pixels on the system's display (Wine's, under Xvfb),
    // read through its device context: the driver stays simulated. The
    // DLL's GetDC(NULL) and ReleaseDC then take and release the system's
    // screen context too, so that its figures pay what that pair costs.
    bool realScreen = false;
    // Runs after the desktop is set up, before the surface opens.
    std::function<void()> beforeOpen;
};

// "simulated" or "real", for tables and goal lines.
const char *ScreenName(bool realScreen);
// Whether a real screen can be read: an X display for Wine to show on.
// Says why not on standard output when not.
bool RealScreenAvailable();
// The screens a figure is measured on: the simulated one, and the real one
// where there is one.
std::vector<bool> Screens();

// A simulated desktop with the DLL's surface enabled on it.
class Desktop {
public:
    explicit Desktop(const DesktopOptions &options);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    VorlixHandle handle() const { return handle_; }
    const SurfaceInfo &surface() const { return surface_; }
    vsim::System &sim() const { return vsim::Sim(); }
    HMODULE module() const { return module_; }
    HDC driverDc() const { return driverDc_; }
    // One bare ESC_POLL_DIRTY into the simulated driver, through the same
    // import the DLL calls.
    int BarePoll(void *reply);
    // Polls once with time-out 0; the result of VorlixGetDirtyInfo.
    HRESULT Poll(DirtyInfo &info);
    // Drops what the simulator recorded (escapes, copies, pointer draws), so
    // long runs keep its logs small.
    void ForgetRecords();
    // Compares the surface's image with the screen (read afresh through its
    // device context) in every block the driver's map marks, or every block
    // within `only` where given, except those near the pointer where the
    // image shows it drawn; a note's text: how many blocks were checked, and
    // how many differ when any does.
    std::string CheckAgainstScreen(const RECT *only = NULL) const;

private:
    HMODULE module_ = NULL;
    VorlixHandle handle_ = NULL;
    SurfaceInfo surface_ = {};
    HDC driverDc_ = NULL;
    int(WINAPI *escape_)(HDC, int, int, LPCSTR, int, LPSTR) = nullptr;
    void *dibSlot_ = nullptr;     // the simulator's CreateDIBSection while the system's stands in
    bool cursor_ = true;          // the image shows the pointer
    void *getDcSlot_ = nullptr;   // the simulator's GetDC and ReleaseDC while the real screen's
    void *releaseDcSlot_ = nullptr; // pair is taken beside them
};

// Times at which the DLL made the calls that bracket its internal steps:
// the walk of the block map runs between the poll's escape and the first
// copy from the screen; the overlay merges each band between its copy's
// return and the next copy, the last one after the last copy.
struct CallTimes {
    LONGLONG escapeReturned = 0;
    LONGLONG firstBitBlt = 0;
    LONGLONG lastBitBltReturned = 0;
    LONGLONG betweenBitBlts = 0; // from each copy's return to the next copy, summed
};

// Puts timing wrappers around the DLL's imports (around the simulator's
// replacements) while it lives.
class CallProbe {
public:
    explicit CallProbe(HMODULE dll);
    ~CallProbe();
    CallProbe(const CallProbe &) = delete;
    CallProbe &operator=(const CallProbe &) = delete;
    static CallTimes times;
    static void Reset() { times = CallTimes(); }

private:
    std::vector<std::pair<void **, void *>> slots_;
};

// A top-down DIB section of bitCount bits a pixel, selected into a memory
// device context of its own, compatible with compatibleWith (the screen's
// memory context where NULL), its pixels the system's own or the start of
// section; its pixels.
BYTE *MakeTopDownDib(LONG width, LONG height, WORD bitCount, HDC &dc, HBITMAP &bitmap, HGDIOBJ &previous,
                     HDC compatibleWith = NULL, HANDLE section = NULL);

// The same, 32 bits a pixel, released with it.
struct Dib32 {
    HDC dc = NULL;
    HBITMAP bitmap = NULL;
    HGDIOBJ previous = NULL;
    BYTE *bits = NULL;
    Dib32(LONG width, LONG height, HDC compatibleWith = NULL, HANDLE section = NULL);
    ~Dib32();
    Dib32(const Dib32 &) = delete;
    Dib32 &operator=(const Dib32 &) = delete;
};

// What a GDI grabber does every frame, in three ways. The plain one copies
// the whole screen into a 24-bit DIB section and exchanges the bytes in
// place; the strong one copies it into a 32-bit DIB section, which GDI does
// at memory speed, and converts that into a 24-bit red-green-blue image with
// the SIMD kernel this processor runs best; the banded one does the same in
// bands of a few lines through a small 32-bit DIB section, which stays in
// the caches. All end with the same image.
class FrameGrabber {
public:
    enum Kind { PLAIN, STRONG };
    // bandLines: 0 copies the whole screen in one call; more (STRONG only)
    // copies it in bands of that many lines.
    FrameGrabber(LONG width, LONG height, Kind kind = PLAIN, LONG bandLines = 0);
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber &) = delete;
    FrameGrabber &operator=(const FrameGrabber &) = delete;
    void Grab();
    const BYTE *image() const { return image_; } // 24-bit, red-green-blue
    UINT32 pitch() const { return pitch_; }
    LONG bandLines() const { return bandLines_; }
    static const char *Name(Kind kind);
    std::string Describe() const; // Name, with the band height where banded
    // Ticks spent inside the grab's BitBlts since the last reset, timed as
    // CallProbe times the DLL's.
    LONGLONG copyTicks = 0;

private:
    // Lines from top on, into the DIB section's first lines.
    void Copy(HDC screen, LONG top, LONG lines);
    LONG width_, height_;
    Kind kind_;
    LONG bandLines_;
    UINT32 pitch_; // of the 24-bit image
    HDC dc_ = NULL;
    HBITMAP bitmap_ = NULL;
    HGDIOBJ previous_ = NULL;
    BYTE *bits_ = NULL;     // the DIB section's pixels
    BYTE *converted_ = NULL; // the strong grabber's 24-bit image
    BYTE *image_ = NULL;
};

// The band grab of the fastest band height for a width x height screen,
// of 8, 16, 32 and 64 lines, measured in turn with the one-call grab and the
// plain grab; their figures go into table as rows against the one-call grab.
std::unique_ptr<FrameGrabber> StrongestGrab(LONG width, LONG height, Table &table);

// Makes the faster of a row's two grabs its first reference, the one its
// goal is on: the band height was chosen in an earlier run of turns, and on
// a shared machine the one-call grab can be the faster in the row's own.
void StrongestFirst(Row &row);

// The working set of this process, in bytes.
double WorkingSetBytes();

// Leaves the processor's caches cold: writes and reads a buffer twice the
// size of the largest cache the system reports (at least 64 MB).
void ColdCaches();
size_t LastLevelCacheBytes();

// Plain SIMD passes over the same bytes as a figure, the references of the
// byte exchange and the comparisons: the widest registers this processor
// has, no work beyond one operation a register.
bool SimdEqual(const BYTE *a, const BYTE *b, size_t bytes);
void SimdInvertInPlace(BYTE *bytes, size_t count); // a load, an xor and a store a register
// Reads 4 * pixels bytes and writes 3 * pixels: four registers in, three out.
void SimdNarrow(BYTE *target, const BYTE *source, size_t pixels);
const char *SimdWidthName();

const int ESC_POLL_DIRTY = 0x10003;

} // namespace bench
