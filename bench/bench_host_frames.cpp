// The host library's own cost of a frame, against Vorlix.dll's shadow
// refresh of the same change measured in the same run: the pool's copy, the
// conversion into BGRX32 and the move detection for the typical change (a
// 400 x 300 window redrawn and a caret at 1920 x 1080); the conversion of
// that region against a plain SIMD pass over the same bytes; and the move
// detection of a 400 x 300 window dragged by (37, 23) against the refresh
// of its old and new place. The library's engine is compiled in, so that
// each step is timed on its own; the whole Capture of the typical change
// runs too, with Vorlix.dll's calls inside it timed apart.
#include <string.h>

#include <emmintrin.h>
#include <functional>
#include <random>

#include "bench_support.h"
#include "capturer.h"
#include "frame_pool.h"
#include "moves.h"
#include "pixel_convert.h"
#include "vsim.h"

namespace {

using namespace bench;
namespace engine = vorlix::engine;

const LONG WIDTH = 1920, HEIGHT = 1080;
const RECT WINDOW = {757, 389, 1157, 689};
const RECT CARET = {1203, 611, 1205, 627};

// The driver's 24-bit image and its block map, as the engine reads them.
struct Source {
    std::vector<BYTE> pixels;
    std::vector<BYTE> map;
    engine::SourceImage image;
    Source()
    {
        image.pitch = WIDTH * 3;
        image.size = engine::Size{WIDTH, HEIGHT};
        image.columns = (WIDTH + 7) / 8;
        image.rows = (HEIGHT + 7) / 8;
        image.mapPitch = (image.columns + 7) / 8;
        pixels.assign(static_cast<size_t>(image.pitch) * HEIGHT, 0);
        image.pixels = pixels.data();
        map.assign(static_cast<size_t>(image.mapPitch) * image.rows, 0);
        for (LONG y = 0; y < HEIGHT; ++y)
            for (LONG x = 0; x < WIDTH; ++x)
                Put(x, y, Background(x, y));
    }
    // A desktop's slow gradient, in steps, as a wallpaper's.
    static unsigned Background(LONG x, LONG y)
    {
        return ((30 + 50 * (x + y) / (WIDTH + HEIGHT)) << 16) | ((70 + 70 * y / HEIGHT) << 8) | (120 + 80 * x / WIDTH);
    }
    void Put(LONG x, LONG y, unsigned rgb)
    {
        BYTE *pixel = &pixels[static_cast<size_t>(y) * image.pitch + x * 3];
        pixel[0] = static_cast<BYTE>(rgb >> 16);
        pixel[1] = static_cast<BYTE>(rgb >> 8);
        pixel[2] = static_cast<BYTE>(rgb);
    }
    // A window: a light face, a title bar, lines of text-like marks.
    void Window(const RECT &at, unsigned seed)
    {
        std::mt19937 random(seed);
        for (LONG y = at.top; y < at.bottom; ++y)
            for (LONG x = at.left; x < at.right; ++x) {
                LONG row = y - at.top;
                unsigned rgb = row < 20 ? 0x2050C0u : 0xF0F0F0u;
                if (row >= 30 && row % 16 < 10 && random() % 4 == 0)
                    rgb = 0x202020;
                Put(x, y, rgb);
            }
    }
    void Mark(const RECT &rect)
    {
        for (LONG row = rect.top / 8; row <= (rect.bottom - 1) / 8; ++row)
            for (LONG column = rect.left / 8; column <= (rect.right - 1) / 8; ++column)
                map[row * image.mapPitch + column / 8] |= static_cast<BYTE>(0x80 >> (column % 8));
    }
    void Clear() { std::fill(map.begin(), map.end(), 0); }
    engine::BlockMap Map() const
    {
        return engine::BlockMap{map.data(), image.columns, image.rows, image.mapPitch};
    }
};

engine::PixelView ViewOf(const engine::PoolImage &image)
{
    return engine::PixelView{image.Pixels(), image.Pitch(), image.ImageSize(), 4, image.version};
}

// One frame's work in the engine: the pool's copy and conversion, then the
// moves over the changed blocks.
struct FrameWork {
    engine::FramePool pool;
    engine::MoveFinder finder;
    std::vector<engine::Move> moves;
    engine::PoolImage *held = nullptr;
    FrameWork() { pool.Reset(3, engine::PixelFormat::Bgrx32); }
    ~FrameWork() { Drop(); }
    void Drop()
    {
        if (held != nullptr)
            held->Release();
        held = nullptr;
    }
    void Take(const Source &source, bool detect)
    {
        Drop();
        held = pool.Take(source.image, source.map.data());
        if (detect && pool.Previous() != nullptr)
            finder.Find(ViewOf(*pool.Previous()), ViewOf(*held), source.Map(), moves);
    }
};

// The plain SIMD pass a conversion of 24-bit lines into 32-bit ones is held
// to: the same bytes read (three registers) and written (four), nothing in
// between.
__attribute__((target("sse2"))) void PlainPass(BYTE *target, const BYTE *source, unsigned count)
{
    for (; count >= 16; count -= 16, source += 48, target += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + 48), _mm_or_si128(a, c));
    }
    memcpy(target, source, count * 3);
}

