#include "scene.h"

#include <math.h>
#include <string.h>

#include <string>

#include "driver_movie_frame.h"
#include "glyphs.h"
#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

const char TYPED_TEXT[] = "HELLO FROM THE VORLIX SCENE. ONLY CHANGED BLOCKS TRAVEL.";
const LONG WINDOW_WIDTH = 260, WINDOW_HEIGHT = 170, TITLE_HEIGHT = 20;
const unsigned STEPS_PER_CHARACTER = 4;

struct Canvas {
    std::vector<uint32_t> &pixels;
    LONG width, height;

    void Fill(RECT rect, uint32_t colour)
    {
        RECT bounds = {0, 0, width, height};
        if (!IntersectRect(&rect, &rect, &bounds))
            return;
        for (LONG y = rect.top; y < rect.bottom; ++y)
            for (LONG x = rect.left; x < rect.right; ++x)
                pixels[y * width + x] = colour;
    }
    void Frame(RECT rect, uint32_t colour)
    {
        Fill(RECT{rect.left, rect.top, rect.right, rect.top + 1}, colour);
        Fill(RECT{rect.left, rect.bottom - 1, rect.right, rect.bottom}, colour);
        Fill(RECT{rect.left, rect.top, rect.left + 1, rect.bottom}, colour);
        Fill(RECT{rect.right - 1, rect.top, rect.right, rect.bottom}, colour);
    }
    void Text(LONG x, LONG y, const std::string &text, int scale, uint32_t colour)
    {
        for (char character : text) {
            const uint8_t *rows = GlyphRows(character);
            for (int row = 0; row < GLYPH_HEIGHT; ++row)
                for (int column = 0; column < GLYPH_WIDTH; ++column)
                    if (rows[row] & (0x10 >> column))
                        Fill(RECT{x + column * scale, y + row * scale, x + (column + 1) * scale,
                                  y + (row + 1) * scale},
                             colour);
            x += (GLYPH_WIDTH + 1) * scale;
        }
    }
};

// Goes from 0 to span and back, one unit a step.
LONG Bounce(unsigned step, LONG span)
{
    if (span <= 0)
        return 0;
    LONG phase = static_cast<LONG>(step % static_cast<unsigned>(2 * span));
    return phase < span ? phase : 2 * span - phase;
}

uint32_t Background(LONG x, LONG y, LONG width, LONG height)
{
    uint32_t red = 30 + 50 * (x + y) / (width + height);
    uint32_t green = 70 + 70 * y / height;
    uint32_t blue = 120 + 80 * x / width;
    return (red << 16) | (green << 8) | blue;
}

