#include "bench_support.h"

#include <cpuid.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <psapi.h>

#include "byte_order.h"

namespace bench {

// ------------------------------------------------------------------ clock

namespace {

double TickSeconds()
{
    static double seconds = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1.0 / static_cast<double>(frequency.QuadPart);
    }();
    return seconds;
}

} // namespace

LONGLONG Ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double TicksToSeconds(LONGLONG ticks)
{
    return static_cast<double>(ticks) * TickSeconds();
}

double Seconds()
{
    return TicksToSeconds(Ticks());
}

// ---------------------------------------------------------------- samples

double Samples::Quantile(double q) const
{
    if (seconds.empty())
        return 0;
    std::vector<double> sorted(seconds);
    std::sort(sorted.begin(), sorted.end());
    double at = q * static_cast<double>(sorted.size() - 1);
    size_t below = static_cast<size_t>(at);
    if (below + 1 >= sorted.size())
        return sorted.back();
    double part = at - static_cast<double>(below);
    return sorted[below] * (1 - part) + sorted[below + 1] * part;
}

double Samples::Min() const
{
    return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
}

double Samples::Max() const
{
    return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
}

namespace {

// The seconds of one operation, the mean over a batch.
double RunBatch(const Operation &operation, int batch)
{
    if (operation.timed) {
        double total = 0;
        for (int i = 0; i < batch; ++i) {
            if (operation.prepare)
                operation.prepare();
            total += operation.timed();
        }
        return total / batch;
    }
    if (operation.prepare) {
        // Preparation stays out of the time: each operation is timed alone.
        LONGLONG total = 0;
        for (int i = 0; i < batch; ++i) {
            operation.prepare();
            LONGLONG start = Ticks();
            operation.run();
            total += Ticks() - start;
        }
        return TicksToSeconds(total) / batch;
    }
    LONGLONG start = Ticks();
    for (int i = 0; i < batch; ++i)
        operation.run();
    return TicksToSeconds(Ticks() - start) / batch;
}

} // namespace

void MeasureEach(const Plan &plan, const std::vector<const Operation *> &operations,
                 const std::vector<Samples *> &samples)
{
    for (int i = 0; i < plan.warmup; ++i)
        for (const Operation *operation : operations)
            RunBatch(*operation, plan.batch);
    auto runOf = [&](size_t which) {
        for (int k = 0; k < plan.run; ++k) {
            double time = RunBatch(*operations[which], plan.batch);
            if ((k > 0 || plan.run == 1) && samples[which]->Count() < static_cast<size_t>(plan.samples))
                samples[which]->seconds.push_back(time);
        }
    };
    auto done = [&] {
        for (Samples *s : samples)
            if (s->Count() < static_cast<size_t>(plan.samples))
                return false;
        return true;
    };
    // The order rotates too, so none always runs on another's caches.
    for (size_t first = 0; !done(); first = (first + 1) % operations.size())
        for (size_t k = 0; k < operations.size(); ++k)
            runOf((first + k) % operations.size());
}

std::vector<Samples> MeasureEach(const Plan &plan, const std::vector<Operation> &operations)
{
    std::vector<Samples> samples(operations.size());
    std::vector<const Operation *> each;
    std::vector<Samples *> into;
    for (size_t i = 0; i < operations.size(); ++i) {
        each.push_back(&operations[i]);
        into.push_back(&samples[i]);
    }
    MeasureEach(plan, each, into);
    return samples;
}

void MeasurePair(const Plan &plan, const Operation &figure, const Operation &reference, Samples &figureSamples,
                 Samples &referenceSamples)
{
    MeasureEach(plan, {&figure, &reference}, {&figureSamples, &referenceSamples});
}

void MeasureTriple(const Plan &plan, const Operation &figure, const Operation &reference,
                   const Operation &secondReference, Samples &figureSamples, Samples &referenceSamples,
                   Samples &secondSamples)
{
    MeasureEach(plan, {&figure, &reference, &secondReference}, {&figureSamples, &referenceSamples, &secondSamples});
}