void MarkTypical(Desktop &desktop)
{
    desktop.sim().driver.MarkChanged(WINDOW);
    desktop.sim().driver.MarkChanged(CARET);
}

int Typical(Table &table, Desktop &desktop)
{
    Source source;
    FrameWork work;
    source.Mark(RECT{0, 0, WIDTH, HEIGHT});
    work.Take(source, false); // the first frame, whole
    unsigned seed = 1;
    DirtyInfo info;
    Plan plan;
    plan.samples = 41;
    plan.run = 6;
    Operation frame = {[&] {
                           // The window redrawn with other text, the caret blinking.
                           source.Clear();
                           source.Window(WINDOW, ++seed);
                           for (LONG y = CARET.top; y < CARET.bottom; ++y)
                               for (LONG x = CARET.left; x < CARET.right; ++x)
                                   source.Put(x, y, seed % 2 ? 0 : 0xFFFFFF);
                           source.Mark(WINDOW);
                           source.Mark(CARET);
                       },
                       [&] { work.Take(source, true); }};
    Operation refresh = {[&] {
                             desktop.ForgetRecords();
                             MarkTypical(desktop);
                         },
                         [&] { desktop.Poll(info); }};
    Row row;
    row.figure = "a frame's own cost: pool copy, BGRX32 conversion, moves; typical change (400x300 window + caret)";
    row.reference = "the DLL's shadow refresh of the same change";
    row.goal = Goal::AtMost(0.5);
    MeasurePair(plan, frame, refresh, row.samples, row.referenceSamples);
    row.note = Format("%zu moves found in the redrawn window (none expected)", work.moves.size());
    table.Add(row);
    return 1;
}

int Conversion(Table &table)
{
    Source source;
    source.Window(WINDOW, 7);
    const LONG width = WINDOW.right - WINDOW.left, lines = WINDOW.bottom - WINDOW.top;
    std::vector<BYTE> target(static_cast<size_t>(WIDTH) * 4 * HEIGHT);
    auto over = [&](void (*pass)(BYTE *, const BYTE *, unsigned)) {
        for (LONG y = WINDOW.top; y < WINDOW.bottom; ++y)
            pass(&target[(static_cast<size_t>(y) * WIDTH + WINDOW.left) * 4],
                 &source.pixels[static_cast<size_t>(y) * source.image.pitch + WINDOW.left * 3],
                 static_cast<unsigned>(width));
    };
    Plan plan;
    plan.samples = 41;
    plan.batch = 4;
    plan.run = 6;
    Operation convert = {nullptr, [&] {
                             over([](BYTE *t, const BYTE *s, unsigned n) {
                                 engine::ConvertPixels(engine::PixelFormat::Bgrx32, t, s, n);
                             });
                         }};
    Operation plain = {nullptr, [&] { over(PlainPass); }};
    Row row;
    row.figure = Format("conversion of the changed region into BGRX32 (%ldx%ld), %s kernel", width, lines,
                        ByteOrderPathName(FastestByteOrderPath()));
    row.reference = "a plain SIMD pass over the same bytes (3 loads, 4 stores per 16 pixels)";
    row.goal = Goal::ThroughputAtLeast(0.8);
    MeasurePair(plan, convert, plain, row.samples, row.referenceSamples);
    row.note = Format("%s of 24-bit pixels converted", Rate(width * lines * 3.0, row.samples.Median()).c_str());
    table.Add(row);
    return 1;
}