std::string ClockText(unsigned step, DWORD stepMilliseconds)
{
    unsigned seconds = 12 * 3600 + step * stepMilliseconds / 1000;
    char text[16];
    snprintf(text, sizeof(text), "%02u:%02u:%02u", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
    return text;
}

// Where the capture device's image starts on the desktop.
POINT CaptureOrigin()
{
    DisplayDevice *device = Sim().displays.Capture();
    if (device && device->current && !device->Mirroring())
        return POINT{device->current->x, device->current->y};
    return POINT{0, 0};
}

struct ScenePlayer {
    SceneOptions options;
    DWORD start = 0;
    unsigned step = 0;
    bool shown = false;
    POINT origin = {0, 0};
    std::vector<uint32_t> frame;
    HWND layered = NULL;
    bool movieDelivered = false;
    unsigned movieStep = 0;
    SceneInput input;
    bool inputChanged = false;
    bool resized = false; // by a mode change
};
ScenePlayer player;

DWORD Now()
{
    Clock &clock = Sim().clock;
    return clock.simulated ? clock.now : timeGetTime();
}

void PlaceLayeredWindow(POINT origin)
{
    if (!player.options.layeredWindow)
        return;
    if (player.layered == NULL || Sim().windows.Find(player.layered) == NULL) {
        player.layered = Sim().windows.Add(SceneScript::LAYERED_THREAD, RECT{0, 0, 0, 0});
        Sim().windows.Find(player.layered)->content = SceneScript::LAYERED_COLOUR;
    }
    RECT rect = SceneScript::LayeredWindow(player.options);
    OffsetRect(&rect, origin.x, origin.y);
    Sim().windows.Find(player.layered)->rect = rect;
}

// Draws the step that is due; also when the capture device moved (a virtual
// display attached at its place on the desktop shows the scene there).
void ShowSceneStep()
{
    unsigned due = (Now() - player.start) / player.options.stepMilliseconds;
    POINT origin = CaptureOrigin();
    if (player.shown && due == player.step && origin.x == player.origin.x && origin.y == player.origin.y &&
        !player.inputChanged)
        return;
    player.step = due;
    player.shown = true;
    player.origin = origin;
    player.inputChanged = false;
    PlaceLayeredWindow(origin);
    SceneScript::Render(player.step, player.options, player.frame, false, &player.input);
    PresentFrame(player.frame, player.options.width, player.options.height, origin);
    POINT pointer = player.input.pointed ? player.input.pointer : SceneScript::Pointer(player.step, player.options);
    Sim().pointer.MoveTo(origin.x + pointer.x, origin.y + pointer.y);
}

// The driver's movie frame for the step now shown, once per step.
void DeliverSceneMovieFrame()
{
    ShowSceneStep();
    Driver &driver = Sim().driver;
    if (!driver.movieOn || !driver.movieFrames.empty() || (player.movieDelivered && player.movieStep == player.step))
        return;
    LONG width = player.options.width, height = player.options.height;
    // A surface not yet re-opened after a mode change gets no frame of the
    // new size: the driver's frames are as big as its surface.
    if (player.resized &&
        (driver.Width() != static_cast<UINT32>(width) || driver.Height() != static_cast<UINT32>(height)))
        return;
    std::vector<uint32_t> pixels;
    SceneScript::Render(player.step, player.options, pixels, true, &player.input);
    std::vector<BYTE> bytes(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        bytes[3 * i] = static_cast<BYTE>(pixels[i] >> 16);
        bytes[3 * i + 1] = static_cast<BYTE>(pixels[i] >> 8);
        bytes[3 * i + 2] = static_cast<BYTE>(pixels[i]);
    }
    driver.DeliverMovieFrame(bytes);
    MovieFrameAnswer &frame = driver.movieFrames.back();
    frame.frameInfo[MOVIE_INFO_WIDTH] = static_cast<UINT32>(width);
    frame.frameInfo[MOVIE_INFO_HEIGHT] = static_cast<UINT32>(height);
    frame.frameInfo[MOVIE_INFO_PITCH] = static_cast<UINT32>(width * 3);
    frame.frameInfo[MOVIE_INFO_SCENE_STEP] = player.step;
    player.movieDelivered = true;
    player.movieStep = player.step;
}

} // namespace

const COLORREF SceneScript::LAYERED_COLOUR = RGB(255, 128, 0);
const DWORD SceneScript::LAYERED_THREAD = 0x5CE0E;

RECT SceneScript::DraggedWindow(unsigned step, const SceneOptions &options)
{
    LONG x = 30 + Bounce(step * 6, options.width - WINDOW_WIDTH - 60);
    LONG y = 90 + Bounce(step * 2, options.height - WINDOW_HEIGHT - 200);
    return RECT{x, y, x + WINDOW_WIDTH, y + WINDOW_HEIGHT};
}

RECT SceneScript::TextBox(const SceneOptions &options)
{
    LONG width = static_cast<LONG>(sizeof(TYPED_TEXT) - 1) * 12 + 16;
    if (width > options.width - 40)
        width = options.width - 40;
    return RECT{20, options.height - 60, 20 + width, options.height - 30};
}

RECT SceneScript::Clock(const SceneOptions &options)
{
    return RECT{options.width - 170, 16, options.width - 16, 46};
}

POINT SceneScript::Pointer(unsigned step, const SceneOptions &options)
{
    double angle = step * 0.07;
    LONG radius = (options.width < options.height ? options.width : options.height) / 4;
    return POINT{options.width / 2 + static_cast<LONG>(radius * cos(angle)),
                 options.height / 2 + static_cast<LONG>(radius * sin(angle))};
}

