// The command line of vorlix-vnc.
#pragma once

#include <windows.h>

#include <string>

#include "sim_options.h"

struct VncOptions {
    bool help = false;
    bool listDevices = false;
    std::string address = "127.0.0.1";
    int port = 5900;             // 0: any free port (printed)
    std::string passwordFile;    // else VORLIX_VNC_PASSWORD, else none
    bool allowInput = false;
    std::string device;          // empty: the first capture device
    UINT32 width = 0, height = 0; // 0: the desktop's size
    DWORD timeoutMs = 50;        // of each wait for changes
    double seconds = 0;          // 0: until Ctrl+C
    unsigned maxViewers = 32;
    SimulationOptions sim;
    // Simulation only: the display's mode changes after this many
    // milliseconds (a test of viewers following a new size); -1: never.
    int simModeChangeMs = -1;
    UINT32 simModeWidth = 0, simModeHeight = 0;
};

const char PASSWORD_VARIABLE[] = "VORLIX_VNC_PASSWORD";

bool ParseVncOptions(int argc, char **argv, VncOptions &options, std::string &error);
const char *VncHelpText();
