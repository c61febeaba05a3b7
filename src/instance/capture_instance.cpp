// Construction and teardown of a capture instance.
#include "capture_instance.h"

#include <string.h>

#include <new>

#include "../display/display_config.h"
#include "../movie/movie_files.h"
#include "device_search.h"
#include "driver_devices.h"

namespace {

const char MUTEX_PREFIX[] = "Global\\{3C9E52A7-41D0-4B86-9F1E-7A20D64B8C15}";

// Builds the mutex name that claims the device name system-wide. The name is
// appended unchanged, as other programs may look for it; the device that the
// name finds is claimed on its own (ClaimDevice).
void BuildMutexName(const char *name, char (&mutexName)[sizeof(MUTEX_PREFIX) + DEVICE_OPEN_NAME_MAX])
{
    memcpy(mutexName, MUTEX_PREFIX, sizeof(MUTEX_PREFIX) - 1);
    strcpy(mutexName + sizeof(MUTEX_PREFIX) - 1, name);
}

} // namespace

DWORD CaptureInstance::Create(const char *name, DWORD threadId, LONG repairMode, CaptureInstance *&instance)
{
    instance = NULL;
    // The instance lives on the process heap rather than through operator
    // new: the C++ runtime's allocator is prebuilt for later processors than
    // the library runs on.
    void *memory = HeapAlloc(GetProcessHeap(), 0, sizeof(CaptureInstance));
    if (memory == NULL)
        return ERROR_OUTOFMEMORY;
    CaptureInstance *created = new (memory) CaptureInstance(repairMode);
    DWORD error = created->Start(name, threadId);
    if (error != ERROR_SUCCESS) {
        Destroy(created);
        return error;
    }
    instance = created;
    return ERROR_SUCCESS;
}

void CaptureInstance::Destroy(CaptureInstance *instance)
{
    instance->~CaptureInstance();
    HeapFree(GetProcessHeap(), 0, instance);
}

CaptureInstance::CaptureInstance(LONG repairModeArgument)
    : repairMode(repairModeArgument), isVistaOrLater(FALSE), hasD3D9Ex(FALSE), isMirrorDevice(FALSE),
      emulationSwitched(FALSE), compositionEnabled(1), displayModeRead(FALSE), requestedWidth(0),
      requestedHeight(0), layeredActive(FALSE), layeredThreadId(0), layeredFullCompare(FALSE), walkCopySize(0),
      unreportedBlocks(0), surfaceOpen(0), cursorEnabled(FALSE), cursorPending(FALSE),
      pointerKnown(FALSE), movieViewSize(0)
{
    // Fields that only later operations fill are zeroed, so that an operation
    // reaching them early (SetLayeredThread before any open, a disable before
    // any enable) sees "nothing captured" rather than garbage.
    deviceName[0] = '\0';
    memset(&displayDevice, 0, sizeof(displayDevice));
    memset(&handshake, 0, sizeof(handshake));
    memset(&displayMode, 0, sizeof(displayMode));
    memset(&cursorRect, 0, sizeof(cursorRect));
    memset(&pointerSeen, 0, sizeof(pointerSeen));
    memset(movieFilePath, 0, sizeof(movieFilePath));
    memset(&layeredPrevious, 0, sizeof(layeredPrevious));
}

// Each failure returns at once; Create's Destroy then releases what was made.
DWORD CaptureInstance::Start(const char *name, DWORD threadId)
{
    isVistaOrLater = IsVistaOrLater();
    hasD3D9Ex = HasDirect3D9Ex();

    dirtyEvent.Reset(CreateEventA(NULL, TRUE, FALSE, NULL));
    movieEvent.Reset(CreateEventA(NULL, TRUE, FALSE, NULL));
    if (!dirtyEvent.Valid() || !movieEvent.Valid())
        return ERROR_OUTOFMEMORY;

    dwmLibrary.Reset(LoadLibraryA("dwmapi.dll"));

    if (name == NULL || strlen(name) > DEVICE_OPEN_NAME_MAX)
        return ERROR_INVALID_PARAMETER;

    // A name with a backslash fails here too: no kernel object's name holds
    // one after its namespace.
    char mutexName[sizeof(MUTEX_PREFIX) + DEVICE_OPEN_NAME_MAX];
    BuildMutexName(name, mutexName);
    HANDLE mutex = CreateMutexA(NULL, FALSE, mutexName);
    const bool taken = mutex != NULL && GetLastError() == ERROR_ALREADY_EXISTS;
    instanceMutex.Reset(mutex);
    if (!instanceMutex.Valid() || taken)
        return ERROR_ACCESS_DENIED;

    strcpy(deviceName, name);

    if (!FindCaptureDevice(deviceName, displayDevice))
        return ERROR_NOT_FOUND;
    // One device answers to many name strings; a second instance on it
    // would detach it under the first.
    deviceMutex.Reset(ClaimDevice(displayDevice));
    if (!deviceMutex.Valid())
        return ERROR_ACCESS_DENIED;

    isMirrorDevice = (displayDevice.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ? 1 : 0;
    if (displayDevice.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)
        SetAttached(FALSE, 0, 0);
    SetEnableAllowed(FALSE);
    SetDirectDrawEmulation(TRUE);
    emulationSwitched = TRUE;
    DeleteStaleMovieFiles();

    layeredActive = FALSE;
    if (threadId == 0)
        layeredThreadId = GetCurrentThreadId();
    else if (threadId == 0xFFFFFFFF)
        layeredThreadId = 0;
    else
        layeredThreadId = threadId;
    return ERROR_SUCCESS;
}

// The ordered side effects are made here; the members then release the rest
// in the order of their declaration, from the last one up.
CaptureInstance::~CaptureInstance()
{
    if (surfaceOpen)
        DisableSurface();
    // Switching emulation off for an instance that failed before switching
    // it on would take it from another instance that is still running.
    if (emulationSwitched)
        SetDirectDrawEmulation(FALSE);
    if (compositionEnabled == 0)
        SetComposition(1);
}