// ------------------------------------------------------------------ table

std::string Duration(double seconds)
{
    double magnitude = seconds < 0 ? -seconds : seconds;
    if (magnitude >= 1)
        return Format("%.4g s", seconds);
    if (magnitude >= 1e-3)
        return Format("%.4g ms", seconds * 1e3);
    if (magnitude >= 1e-6)
        return Format("%.4g us", seconds * 1e6);
    return Format("%.4g ns", seconds * 1e9);
}

std::string Rate(double bytes, double seconds)
{
    return seconds > 0 ? Format("%.2f GB/s", bytes / seconds / 1e9) : "-";
}

namespace {

std::string GoalText(const Goal &goal)
{
    switch (goal.kind) {
    case GoalKind::AtMost:
        return Format("ratio <= %.3g", goal.bound);
    case GoalKind::ThroughputAtLeast:
        return Format("throughput >= %.2g of it (ratio <= %.3g)", goal.bound, 1 / goal.bound);
    case GoalKind::ExtraAtMost:
        return Format("adds <= %s to it", Duration(goal.bound).c_str());
    default:
        return "-";
    }
}

bool GoalMet(const Goal &goal, double figure, double reference)
{
    const double ratio = reference > 0 ? figure / reference : 0;
    switch (goal.kind) {
    case GoalKind::AtMost:
        return ratio <= goal.bound;
    case GoalKind::ThroughputAtLeast:
        return ratio <= 1 / goal.bound;
    case GoalKind::ExtraAtMost:
        return figure - reference <= goal.bound;
    default:
        return true;
    }
}

std::string MedianAndRatio(const Samples &figure, const Samples &reference)
{
    const double median = reference.Median();
    if (median <= 0)
        return "- | -";
    return Format("%s | %.3f", Duration(median).c_str(), figure.Median() / median);
}

} // namespace

void PrintGoalLine(const std::string &name, const std::string &screen, const std::string &figure,
                   const std::string &reference, double ratio, const std::string &goal, bool met)
{
    printf("<!-- goal | %s | %s | %s | %s | %.3f | %s | %s -->\n", name.c_str(), screen.c_str(), figure.c_str(),
           reference.c_str(), ratio, goal.c_str(), met ? "yes" : "no");
}

int Table::Print() const
{
    bool second = false;
    for (const Row &row : rows_)
        second = second || !row.secondReference.empty();
    printf("\n### %s\n\n", title_.c_str());
    printf("| figure | median | spread: p25..p75 (min..max) | reps | reference | reference median | ratio |%s goal | "
           "met |\n",
           second ? " second reference | its median | ratio to it |" : "");
    printf("|---|---|---|---|---|---|---|%s---|---|\n", second ? "---|---|---|" : "");
    int missed = 0;
    std::vector<std::string> notes;
    for (const Row &row : rows_) {
        const Samples &s = row.samples;
        bool met = GoalMet(row.goal, s.Median(), row.referenceSamples.Median());
        missed += row.goal.kind != GoalKind::None && !met;
        std::string goalMet = row.goal.kind == GoalKind::None ? "-" : met ? "yes" : "**no**";
        std::string secondColumns;
        if (second)
            secondColumns = row.secondReference.empty()
                                ? " - | - | - |"
                                : Format(" %s | %s |", row.secondReference.c_str(),
                                         MedianAndRatio(s, row.secondSamples).c_str());
        printf("| %s | %s | %s..%s (%s..%s) | %zu | %s | %s |%s %s | %s |\n", row.figure.c_str(),
               Duration(s.Median()).c_str(), Duration(s.Quantile(0.25)).c_str(), Duration(s.Quantile(0.75)).c_str(),
               Duration(s.Min()).c_str(), Duration(s.Max()).c_str(), s.Count(), row.reference.c_str(),
               MedianAndRatio(s, row.referenceSamples).c_str(), secondColumns.c_str(), GoalText(row.goal).c_str(),
               goalMet.c_str());
        if (!row.note.empty())
            notes.push_back(row.figure + ": " + row.note);
    }
    for (const Row &row : rows_) {
        const double reference = row.referenceSamples.Median();
        if (row.goal.kind != GoalKind::None)
            PrintGoalLine(row.goalName.empty() ? row.figure : row.goalName, screen_, Duration(row.samples.Median()),
                          Format("%s, %s", Duration(reference).c_str(), row.reference.c_str()),
                          reference > 0 ? row.samples.Median() / reference : 0, GoalText(row.goal),
                          GoalMet(row.goal, row.samples.Median(), reference));
    }
    if (!notes.empty()) {
        printf("\n");
        for (const std::string &note : notes)
            printf("- %s\n", note.c_str());
    }
    fflush(stdout);
    return missed;
}