int Drag(Table &table, Desktop &desktop)
{
    const RECT from = {600, 400, 1000, 700}, to = {637, 423, 1037, 723};
    Source before, after;
    before.Window(from, 3);
    after.Window(to, 3);
    after.Mark(from);
    after.Mark(to);
    FrameWork work;
    engine::PoolImage *previous = new engine::PoolImage(engine::Size{WIDTH, HEIGHT}, engine::PixelFormat::Bgrx32);
    engine::PoolImage *current = new engine::PoolImage(engine::Size{WIDTH, HEIGHT}, engine::PixelFormat::Bgrx32);
    for (LONG y = 0; y < HEIGHT; ++y) {
        engine::ConvertPixels(engine::PixelFormat::Bgrx32, previous->Row(y), &before.pixels[y * before.image.pitch],
                              WIDTH);
        engine::ConvertPixels(engine::PixelFormat::Bgrx32, current->Row(y), &after.pixels[y * after.image.pitch],
                              WIDTH);
    }
    engine::MoveFinder finder;
    std::vector<engine::Move> moves;
    DirtyInfo info;
    Plan plan;
    plan.samples = 41;
    plan.run = 6;
    Operation detect = {nullptr, [&] { finder.Find(ViewOf(*previous), ViewOf(*current), after.Map(), moves); }};
    Operation refresh = {[&] {
                             desktop.ForgetRecords();
                             desktop.sim().driver.MarkChanged(from);
                             desktop.sim().driver.MarkChanged(to);
                         },
                         [&] { desktop.Poll(info); }};
    Row row;
    row.figure = "move detection, 400x300 window dragged by (37, 23)";
    row.reference = "the DLL's shadow refresh of its old and new place";
    row.goal = Goal::AtMost(0.25);
    MeasurePair(plan, detect, refresh, row.samples, row.referenceSamples);
    bool exact = moves.size() == 1 && moves[0].destination.left == to.left && moves[0].destination.top == to.top &&
                 moves[0].destination.right == to.right && moves[0].destination.bottom == to.bottom &&
                 moves[0].source.x == from.left && moves[0].source.y == from.top;
    row.note = Format("%zu moves found; %s", moves.size(), exact ? "the window's, exactly" : "NOT the window's");
    table.Add(row);
    previous->Release();
    current->Release();
    return 1;
}

// Vorlix.dll's calls inside a Capture, timed: the Capturer looks its exports
// up with GetProcAddress, which hands it a timing wrapper of the poll while
// Open runs.
struct DllCalls {
    static LONGLONG ticks;
    static HRESULT(WINAPI *poll)(VorlixHandle, DirtyInfo *, DWORD);
    static FARPROC(WINAPI *lookup)(HMODULE, LPCSTR);
    static HRESULT WINAPI Poll(VorlixHandle handle, DirtyInfo *info, DWORD timeout)
    {
        LONGLONG start = Ticks();
        HRESULT code = poll(handle, info, timeout);
        ticks += Ticks() - start;
        return code;
    }
    static FARPROC WINAPI Lookup(HMODULE module, LPCSTR name)
    {
        FARPROC found = lookup(module, name);
        if (HIWORD(name) == 0 || strcmp(name, "VorlixGetDirtyInfo") != 0)
            return found;
        poll = reinterpret_cast<decltype(poll)>(reinterpret_cast<void *>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(Poll));
    }
};
LONGLONG DllCalls::ticks = 0;
HRESULT(WINAPI *DllCalls::poll)(VorlixHandle, DirtyInfo *, DWORD) = nullptr;
FARPROC(WINAPI *DllCalls::lookup)(HMODULE, LPCSTR) = nullptr;

