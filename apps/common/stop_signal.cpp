#include "stop_signal.h"

#include <windows.h>

namespace {

volatile LONG stopRequested = 0;
HANDLE handled = NULL;

// How long a closing console waits for the loop to put the desktop back;
// Windows ends the process a few seconds after the handler returns anyway.
const DWORD CLOSE_WAIT_MS = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    InterlockedExchange(&stopRequested, 1);
    // The handler runs on a thread of its own; for a closing console the
    // process ends when it returns, so it waits for the loop to finish.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(handled, CLOSE_WAIT_MS);
    return TRUE;
}

} // namespace

void InstallStopHandler()
{
    handled = CreateEventA(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested()
{
    return InterlockedCompareExchange(&stopRequested, 0, 0) != 0;
}

void StopHandled()
{
    if (handled != NULL)
        SetEvent(handled);
}