// ------------------------------------------------------------- processor

namespace {

unsigned long long ReadXcr0()
{
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}

} // namespace

CpuFeatures DetectCpu()
{
    CpuFeatures cpu;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return cpu;
    cpu.sse2 = (edx & bit_SSE2) != 0;
    cpu.ssse3 = (ecx & bit_SSSE3) != 0;
    cpu.sse41 = (ecx & bit_SSE4_1) != 0;
    // AVX2 needs the processor's flag and the system saving the YMM registers.
    bool osYmm = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && (ReadXcr0() & 6) == 6;
    unsigned a7, b7, c7, d7;
    if (osYmm && __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7))
        cpu.avx2 = (b7 & bit_AVX2) != 0;
    unsigned brand[12] = {};
    if (__get_cpuid_max(0x80000000, NULL) >= 0x80000004) {
        for (unsigned i = 0; i < 3; ++i)
            __get_cpuid(0x80000002 + i, &brand[4 * i], &brand[4 * i + 1], &brand[4 * i + 2], &brand[4 * i + 3]);
        cpu.brand.assign(reinterpret_cast<const char *>(brand), strnlen(reinterpret_cast<const char *>(brand), 48));
        cpu.brand.erase(0, cpu.brand.find_first_not_of(' '));
    }
    return cpu;
}