// The typical change drawn on the simulated screen as an application
// redraws: the window's face with other text-like marks, the caret.
void RedrawTypical(unsigned seed)
{
    vsim::Screen &screen = vsim::Sim().screen;
    std::mt19937 random(seed);
    screen.Fill(WINDOW, RGB(0xF0, 0xF0, 0xF0));
    screen.Fill(RECT{WINDOW.left, WINDOW.top, WINDOW.right, WINDOW.top + 20}, RGB(0x20, 0x50, 0xC0));
    for (LONG y = WINDOW.top + 30; y + 10 <= WINDOW.bottom; y += 16)
        for (LONG x = WINDOW.left + 4; x + 6 <= WINDOW.right; x += 8)
            if (random() % 3 == 0)
                screen.Fill(RECT{x, y, x + 6, y + 10}, RGB(0x20, 0x20, 0x20));
    screen.Fill(CARET, seed % 2 ? RGB(0, 0, 0) : RGB(0xFF, 0xFF, 0xFF));
    vsim::Sim().driver.ScreenDrawn(WINDOW);
    vsim::Sim().driver.ScreenDrawn(CARET);
}

// What a whole Capture is timed on: the typical change redrawn on the
// 1920 x 1080 shadow desktop, or the simulator's small changes (one 16 x 16
// square a simulated millisecond) on a 1024 x 768 one.
struct CaptureScene {
    const char *name;
    int source;
    LONG width, height;
    std::function<void(unsigned)> next; // draws the change of a sample
    bool idle = false;                  // nothing changes: Captures that find no report
};

const CaptureScene TYPICAL_SCENE = {"typical change (400x300 window + caret)", VSIM_SOURCE_STATIC, WIDTH, HEIGHT,
                                    RedrawTypical};
const CaptureScene SMALL_SCENE = {"small change (one 16x16 square, 1024x768)", VSIM_SOURCE_CHANGES, 1024, 768,
                                  [](unsigned) { vsim_advance(1); }};
// What a host's Capture costs on a still desktop: the DLL's empty poll
// beside the host library's own work, the pointer's read above all.
const CaptureScene IDLE_SCENE = {"no change (1024x768)", VSIM_SOURCE_STATIC, 1024, 768, [](unsigned) {}, true};

// On the real screen the host reads the system's pointer, as on a desktop:
// its GetCursorInfo is a round trip to the Wine server. The simulator's
// stands in again when this goes.
class SystemPointerRead {
public:
    explicit SystemPointerRead(bool real)
    {
        if (!real)
            return;
        slot_ = ImportSlot(GetModuleHandleA(NULL), "USER32.dll", "GetCursorInfo");
        simulated_ = Rebind(slot_, reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("USER32.dll"),
                                                                                "GetCursorInfo")));
    }
    ~SystemPointerRead()
    {
        if (slot_ != nullptr)
            Rebind(slot_, simulated_);
    }

private:
    void **slot_ = nullptr;
    void *simulated_ = nullptr;
};

