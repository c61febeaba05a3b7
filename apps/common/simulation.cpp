#include "simulation.h"

#include <stdio.h>

#include "driver_movie_frame.h"
#include "vsim.h"

namespace apps {

bool Simulation::Start(const SimulationOptions &options, HMODULE vorlix, std::string &error)
{
    mode_ = options.mode;
    if (!Active())
        return true;
    virtual_ = options.virtualDisplay;
    shadow_ = options.shadow;
    waitEvent_ = options.waitEvent;
    realClock_ = options.realClock || mode_ == SimulateMode::Desktop;
    loseAfter_ = options.loseDriverAfter;
    backAfterMs_ = options.driverBackMs;

    VsimSetup setup = {};
    setup.extending = virtual_;
    setup.shadow = shadow_;
    setup.waitEvent = waitEvent_;
    setup.width = static_cast<int>(options.width);
    setup.height = static_cast<int>(options.height);
    setup.source = mode_ == SimulateMode::Scene     ? VSIM_SOURCE_SCENE
                   : mode_ == SimulateMode::Changes ? VSIM_SOURCE_CHANGES
                                                    : VSIM_SOURCE_DESKTOP;
    setup.layeredWindow = mode_ == SimulateMode::Scene;
    setup.realClock = realClock_;
    if (vsim_attach(vorlix) != 0 || vsim_setup(&setup) != 0) {
        error = "cannot start the driver simulator";
        return false;
    }
    if (mode_ == SimulateMode::Desktop) {
        width_ = GetSystemMetrics(SM_CXSCREEN);
        height_ = GetSystemMetrics(SM_CYSCREEN);
    } else {
        width_ = options.width;
        height_ = options.height;
    }
    return true;
}

std::string Simulation::DeviceName() const
{
    return vsim_device_name();
}

std::string Simulation::DeviceId() const
{
    return vsim_device_id();
}

DWORD Simulation::SceneThread() const
{
    return Scene() ? vsim_scene_thread() : 0;
}

std::string Simulation::Describe() const
{
    char text[256];
    snprintf(text, sizeof(text), "%s on a %s, %s image, %s, %s clock, %ux%u desktop",
             Scene() ? "scripted scene" : mode_ == SimulateMode::Changes ? "small changes" : "real desktop", virtual_ ? "virtual display" : "mirroring device",
             shadow_ ? "shadow" : "direct", waitEvent_ ? "event signalled" : "polled", realClock_ ? "real" : "simulated",
             width_, height_);
    return text;
}

unsigned Simulation::SceneStep() const
{
    return vsim_scene_step();
}

RECT Simulation::PointerRect(LONG originX, LONG originY) const
{
    RECT rect;
    vsim_pointer_rect(&rect);
    OffsetRect(&rect, -originX, -originY);
    return rect;
}

void Simulation::AfterFrame(unsigned frames)
{
    if (loseAfter_ < 0 || lost_ || frames < static_cast<unsigned>(loseAfter_))
        return;
    lost_ = true;
    lostTick_ = GetTickCount();
    vsim_set_driver_alive(0);
}

void Simulation::Tick()
{
    if (!lost_ || back_ || backAfterMs_ < 0 || GetTickCount() - lostTick_ < static_cast<DWORD>(backAfterMs_))
        return;
    back_ = true;
    vsim_set_driver_alive(1);
}

bool Simulation::DecodeMovieFrame(const MovieImage &image, UINT32 width, UINT32 height, UINT32 &pitch,
                                  unsigned &step)
{
    if (!MovieStatusCarriesFrame(image.status) || image.frame == NULL || !MovieFrameIsImage(image.frameInfo, width, height))
        return false;
    pitch = image.frameInfo[MOVIE_INFO_PITCH];
    step = image.frameInfo[MOVIE_INFO_SCENE_STEP];
    return true;
}

bool Simulation::PutBack(std::string &report) const
{
    int attached = vsim_device_attached();
    int live = vsim_live_objects();
    char text[160];
    snprintf(text, sizeof(text), "%s, %d library object%s left", attached ? "device still attached" : "device detached",
             live, live == 1 ? "" : "s");
    report = text;
    return !attached && live == 0;
}

} // namespace apps