RECT SceneScript::LayeredWindow(const SceneOptions &options)
{
    return RECT{options.width - 260, 140, options.width - 60, 280};
}

void SceneScript::Render(unsigned step, const SceneOptions &options, std::vector<uint32_t> &pixels,
                         bool withLayeredWindow, const SceneInput *input)
{
    pixels.resize(static_cast<size_t>(options.width) * options.height);
    Canvas canvas{pixels, options.width, options.height};
    for (LONG y = 0; y < options.height; ++y)
        for (LONG x = 0; x < options.width; ++x)
            pixels[y * options.width + x] = Background(x, y, options.width, options.height);

    RECT clock = Clock(options);
    canvas.Fill(clock, 0x202020);
    canvas.Text(clock.left + 8, clock.top + 5, ClockText(step, options.stepMilliseconds), 3, 0x40FF60);

    RECT box = TextBox(options);
    canvas.Fill(box, 0xFFFFFF);
    canvas.Frame(box, 0x404040);
    size_t typed = step / STEPS_PER_CHARACTER % (sizeof(TYPED_TEXT) + 8);
    std::string text(TYPED_TEXT, typed < sizeof(TYPED_TEXT) - 1 ? typed : sizeof(TYPED_TEXT) - 1);
    if (input && input->typed) {
        // As many of the last characters typed as the box holds.
        size_t fits = static_cast<size_t>((box.right - box.left - 16) / 12);
        text = input->text.size() > fits ? input->text.substr(input->text.size() - fits) : input->text;
    }
    canvas.Text(box.left + 8, box.top + 8, text, 2, 0x101010);

    RECT window = DraggedWindow(step, options);
    canvas.Fill(window, 0xE8E8E8);
    canvas.Fill(RECT{window.left, window.top, window.right, window.top + TITLE_HEIGHT}, 0x2050C0);
    canvas.Text(window.left + 6, window.top + 6, "VORLIX", 1, 0xFFFFFF);
    canvas.Frame(window, 0x303030);
    for (LONG line = 0; line < 6; ++line)
        canvas.Fill(RECT{window.left + 14, window.top + 36 + 20 * line, window.right - 14 - 20 * (line % 3),
                         window.top + 44 + 20 * line},
                    0x9098A8);

    if (withLayeredWindow && options.layeredWindow)
        canvas.Fill(LayeredWindow(options), (GetRValue(LAYERED_COLOUR) << 16) | (GetGValue(LAYERED_COLOUR) << 8) |
                                                 GetBValue(LAYERED_COLOUR));
}

void PresentFrame(const std::vector<uint32_t> &pixels, LONG width, LONG height, POINT origin)
{
    System &sim = Sim();
    Screen &screen = sim.screen;
    RECT wanted = {origin.x, origin.y, origin.x + width, origin.y + height};
    if (screen.Dc() == NULL || !EqualRect(&screen.bounds, &wanted))
        screen.Resize(wanted);
    GdiFlush();
    uint32_t *bits = reinterpret_cast<uint32_t *>(screen.Bits());
    for (LONG top = 0; top < height; top += 8)
        for (LONG left = 0; left < width; left += 8) {
            LONG right = left + 8 < width ? left + 8 : width;
            LONG bottom = top + 8 < height ? top + 8 : height;
            size_t bytes = (right - left) * sizeof(uint32_t);
            bool changed = false;
            for (LONG y = top; y < bottom && !changed; ++y)
                changed = memcmp(bits + y * width + left, pixels.data() + y * width + left, bytes) != 0;
            if (!changed)
                continue;
            for (LONG y = top; y < bottom; ++y)
                memcpy(bits + y * width + left, pixels.data() + y * width + left, bytes);
            sim.driver.ScreenDrawn(RECT{origin.x + left, origin.y + top, origin.x + right, origin.y + bottom});
        }
}