void PrintHeader(const char *program)
{
    CpuFeatures cpu = DetectCpu();
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    typedef const char *(__cdecl * WineVersion)();
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    WineVersion wineVersion = ntdll ? reinterpret_cast<WineVersion>(reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_version"))) : NULL;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    printf("## %s\n\n", program);
    printf("- processor: %s, %lu logical processors\n", cpu.brand.empty() ? "(no brand string)" : cpu.brand.c_str(),
           system.dwNumberOfProcessors);
    printf("- cpuid: SSE2 %s, SSSE3 %s, SSE4.1 %s, AVX2 %s\n", cpu.sse2 ? "yes" : "no", cpu.ssse3 ? "yes" : "no",
           cpu.sse41 ? "yes" : "no", cpu.avx2 ? "yes" : "no");
    printf("- byte exchange the library chooses here: %s\n", ByteOrderPathName(FastestByteOrderPath()));
    printf("- system: %s; clock: QueryPerformanceCounter at %.3g MHz\n",
           wineVersion ? Format("Wine %s", wineVersion()).c_str() : "Windows", frequency.QuadPart / 1e6);
    printf("- each figure is the median of its samples after warm-up runs, measured interleaved with its\n"
           "  reference; ratio = figure median / reference median; spread shows the quartiles and extremes\n");
    fflush(stdout);
}

int Finish(int goalsMissed, int goals)
{
    printf("\ngoals: %d of %d met\n", goals - goalsMissed, goals);
    fflush(stdout);
    return 0;
}

// ------------------------------------------------------------- desktop

void **ImportSlot(HMODULE module, const char *dll, const char *function)
{
    void **slot = vsim::ImportSlot(module, dll, function);
    if (slot == NULL) {
        fprintf(stderr, "Vorlix.dll does not import %s!%s\n", dll, function);
        abort();
    }
    return slot;
}

void *Rebind(void **slot, void *replacement)
{
    DWORD old;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    void *previous = *slot;
    *slot = replacement;
    VirtualProtect(slot, sizeof(*slot), old, &old);
    return previous;
}

namespace {

// The system's DIB section, still counted by the simulator.
HBITMAP WINAPI SystemDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD offset)
{
    HBITMAP bitmap = CreateDIBSection(dc, info, usage, bits, section, offset);
    if (bitmap != NULL)
        vsim::Sim().objects.Created(vsim::ObjectKind::Bitmap, bitmap);
    return bitmap;
}

// On the real screen the DLL's GetDC(NULL) and ReleaseDC of it take and
// release the system's screen context beside the simulator's, which is the
// display's own: the copies read the display, the pair costs what it costs.
HDC(WINAPI *simulatedGetDC)(HWND);
int(WINAPI *simulatedReleaseDC)(HWND, HDC);
std::vector<HDC> systemScreenDcs; // taken for the DLL and not yet released, the latest last

HDC WINAPI RealScreenGetDC(HWND window)
{
    HDC dc = simulatedGetDC(window);
    if (window == NULL && dc != NULL)
        systemScreenDcs.push_back(GetDC(NULL));
    return dc;
}

int WINAPI RealScreenReleaseDC(HWND window, HDC dc)
{
    int released = simulatedReleaseDC(window, dc);
    if (released && dc == vsim::Sim().screen.Dc() && !systemScreenDcs.empty()) {
        ReleaseDC(NULL, systemScreenDcs.back());
        systemScreenDcs.pop_back();
    }
    return released;
}

} // namespace

const char *ScreenName(bool realScreen)
{
    return realScreen ? "real" : "simulated";
}

bool RealScreenAvailable()
{
    static const bool available = [] {
        // Wine shows its windows on the X display it was given.
        bool display = GetEnvironmentVariableA("DISPLAY", NULL, 0) > 0;
        if (!display)
            printf("\n(no X display: the real-screen figures are left out; tools/bench.sh runs them under Xvfb)\n");
        return display;
    }();
    return available;
}

std::vector<bool> Screens()
{
    std::vector<bool> screens = {false};
    if (RealScreenAvailable())
        screens.push_back(true);
    return screens;
}

