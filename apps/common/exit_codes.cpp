#include "exit_codes.h"

ExitCode CaptureExitCode(const vorlix::Result &result)
{
    switch (result.reason) {
    case vorlix::Reason::LibraryMissing:
        return EXIT_LIBRARY_MISSING;
    case vorlix::Reason::NoDevice:
        return EXIT_UNKNOWN_DEVICE;
    case vorlix::Reason::DeviceInUse:
        return EXIT_DEVICE_IN_USE;
    case vorlix::Reason::SizeRejected:
        return EXIT_SIZE_REJECTED;
    case vorlix::Reason::DriverLost:
        return EXIT_DRIVER_LOST;
    default:
        // A device name the system refuses outright is a bad command line.
        return result.code == HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) ? EXIT_USAGE : EXIT_CAPTURE_FAILED;
    }
}