void PlayScene(const SceneOptions &options)
{
    player = ScenePlayer();
    player.options = options;
    player.start = Now();
    Driver &driver = Sim().driver;
    driver.beforePoll = ShowSceneStep;
    driver.beforeMovieFrame = DeliverSceneMovieFrame;
    driver.movieFileSize = static_cast<DWORD>(options.width * options.height * 3);
    ShowSceneStep();
}

unsigned SceneStep()
{
    return player.step;
}

void ResizeScene(LONG width, LONG height)
{
    if (width <= 0 || height <= 0 || (width == player.options.width && height == player.options.height))
        return;
    player.options.width = width;
    player.options.height = height;
    player.resized = true;
    player.inputChanged = true; // drawn again at the next poll, even within a step
    Sim().driver.movieFileSize = static_cast<DWORD>(width * height * 3);
}

void TypeIntoScene(unsigned character)
{
    SceneInput &input = player.input;
    input.typed = true;
    if (character == 8) {
        if (!input.text.empty())
            input.text.pop_back();
    } else if (character >= 0x20 && character < 0x7F && input.text.size() < 4096) {
        input.text.push_back(static_cast<char>(character));
    }
    player.inputChanged = true;
}

void PointInScene(LONG x, LONG y)
{
    player.input.pointed = true;
    player.input.pointer = POINT{x, y};
    player.inputChanged = true;
}

// ---------------------------------------------------------------- changes

const COLORREF ChangesScript::BACKGROUND = RGB(0x30, 0x48, 0x70);

namespace {

struct ChangesPlayer {
    LONG width = 0, height = 0;
    DWORD start = 0;
    unsigned shown = 0; // steps painted: 0 .. shown - 1
};
ChangesPlayer changes;

// The squares sit a square apart, so that no two touch.
LONG GridColumns(LONG width)
{
    return width / (2 * ChangesScript::SQUARE) > 0 ? width / (2 * ChangesScript::SQUARE) : 1;
}

LONG GridRows(LONG height)
{
    return height / (2 * ChangesScript::SQUARE) > 0 ? height / (2 * ChangesScript::SQUARE) : 1;
}

void Paint(const RECT &imageRect, COLORREF colour, POINT origin)
{
    RECT desktop = imageRect;
    OffsetRect(&desktop, origin.x, origin.y);
    Sim().screen.Fill(desktop, colour);
    Sim().driver.ScreenDrawn(desktop);
}

// Paints the steps that came due since the last poll; no more than one
// round of the grid, the later steps painting over the earlier anyway.
void ShowChangesStep()
{
    unsigned due = (Now() - changes.start) / ChangesScript::STEP_MILLISECONDS + 1;
    if (due <= changes.shown)
        return;
    unsigned squares = static_cast<unsigned>(GridColumns(changes.width) * GridRows(changes.height));
    unsigned from = due - changes.shown > squares ? due - squares : changes.shown;
    POINT origin = CaptureOrigin();
    for (unsigned step = from; step < due; ++step)
        Paint(ChangesScript::Square(step, changes.width, changes.height), ChangesScript::Colour(step), origin);
    changes.shown = due;
}

} // namespace

RECT ChangesScript::Square(unsigned step, LONG width, LONG height)
{
    LONG columns = GridColumns(width);
    LONG index = static_cast<LONG>(step % static_cast<unsigned>(columns * GridRows(height)));
    LONG x = index % columns * 2 * SQUARE, y = index / columns * 2 * SQUARE;
    return RECT{x, y, x + SQUARE, y + SQUARE};
}

// A colour of its own for each of the first 2^22 steps (over an hour of
// them), so a square painted again always changes; never the background's.
COLORREF ChangesScript::Colour(unsigned step)
{
    return RGB(0x80 | (step & 0x7F), 0x80 | ((step >> 7) & 0x7F), (step >> 14) & 0xFF);
}

void PlayChanges(LONG width, LONG height)
{
    changes = ChangesPlayer();
    changes.width = width;
    changes.height = height;
    changes.start = Now();
    POINT origin = CaptureOrigin();
    Paint(RECT{0, 0, width, height}, ChangesScript::BACKGROUND, origin);
    Sim().driver.beforePoll = ShowChangesStep;
    ShowChangesStep();
}

} // namespace vsim