Desktop::Desktop(const DesktopOptions &options)
{
    vsim::System &sim = vsim::Sim();
    module_ = GetModuleHandleA("Vorlix.dll");
    if (!sim.Attached())
        sim.Attach(module_);
    sim.Reset();
    sim.displays.AddPrimary(options.width, options.height);
    vsim::DisplayDevice &device = sim.displays.devices[sim.displays.AddMirrorDevice()];
    vsim::DisplayMode mode;
    mode.width = options.width;
    mode.height = options.height;
    mode.bitsPerPel = 32;
    device.modes.insert(device.modes.begin(), mode);
    sim.driver.reply.directSurface = !options.shadow;
    sim.driver.reply.waitDirtyEvent = options.waitEvent;
    sim.clock.simulated = !options.realClock;
    cursor_ = options.cursor != FALSE;
    sim.screen.onDisplay = options.realScreen;
    sim.screen.Resize(RECT{0, 0, options.width, options.height});
    // The pointer rests where the benchmarks draw nothing.
    sim.pointer.position = POINT{options.width - 100, options.height - 60};
    // The system's own arrow, whose bitmaps GetIconInfo reads and which
    // DrawIconEx draws: what a pointer costs on the system, its shape and
    // its drawing those of one cursor.
    if (options.systemPointer)
        sim.pointer.cursor = LoadCursorA(NULL, MAKEINTRESOURCEA(32512)); // IDC_ARROW

    if (options.systemDibSections)
        dibSlot_ = Rebind(ImportSlot(module_, "GDI32.dll", "CreateDIBSection"), reinterpret_cast<void *>(SystemDIBSection));
    if (options.beforeOpen)
        options.beforeOpen();
    handle_ = VorlixInitialize2(device.description.c_str(), options.layeredThread, 0);
    if (handle_ == NULL || VorlixEnableSurface(handle_, options.width, options.height, options.cursor) != S_OK ||
        VorlixGetSurfaceInfo(handle_, &surface_) != S_OK) {
        fprintf(stderr, "cannot enable a %ldx%ld surface on the simulated desktop\n", options.width, options.height);
        abort();
    }
    for (const vsim::EscapeRecord &record : sim.driver.log)
        if (record.code == 0x10001) // ESC_SURFACE_OPEN
            driverDc_ = record.dc;
    escape_ = reinterpret_cast<int(WINAPI *)(HDC, int, int, LPCSTR, int, LPSTR)>(
        *ImportSlot(module_, "GDI32.dll", "ExtEscape"));
    // Where the DLL takes the screen's context in each call.
    void **getDc = vsim::ImportSlot(module_, "USER32.dll", "GetDC");
    void **releaseDc = vsim::ImportSlot(module_, "USER32.dll", "ReleaseDC");
    if (options.realScreen && getDc != NULL && releaseDc != NULL) {
        getDcSlot_ = Rebind(getDc, reinterpret_cast<void *>(RealScreenGetDC));
        releaseDcSlot_ = Rebind(releaseDc, reinterpret_cast<void *>(RealScreenReleaseDC));
        simulatedGetDC = reinterpret_cast<HDC(WINAPI *)(HWND)>(getDcSlot_);
        simulatedReleaseDC = reinterpret_cast<int(WINAPI *)(HWND, HDC)>(releaseDcSlot_);
    }
    ForgetRecords();
}

Desktop::~Desktop()
{
    if (getDcSlot_ != NULL) {
        Rebind(ImportSlot(module_, "USER32.dll", "GetDC"), getDcSlot_);
        Rebind(ImportSlot(module_, "USER32.dll", "ReleaseDC"), releaseDcSlot_);
    }
    // The surface's bitmaps go before the simulator's CreateDIBSection returns.
    VorlixDisableSurface(handle_);
    if (dibSlot_ != NULL)
        Rebind(ImportSlot(module_, "GDI32.dll", "CreateDIBSection"), dibSlot_);
    VorlixUninitialize(handle_);
    vsim::Sim().Reset();
}

int Desktop::BarePoll(void *reply)
{
    return escape_(driverDc_, ESC_POLL_DIRTY, 0, NULL, 8, static_cast<LPSTR>(reply));
}

HRESULT Desktop::Poll(DirtyInfo &info)
{
    return VorlixGetDirtyInfo(handle_, &info, 0);
}

void Desktop::ForgetRecords()
{
    vsim::System &sim = vsim::Sim();
    sim.driver.log.clear();
    sim.screen.copies.clear();
    sim.pointer.draws.clear();
    sim.clock.sleeps.clear();
    sim.clock.waits.clear();
}

BYTE *MakeTopDownDib(LONG width, LONG height, WORD bitCount, HDC &dc, HBITMAP &bitmap, HGDIOBJ &previous,
                     HDC compatibleWith, HANDLE section)
{
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bitCount;
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(compatibleWith);
    void *pixels = NULL;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, section, 0);
    previous = SelectObject(dc, bitmap);
    return static_cast<BYTE *>(pixels);
}

Dib32::Dib32(LONG width, LONG height, HDC compatibleWith, HANDLE section)
{
    bits = MakeTopDownDib(width, height, 32, dc, bitmap, previous, compatibleWith, section);
}

