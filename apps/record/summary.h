// The summary printed at the end of a run and written to summary.txt: one
// "name: value" line each, and an "image:" line per snapshot with the frame,
// and in simulation the scene step and pointer rectangle it shows.
#pragma once

#include <string>

#include "recorder.h"

std::string FormatSummary(const RunReport &report);
