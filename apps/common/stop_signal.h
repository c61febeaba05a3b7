// Ctrl+C, Ctrl+Break and the console closing ask the run to stop; the
// capture loop sees the request within one time-out and puts the desktop
// back before the process ends.
#pragma once

void InstallStopHandler();
bool StopRequested();
// The loop has put the desktop back: a console that is closing may now end
// the process.
void StopHandled();