Dib32::~Dib32()
{
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

namespace {

// Whether the 8 x 8 block (c, r) of the shadow image shows the screen's pixels.
bool BlockEqual(const SurfaceInfo &surface, const BYTE *screen, UINT32 c, UINT32 r)
{
    const UINT32 width = std::min<UINT32>(8, surface.surfaceWidth - 8 * c);
    const UINT32 height = std::min<UINT32>(8, surface.surfaceHeight - 8 * r);
    for (UINT32 y = 8 * r; y < 8 * r + height; ++y)
        for (UINT32 x = 8 * c; x < 8 * c + width; ++x) {
            const BYTE *shown = screen + 4 * (static_cast<size_t>(y) * surface.surfaceWidth + x);
            const BYTE *kept = surface.pixels + static_cast<size_t>(y) * surface.surfacePitch + 3 * x;
            if (kept[0] != shown[2] || kept[1] != shown[1] || kept[2] != shown[0])
                return false;
        }
    return true;
}

} // namespace

std::string Desktop::CheckAgainstScreen(const RECT *only) const
{
    vsim::System &sim = vsim::Sim();
    const SurfaceInfo &surface = surface_;
    const LONG width = static_cast<LONG>(surface.surfaceWidth), height = static_cast<LONG>(surface.surfaceHeight);
    Dib32 screen(width, height);
    BitBlt(screen.dc, 0, 0, width, height, sim.screen.Dc(), surface.originX - sim.screen.bounds.left,
           surface.originY - sim.screen.bounds.top, SRCCOPY);
    GdiFlush();
    // Wider than any pointer the benchmarks draw, in image coordinates.
    const POINT at = sim.pointer.position;
    const RECT nearPointer = {at.x - surface.originX - 64, at.y - surface.originY - 64, at.x - surface.originX + 64,
                              at.y - surface.originY + 64};
    const BYTE *map = sim.driver.BlockMap();
    size_t checked = 0, differ = 0;
    for (UINT32 r = 0; r < surface.blockRows; ++r)
        for (UINT32 c = 0; c < surface.blockColumns; ++c) {
            const RECT block = {static_cast<LONG>(8 * c), static_cast<LONG>(8 * r), static_cast<LONG>(8 * c + 8),
                                static_cast<LONG>(8 * r + 8)};
            RECT overlap;
            const bool wanted = only != NULL ? IntersectRect(&overlap, &block, only) != FALSE
                                             : (map[r * surface.mapPitch + c / 8] & (0x80 >> (c % 8))) != 0;
            if (!wanted || (cursor_ && IntersectRect(&overlap, &block, &nearPointer)))
                continue;
            ++checked;
            differ += !BlockEqual(surface, screen.bits, c, r);
        }
    if (differ != 0)
        return Format("**the image differs from the %s screen in %zu of %zu blocks checked**",
                      ScreenName(sim.screen.onDisplay), differ, checked);
    return Format("the image equals the %s screen in all %zu %s blocks checked", ScreenName(sim.screen.onDisplay),
                  checked, only != NULL ? "captured" : "marked");
}

CallTimes CallProbe::times;

namespace {

int(WINAPI *probedExtEscape)(HDC, int, int, LPCSTR, int, LPSTR);
BOOL(WINAPI *probedBitBlt)(HDC, int, int, int, int, HDC, int, int, DWORD);

int WINAPI ProbeExtEscape(HDC dc, int code, int inputSize, LPCSTR input, int outputSize, LPSTR output)
{
    int result = probedExtEscape(dc, code, inputSize, input, outputSize, output);
    CallProbe::times.escapeReturned = Ticks();
    return result;
}

BOOL WINAPI ProbeBitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                        DWORD rop)
{
    const LONGLONG start = Ticks();
    if (CallProbe::times.firstBitBlt == 0)
        CallProbe::times.firstBitBlt = start;
    else
        CallProbe::times.betweenBitBlts += start - CallProbe::times.lastBitBltReturned;
    BOOL result = probedBitBlt(target, x, y, width, height, source, sourceX, sourceY, rop);
    CallProbe::times.lastBitBltReturned = Ticks();
    return result;
}

template <typename Function> void Wrap(HMODULE dll, const char *library, const char *name, Function &previous,
                                       Function wrapper, std::vector<std::pair<void **, void *>> &slots)
{
    void **slot = ImportSlot(dll, library, name);
    previous = reinterpret_cast<Function>(Rebind(slot, reinterpret_cast<void *>(wrapper)));
    slots.push_back({slot, reinterpret_cast<void *>(previous)});
}

} // namespace

