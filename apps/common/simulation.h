// --simulate: the driver simulator attached to the loaded Vorlix.dll, and
// the things the simulated world does while a host runs.
#pragma once

#include <windows.h>

#include <string>

#include "sim_options.h"
#include "vorlix.h"

class Simulation {
public:
    bool Active() const { return mode_ != SimulateMode::Off; }
    bool Scene() const { return mode_ == SimulateMode::Scene; }
    // Attaches the simulator to vorlix and starts the simulated system.
    bool Start(const SimulationOptions &options, HMODULE vorlix, std::string &error);

    std::string DeviceName() const;
    std::string DeviceId() const;
    DWORD SceneThread() const;
    UINT32 DesktopWidth() const { return width_; }
    UINT32 DesktopHeight() const { return height_; }
    // "scene on a mirroring device, direct image, ..." for the summary.
    std::string Describe() const;

    // The step of the scene the image shows now.
    unsigned SceneStep() const;
    // The pointer's rectangle in image pixels of a surface at origin.
    RECT PointerRect(LONG originX, LONG originY) const;

    // After each frame: the driver goes away when its time has come.
    void AfterFrame(unsigned frames);
    // Before each call into the library: a driver that went away comes back.
    void Tick();

    // A movie frame of the simulated driver: 24-bit pixels, frameInfo
    // {bytes, width, height, pitch, step, 0}. false if it is not one of the
    // given size.
    static bool DecodeMovieFrame(const MovieImage &image, UINT32 width, UINT32 height, UINT32 &pitch,
                                 unsigned &step);

    // After VorlixUninitialize: false with what was left when the simulated
    // desktop is not as it was.
    bool PutBack(std::string &report) const;

private:
    SimulateMode mode_ = SimulateMode::Off;
    bool virtual_ = false, shadow_ = false, waitEvent_ = false, realClock_ = false;
    UINT32 width_ = 0, height_ = 0;
    int loseAfter_ = -1, backAfterMs_ = -1;
    bool lost_ = false, back_ = false;
    DWORD lostTick_ = 0;
};
