// The host programs' exit codes, one meaning for each number in both:
// vorlix-record and vorlix-vnc list the ones they use in --help, and
// docs/host-guide.md and docs/vnc.md give them as tables.
#pragma once

#include "vorlix_host.h"

enum ExitCode {
    EXIT_RUN_COMPLETE = 0,       // the run ended at its frame count or time, or at the end of --help
    EXIT_USAGE = 1,              // a malformed or unknown option
    EXIT_LIBRARY_MISSING = 2,    // Vorlix.dll not found, or an export missing
    EXIT_UNKNOWN_DEVICE = 3,     // no display device with that identifier or description
    EXIT_DEVICE_IN_USE = 4,      // another host holds an instance on the device
    EXIT_SIZE_REJECTED = 5,      // the device cannot take a surface of that size
    EXIT_OUTPUT_UNWRITABLE = 6,  // vorlix-record: an output file or folder cannot be made or written (a full disk)
    EXIT_DRIVER_LOST = 7,        // the driver stopped answering and the surface could not be repaired
    EXIT_CAPTURE_FAILED = 8,     // any other failure of the library
    EXIT_NO_DISPLAY = 9,         // no desktop to read (under Wine: no X display)
    EXIT_CANNOT_LISTEN = 10,     // vorlix-vnc: no socket, or the address and port cannot be listened on
    EXIT_INTERRUPTED = 130,      // Ctrl+C (or Ctrl+Break, or the console closing) ended the run
};

// The code for a capture that could not start or could not go on, by the
// host library's reason.
ExitCode CaptureExitCode(const vorlix::Result &result);