CallProbe::CallProbe(HMODULE dll)
{
    Wrap(dll, "GDI32.dll", "ExtEscape", probedExtEscape, ProbeExtEscape, slots_);
    Wrap(dll, "GDI32.dll", "BitBlt", probedBitBlt, ProbeBitBlt, slots_);
    Reset();
}

CallProbe::~CallProbe()
{
    for (auto &slot : slots_)
        Rebind(slot.first, slot.second);
}

FrameGrabber::FrameGrabber(LONG width, LONG height, Kind kind, LONG bandLines)
    : width_(width), height_(height), kind_(kind), bandLines_(kind == STRONG ? bandLines : 0),
      pitch_((static_cast<UINT32>(width) * 3 + 3) & ~3u)
{
    bits_ = MakeTopDownDib(width, bandLines_ > 0 ? bandLines_ : height, kind == STRONG ? 32 : 24, dc_, bitmap_,
                           previous_);
    if (kind == STRONG)
        converted_ = static_cast<BYTE *>(VirtualAlloc(NULL, static_cast<SIZE_T>(pitch_) * height, MEM_RESERVE | MEM_COMMIT,
                                                      PAGE_READWRITE));
    image_ = kind == STRONG ? converted_ : bits_;
}

FrameGrabber::~FrameGrabber()
{
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
    if (converted_)
        VirtualFree(converted_, 0, MEM_RELEASE);
}

const char *FrameGrabber::Name(Kind kind)
{
    return kind == STRONG ? "strong grab: one BitBlt into a 32-bit DIB + SIMD conversion to 24-bit RGB"
                          : "plain grab: one BitBlt into a 24-bit DIB + byte exchange";
}

std::string FrameGrabber::Describe() const
{
    if (bandLines_ == 0)
        return Name(kind_);
    return Format("band grab: %ld-line bands through a 32-bit DIB + SIMD conversion to 24-bit RGB", bandLines_);
}

void FrameGrabber::Copy(HDC screen, LONG top, LONG lines)
{
    const LONGLONG start = Ticks();
    BitBlt(dc_, 0, 0, width_, lines, screen, 0, top, SRCCOPY);
    copyTicks += Ticks() - start;
}

void FrameGrabber::Grab()
{
    // The harness's own BitBlt, not the DLL's import: no simulator records it.
    HDC screen = vsim::Sim().screen.Dc();
    if (bandLines_ > 0) {
        for (LONG top = 0; top < height_; top += bandLines_) {
            const LONG lines = std::min(bandLines_, height_ - top);
            Copy(screen, top, lines);
            for (LONG y = 0; y < lines; ++y)
                ConvertFrom32(converted_ + (top + y) * pitch_, bits_ + 4 * y * width_, static_cast<unsigned>(width_));
        }
        return;
    }
    Copy(screen, 0, height_);
    if (kind_ == STRONG) {
        for (LONG y = 0; y < height_; ++y)
            ConvertFrom32(converted_ + y * pitch_, bits_ + 4 * y * width_, static_cast<unsigned>(width_));
        return;
    }
    for (LONG y = 0; y < height_; ++y)
        SwapRedBlue(bits_ + y * pitch_, static_cast<unsigned>(width_));
}

