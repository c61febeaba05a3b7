// Ctrl+C, Ctrl+Break and the console closing ask the run to stop; the
// capture loop sees the request within one time-out and puts the desktop
// back before the process ends.
#pragma once

namespace apps {

void InstallStopHandler();
bool StopRequested();
// What asked the run to stop, for its summary: "Ctrl+C", "Ctrl+Break",
// "the console closing", "the user logging off", "the system shutting
// down"; empty while nothing did.
const char *StopEvent();
// The loop has put the desktop back: a console that is closing may now end
// the process.
void StopHandled();

} // namespace apps
