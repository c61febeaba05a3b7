// --list-devices: the display devices a host program can name, or the
// simulated capture device under --simulate.
#pragma once

#include "simulation.h"

void ListDevices(const Simulation &simulation);
