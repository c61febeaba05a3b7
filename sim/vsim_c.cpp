// The C interface of the simulator, for hosts' own tests.
#include "vsim.h"

#include <string>

#include "scene.h"
#include "hooks.h"
#include "vorlix_sim.h"

namespace {

const int ESC_SURFACE_OPEN = 0x10001;
// Every command a gone driver fails; ESC_SURFACE_CLOSE is accepted in any
// state and ESC_PING answers through pingAnswers.
const int GONE_DRIVER_REFUSES[] = {ESC_SURFACE_OPEN, 0x10003, 0x10004, 0x10005, 0x1000A, 0x1000B, 0x1000C};

vsim::SceneOptions sceneOptions;
bool scenePlaying = false;

// Windows tells every top-level window of a mode change; the simulated
// system tells this process's own, so that tests stay apart.
BOOL CALLBACK PostDisplayChange(HWND window, LPARAM message)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    const MSG *change = reinterpret_cast<const MSG *>(message);
    if (process == GetCurrentProcessId())
        PostMessageA(window, WM_DISPLAYCHANGE, change->wParam, change->lParam);
    return TRUE;
}

void NotifyDisplayChange(int bitsPerPixel, int width, int height)
{
    MSG change = {};
    change.wParam = static_cast<WPARAM>(bitsPerPixel);
    change.lParam = MAKELPARAM(width, height);
    EnumWindows(PostDisplayChange, reinterpret_cast<LPARAM>(&change));
}

} // namespace