// Whole Captures on a simulated shadow desktop whose screen is the
// simulator's or, real, Wine's display: the figure is each Capture's time
// less its Vorlix.dll calls, the reference the DLL's calls of another
// Capture of the same change.
int WholeCaptures(Table &table, const CaptureScene &scene, const char *name, const engine::CaptureOptions &options,
                  bool real)
{
    VsimSetup setup = {};
    setup.width = scene.width;
    setup.height = scene.height;
    setup.shadow = 1;
    setup.source = scene.source;
    vsim_setup(&setup);
    if (real) {
        // The image shown on the display, whose context then stands for the screen.
        vsim::Sim().screen.onDisplay = true;
        vsim::Sim().screen.Resize(RECT{0, 0, scene.width, scene.height});
    }
    vsim::Sim().pointer.position = POINT{scene.width - 100, scene.height - 60};
    SystemPointerRead pointerRead(real);
    engine::Capturer capturer;
    void **slot = ImportSlot(GetModuleHandleA(NULL), "KERNEL32.dll", "GetProcAddress");
    DllCalls::lookup = reinterpret_cast<decltype(DllCalls::lookup)>(
        Rebind(slot, reinterpret_cast<void *>(DllCalls::Lookup)));
    vorlix::Result opened = capturer.Open(options);
    Rebind(slot, reinterpret_cast<void *>(DllCalls::lookup));
    if (!opened.Ok()) {
        fprintf(stderr, "the Capturer did not open: %s\n", opened.message.c_str());
        return 0;
    }
    unsigned seed = 1, frames = 0, captures = 0;
    size_t moves = 0;
    auto capture = [&]() {
        engine::FrameRecord *frame = nullptr;
        DllCalls::ticks = 0;
        LONGLONG start = Ticks();
        vorlix::Result result = capturer.Capture(0, frame);
        LONGLONG total = Ticks() - start;
        ++captures;
        if (result.Ok() && frame != nullptr) {
            frames += frame->kind == vorlix::FrameKind::Changes;
            moves += frame->moves.size();
            frame->Release();
        }
        return total;
    };
    capture(); // the first frame, whole
    auto prepare = [&] {
        vsim::Sim().driver.log.clear();
        vsim::Sim().screen.copies.clear();
        scene.next(++seed);
    };
    Operation own = Operation::Timed(prepare, [&] {
        LONGLONG total = capture();
        return TicksToSeconds(total - DllCalls::ticks);
    });
    Operation dll = Operation::Timed(prepare, [&] {
        capture();
        return TicksToSeconds(DllCalls::ticks);
    });
    Plan plan;
    // A real screen's refresh costs tens of times the simulated one's.
    plan.samples = real ? 21 : 41;
    plan.run = 6;
    Row row;
    if (scene.idle) {
        row.figure = Format("a Capture that finds no report, less its Vorlix.dll call, %s; %s", name, scene.name);
        row.reference = "the DLL's call in the same Capture (an empty poll)";
    } else {
        row.figure = Format("a whole Capture less its Vorlix.dll calls, %s; %s", name, scene.name);
        row.reference = "the DLL's calls in a Capture of the same change (its shadow refresh)";
        row.goal = Goal::AtMost(0.25);
    }
    MeasurePair(plan, own, dll, row.samples, row.referenceSamples);
    row.note = Format("%u of %u Captures gave a frame of changes; %zu moves found (none expected)%s", frames, captures,
                      moves,
                      scene.idle ? "; the simulated clock stands still, so the pointer's recheck time never passes: "
                                   "a host's idle Captures read it once in VORLIX_HOST_POINTER_RECHECK_MS at most"
                                 : "");
    table.Add(row);
    capturer.Close();
    return 1;
}

} // namespace

int main()
{
    PrintHeader("bench_host_frames: the host library's frames against Vorlix.dll's refresh of the same change");
    // The whole Captures first: the Capturer takes the simulated device's
    // one instance, which the desktop below keeps while it lives.
    vsim_attach(GetModuleHandleA("Vorlix.dll"));
    vsim_attach(GetModuleHandleA(NULL));
    int goals = 0, missed = 0;
    engine::CaptureOptions defaults;
    engine::CaptureOptions noMoves;
    noMoves.detectMoves = false;
    engine::CaptureOptions recorder; // as vorlix-record asks: no pointer read, moves found
    recorder.readPointer = false;
    engine::CaptureOptions bare = recorder;
    bare.detectMoves = false;
    for (bool real : Screens()) {
        const char *screen = ScreenName(real);
        Table whole(Format("Host library, %s screen: a whole Capture's own cost beyond Vorlix.dll's calls", screen),
                    screen);
        for (const CaptureScene *scene : {&TYPICAL_SCENE, &SMALL_SCENE}) {
            goals += WholeCaptures(whole, *scene, "default options (pointer read, moves found)", defaults, real);
            goals += WholeCaptures(whole, *scene, "pointer read, no moves", noMoves, real);
            goals += WholeCaptures(whole, *scene, "no pointer read, moves found", recorder, real);
            goals += WholeCaptures(whole, *scene, "no pointer read, no moves", bare, real);
        }
        WholeCaptures(whole, IDLE_SCENE, "pointer read", noMoves, real);
        WholeCaptures(whole, IDLE_SCENE, "no pointer read", bare, real);
        missed += whole.Print();
    }

    for (bool real : Screens()) {
        const char *screen = ScreenName(real);
        DesktopOptions options; // 1920 x 1080, shadow image
        options.cursor = FALSE;
        options.realScreen = real;
        Desktop desktop(options);
        Table table(Format("Host library, 1920 x 1080, %s screen: a frame's own cost, the conversion, the moves", screen),
                    screen);
        goals += Typical(table, desktop);
        if (!real) // the conversion reads no screen
            goals += Conversion(table);
        goals += Drag(table, desktop);
        missed += table.Print();
    }
    return Finish(missed, goals);
}