std::unique_ptr<FrameGrabber> StrongestGrab(LONG width, LONG height, Table &table)
{
    std::vector<std::unique_ptr<FrameGrabber>> strong;
    for (LONG lines : {0L, 8L, 16L, 32L, 64L})
        strong.push_back(std::unique_ptr<FrameGrabber>(new FrameGrabber(width, height, FrameGrabber::STRONG, lines)));
    FrameGrabber plain(width, height, FrameGrabber::PLAIN);
    std::vector<Operation> operations;
    for (auto &grabber : strong)
        operations.push_back(Operation(nullptr, [&grabber] { grabber->Grab(); }));
    operations.push_back(Operation(nullptr, [&plain] { plain.Grab(); }));
    Plan plan;
    plan.warmup = 2;
    plan.samples = static_cast<double>(width) * height > 4e6 ? 11 : 21;
    const std::vector<Samples> samples = MeasureEach(plan, operations);
    // Every grab ends with the same image, or its figure is of other work.
    size_t differ = plain.pitch() == strong[0]->pitch() &&
                            memcmp(plain.image(), strong[0]->image(), static_cast<size_t>(plain.pitch()) * height) == 0
                        ? 0
                        : 1;
    for (size_t i = 1; i < strong.size(); ++i)
        differ += memcmp(strong[i]->image(), strong[0]->image(), static_cast<size_t>(strong[0]->pitch()) * height) != 0;
    size_t fastest = 1;
    for (size_t i = 2; i < strong.size(); ++i)
        if (samples[i].Median() < samples[fastest].Median())
            fastest = i;
    for (size_t i = 1; i < operations.size(); ++i) {
        Row row;
        row.figure = Format("%ldx%ld %s", width, height,
                            i < strong.size() ? strong[i]->Describe().c_str() : FrameGrabber::Name(FrameGrabber::PLAIN));
        row.samples = samples[i];
        row.reference = Format("%ldx%ld %s", width, height, FrameGrabber::Name(FrameGrabber::STRONG));
        row.referenceSamples = samples[0];
        if (i == fastest)
            row.note = Format("the fastest band height: the band grab below, where the faster of it and the one-call "
                              "grab in each row is the row's first reference; %s",
                              differ == 0 ? "every grab here ends with the one-call grab's image"
                                          : Format("**%zu grabs end with another image than the one-call grab's**", differ)
                                                .c_str());
        table.Add(row);
    }
    return std::move(strong[fastest]);
}

void StrongestFirst(Row &row)
{
    if (row.secondSamples.Count() == 0 || row.secondSamples.Median() >= row.referenceSamples.Median())
        return;
    std::swap(row.reference, row.secondReference);
    std::swap(row.referenceSamples, row.secondSamples);
}

double WorkingSetBytes()
{
    PROCESS_MEMORY_COUNTERS counters;
    memset(&counters, 0, sizeof(counters));
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<double>(counters.WorkingSetSize);
}

size_t LastLevelCacheBytes()
{
    DWORD length = 0;
    GetLogicalProcessorInformation(NULL, &length);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    length = static_cast<DWORD>(entries.size() * sizeof(entries[0]));
    size_t largest = 0;
    if (GetLogicalProcessorInformation(entries.data(), &length))
        for (size_t i = 0; i < length / sizeof(entries[0]); ++i)
            if (entries[i].Relationship == RelationCache)
                largest = std::max<size_t>(largest, entries[i].Cache.Size);
    return largest;
}

void ColdCaches()
{
    static size_t size = std::max<size_t>(64u << 20, 2 * LastLevelCacheBytes());
    static BYTE *buffer = static_cast<BYTE *>(VirtualAlloc(NULL, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    static unsigned round = 0;
    ++round;
    // One write and one read a cache line evict lines in every state.
    volatile BYTE sum = 0;
    for (size_t i = 0; i < size; i += 64) {
        buffer[i] = static_cast<BYTE>(round);
        sum = static_cast<BYTE>(sum + buffer[i + 32]);
    }
}

} // namespace bench
