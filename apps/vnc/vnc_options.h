// The command line of vorlix-vnc.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "dialler.h"
#include "sim_options.h"

namespace apps::vnc {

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
    // The web port (the browser viewer and RFB over WebSocket); off unless
    // --http is given.
    bool http = false;
    std::string httpAddress = "127.0.0.1";
    int httpPort = 5800;
    std::vector<rfb::DialTarget> reverse; // viewers to connect out to
    DWORD reconnectMs = 10000;            // 0: never again after a drop
    SimulationOptions sim;
    // Simulation only: the display's mode changes after this many
    // milliseconds (a test of viewers following a new size); -1: never.
    int simModeChangeMs = -1;
    UINT32 simModeWidth = 0, simModeHeight = 0;
};

const char PASSWORD_VARIABLE[] = "VORLIX_VNC_PASSWORD";

bool ParseVncOptions(int argc, char **argv, VncOptions &options, std::string &error);
const char *VncHelpText();

} // namespace apps::vnc
