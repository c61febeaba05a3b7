// The command line of vorlix-record.
#pragma once

#include <windows.h>

#include <string>

#include "sim_options.h"

enum class ThreadChoice { None, Id, Scene };

struct Options {
    bool help = false;
    bool listDevices = false;
    std::string device;      // identifier or description; empty: the simulated device
    UINT32 width = 0;        // 0: the desktop's size
    UINT32 height = 0;
    DWORD timeoutMs = 100;   // of each VorlixGetDirtyInfo / VorlixGetMovieImage
    unsigned frames = 0;     // 0: no frame limit
    double seconds = 0;      // 0: no time limit
    bool pointer = true;
    ThreadChoice thread = ThreadChoice::None;
    DWORD threadId = 0;
    bool movie = false;
    std::string out = "vorlix-record-out";
    unsigned snapshotEvery = 100;
    std::string video;       // empty: no video
    unsigned fps = 30;
    std::string codec = "zmbv";
    double keyFrameSeconds = 10;

    SimulationOptions sim; // with --simulate only
    int simModeChangeMs = -1; // with --simulate scene: the display's mode changes then
    UINT32 simModeWidth = 0, simModeHeight = 0;
};

// false with a message for the user when the command line is wrong.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error);
const char *HelpText();
