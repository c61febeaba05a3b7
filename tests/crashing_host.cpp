// A host that crash_host_test terminates in the middle of its work. It opens
// an instance on a simulated capture device, enables a surface, enters full
// movie mode, tells the test and then waits to be killed:
//
//   crashing_host mirror|extending READY
//       READY is the name of an event the test made; it is set once the
//       surface is open and movie mode is on.
//
// Exit code, when it is not killed: the step that failed (below), or
// NOT_KILLED when nobody terminated it within a minute.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "vorlix.h"
#include "vorlix_sim.h"

namespace {

enum ExitCode { USAGE_ERROR = 1, INITIALIZE_FAILED, ENABLE_FAILED, MOVIE_FAILED, NO_READY_EVENT, NOT_KILLED };

const DWORD KILL_WAIT_MS = 60000;

} // namespace

int main(int argc, char **argv)
{
    bool mirror = argc == 3 && strcmp(argv[1], "mirror") == 0;
    if (argc != 3 || (!mirror && strcmp(argv[1], "extending") != 0))
        return USAGE_ERROR;

    vsim::System &sim = vsim::Sim();
    sim.Attach(GetModuleHandleA("Vorlix.dll"));
    sim.displays.AddPrimary();
    size_t device = mirror ? sim.displays.AddMirrorDevice() : sim.displays.AddExtendingDevice();

    VorlixHandle handle = VorlixInitialize(sim.displays.devices[device].description.c_str());
    if (handle == NULL)
        return INITIALIZE_FAILED;
    if (VorlixEnableSurface(handle, 1024, 768, TRUE) != S_OK)
        return ENABLE_FAILED;
    if (VorlixEnterFullMovieMode(handle) != S_OK)
        return MOVIE_FAILED;
    printf("movie file %s\n", sim.driver.moviePath.c_str());
    fflush(stdout);

    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (ready == NULL)
        return NO_READY_EVENT;
    SetEvent(ready);
    // Nothing here ends the wait but the test's TerminateProcess.
    HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
    WaitForSingleObject(never, KILL_WAIT_MS);
    return NOT_KILLED;
}
