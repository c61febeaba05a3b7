// A second host process, for the tests that one name is claimed once in the
// whole system. It opens an instance on a simulated mirroring device whose
// description is the name given on the command line:
//
//   second_host open NAME
//       opens and closes the instance at once
//   second_host hold NAME READY RELEASE
//       opens the instance, sets the named event READY, and closes the
//       instance once the named event RELEASE is set (after 60 s at most)
//
// Exit code: 0 when the instance opened, else the initialiser's last-error
// value; USAGE_ERROR for a malformed command line.
#include <windows.h>

#include <string.h>

#include "vorlix.h"
#include "vorlix_sim.h"

namespace {

const int USAGE_ERROR = 0xFFFF;
const DWORD HOLD_LIMIT_MS = 60000;

} // namespace

int main(int argc, char **argv)
{
    bool hold = argc == 5 && strcmp(argv[1], "hold") == 0;
    if (!hold && !(argc == 3 && strcmp(argv[1], "open") == 0))
        return USAGE_ERROR;

    vsim::System &sim = vsim::Sim();
    sim.Attach(GetModuleHandleA("Vorlix.dll"));
    sim.displays.AddPrimary();
    sim.displays.AddMirrorDevice(argv[2]);

    VorlixHandle handle = VorlixInitialize(argv[2]);
    if (handle == NULL)
        return static_cast<int>(GetLastError());
    if (hold) {
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
        HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
        if (ready == NULL || release == NULL) {
            VorlixUninitialize(handle);
            return USAGE_ERROR;
        }
        SetEvent(ready);
        WaitForSingleObject(release, HOLD_LIMIT_MS);
        CloseHandle(ready);
        CloseHandle(release);
    }
    VorlixUninitialize(handle);
    return 0;
}