extern "C" {

int vsim_attach(HMODULE module)
{
    if (module == NULL)
        return -1;
    if (GetProcAddress(module, "VorlixInitialize") == NULL) {
        static std::vector<HMODULE> hosts;
        for (HMODULE host : hosts)
            if (host == module)
                return 0;
        hosts.push_back(module);
        vsim::Sim().AttachHost(module);
        return 0;
    }
    if (!vsim::Sim().Attached())
        vsim::Sim().Attach(module);
    return 0;
}

int vsim_set_pointer_shape(int width, int height, int hotX, int hotY, const unsigned *argb,
                           const unsigned char *andMask, const unsigned char *xorMask)
{
    if (width < 1 || height < 1 || width > 256 || height > 256 || (argb == NULL && (andMask == NULL || xorMask == NULL)))
        return -1;
    vsim::Pointer &pointer = vsim::Sim().pointer;
    vsim::PointerPicture picture;
    picture.width = width;
    picture.height = height;
    picture.monochrome = argb == NULL;
    if (argb != NULL) {
        picture.argb.assign(argb, argb + static_cast<size_t>(width) * height);
    } else {
        size_t bytes = static_cast<size_t>((width + 15) / 16) * 2 * height;
        picture.andMask.assign(andMask, andMask + bytes);
        picture.xorMask.assign(xorMask, xorMask + bytes);
    }
    pointer.picture = picture;
    pointer.shape.xHotspot = static_cast<DWORD>(hotX);
    pointer.shape.yHotspot = static_cast<DWORD>(hotY);
    vsim::Sim().driver.PointerChanged();
    return 0;
}

void vsim_show_pointer(int shown)
{
    vsim::Sim().pointer.shown = shown != 0;
    vsim::Sim().driver.PointerChanged();
}

int vsim_setup(const VsimSetup *setup)
{
    if (setup == NULL || setup->source < VSIM_SOURCE_STATIC || setup->source > VSIM_SOURCE_CHANGES)
        return -1;
    vsim::System &sim = vsim::Sim();
    sim.Reset();
    LONG width = setup->width > 0 ? setup->width : 1024;
    LONG height = setup->height > 0 ? setup->height : 768;
    if (setup->source == VSIM_SOURCE_DESKTOP) {
        width = vsim::SystemMetric(SM_CXSCREEN);
        height = vsim::SystemMetric(SM_CYSCREEN);
    }
    sim.displays.AddPrimary(width, height);
    size_t capture = setup->extending ? sim.displays.AddExtendingDevice() : sim.displays.AddMirrorDevice();
    vsim::DisplayDevice &device = sim.displays.devices[capture];
    vsim::DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPel = 32;
    device.modes.insert(device.modes.begin(), mode);
    sim.driver.reply.directSurface = !setup->shadow;
    sim.driver.reply.waitDirtyEvent = setup->waitEvent != 0;
    sim.driver.reply.waitMovieEvent = setup->waitEvent != 0;
    // A virtual display's image starts where the display sits on the desktop.
    sim.driver.reply.originFromDevice = setup->extending != 0;
    sim.clock.simulated = !setup->realClock;
    sim.screen.Resize(RECT{0, 0, width, height});
    scenePlaying = false;
    if (setup->source == VSIM_SOURCE_SCENE) {
        sceneOptions = vsim::SceneOptions();
        sceneOptions.width = width;
        sceneOptions.height = height;
        sceneOptions.layeredWindow = setup->layeredWindow != 0;
        vsim::PlayScene(sceneOptions);
        scenePlaying = true;
    } else if (setup->source == VSIM_SOURCE_DESKTOP) {
        vsim::ShowRealDesktop();
    } else if (setup->source == VSIM_SOURCE_CHANGES) {
        vsim::PlayChanges(width, height);
    }
    return 0;
}

const char *vsim_device_name(void)
{
    vsim::DisplayDevice *device = vsim::Sim().displays.Capture();
    return device ? device->description.c_str() : "";
}

const char *vsim_device_id(void)
{
    vsim::DisplayDevice *device = vsim::Sim().displays.Capture();
    return device ? device->id.c_str() : "";
}

int vsim_device_attached(void)
{
    vsim::DisplayDevice *device = vsim::Sim().displays.Capture();
    return device && device->Attached() ? 1 : 0;
}

void vsim_draw(int x, int y, int width, int height, unsigned rgb)
{
    vsim::Sim().screen.Draw(RECT{x, y, x + width, y + height}, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
}

void vsim_move_pointer(int x, int y)
{
    vsim::Sim().pointer.MoveTo(x, y);
}

void vsim_pointer_rect(RECT *rect)
{
    if (rect == NULL)
        return;
    const vsim::Pointer &pointer = vsim::Sim().pointer;
    rect->left = pointer.position.x - static_cast<LONG>(pointer.shape.xHotspot);
    rect->top = pointer.position.y - static_cast<LONG>(pointer.shape.yHotspot);
    rect->right = rect->left + pointer.systemWidth;
    rect->bottom = rect->top + pointer.systemHeight;
}

void vsim_set_driver_alive(int alive)
{
    vsim::System &sim = vsim::Sim();
    sim.driver.pingAnswers = alive != 0;
    for (int code : GONE_DRIVER_REFUSES) {
        if (alive)
            sim.driver.results.erase(code);
        else
            sim.driver.results[code] = code == ESC_SURFACE_OPEN ? 0 : -1;
    }
}

void vsim_change_mode(int width, int height, int bitsPerPixel)
{
    vsim::System &sim = vsim::Sim();
    if (sim.displays.devices.empty())
        return;
    vsim::DisplayDevice &primary = sim.displays.Primary();
    if (primary.current) {
        primary.current->width = width;
        primary.current->height = height;
        primary.current->bitsPerPel = bitsPerPixel;
    }
    vsim::DisplayDevice *capture = vsim::Sim().displays.Capture();
    if (capture && capture->current) {
        capture->current->width = width;
        capture->current->height = height;
        capture->current->bitsPerPel = bitsPerPixel;
        // A display takes only modes it lists: the new one is among them,
        // so that attaching the display at its new size can succeed.
        bool listed = false;
        for (const vsim::DisplayMode &mode : capture->modes)
            listed = listed || (mode.width == static_cast<DWORD>(width) && mode.height == static_cast<DWORD>(height) &&
                                mode.bitsPerPel == static_cast<DWORD>(bitsPerPixel));
        if (!listed) {
            vsim::DisplayMode mode = *capture->current;
            mode.x = mode.y = 0;
            capture->modes.push_back(mode);
        }
    }
    if (scenePlaying)
        vsim::ResizeScene(width, height);
    NotifyDisplayChange(bitsPerPixel, width, height);
}

unsigned vsim_scene_step(void)
{
    return scenePlaying ? vsim::SceneStep() : 0;
}

DWORD vsim_scene_thread(void)
{
    return scenePlaying && sceneOptions.layeredWindow ? vsim::SceneScript::LAYERED_THREAD : 0;
}

void vsim_render_scene(unsigned step, int width, int height, int layeredWindow, unsigned char *rgb, int pitch)
{
    if (rgb == NULL || width <= 0 || height <= 0)
        return;
    vsim::SceneOptions options;
    options.width = width;
    options.height = height;
    options.layeredWindow = layeredWindow != 0;
    std::vector<uint32_t> pixels;
    vsim::SceneScript::Render(step, options, pixels, layeredWindow != 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t pixel = pixels[y * width + x];
            unsigned char *out = rgb + y * pitch + 3 * x;
            out[0] = static_cast<unsigned char>(pixel >> 16);
            out[1] = static_cast<unsigned char>(pixel >> 8);
            out[2] = static_cast<unsigned char>(pixel);
        }
}

int vsim_live_objects(void)
{
    return vsim::Sim().objects.Live().Total();
}

DWORD vsim_now(void)
{
    vsim::Clock &clock = vsim::Sim().clock;
    return clock.simulated ? clock.now : timeGetTime();
}

void vsim_advance(DWORD milliseconds)
{
    vsim::Clock &clock = vsim::Sim().clock;
    if (clock.simulated)
        clock.Advance(milliseconds);
}

void vsim_scene_type(unsigned character)
{
    vsim::TypeIntoScene(character);
}

void vsim_scene_point(int x, int y)
{
    vsim::PointInScene(x, y);
}

} // extern "C"
