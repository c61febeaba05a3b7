// The simulation options the host programs share: --simulate and --sim-*.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace apps {

// Changes: small changes and nothing else, for measuring a host's own cost
// of a change.
enum class SimulateMode { Off, Scene, Desktop, Changes };

struct SimulationOptions {
    SimulateMode mode = SimulateMode::Off;
    bool virtualDisplay = false; // a virtual display in place of a mirroring device
    bool shadow = false;         // the driver's image is not directly readable
    bool waitEvent = false;      // the driver signals its events
    bool realClock = false;      // the scene moves with real time
    UINT32 width = 1024, height = 768;
    int loseDriverAfter = -1; // frames; -1: never
    int driverBackMs = -1;    // after a loss; -1: never comes back
};

enum class OptionMatch { NotMine, Parsed, Bad };

// Parses one option if it is a simulation option. value() fetches the
// option's value (false when there is none, with the error set by it).
OptionMatch ParseSimulationOption(const std::string &name, const std::function<bool(std::string &)> &value,
                                  SimulationOptions &options, std::string &error);
// The options' lines for a program's --help.
const char *SimulationHelp();

} // namespace apps
