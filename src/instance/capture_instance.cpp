// Construction and teardown of a capture instance.
#include "capture_instance.h"

#include <string.h>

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

CaptureInstance::CaptureInstance(const char *name, DWORD threadId, LONG repairModeArgument)
    : instanceMutex(NULL), deviceMutex(NULL), repairMode(repairModeArgument), surfaceOpen(0), driverDc(NULL),
      isVistaOrLater(FALSE), hasD3D9Ex(FALSE), isMirrorDevice(FALSE), displayModeRead(FALSE),
      requestedWidth(0), requestedHeight(0), dirtyEvent(NULL), screenDc(NULL), shadowDc(NULL),
      shadowBitmap(NULL), shadowBits(NULL), walkCopy(NULL), walkCopySize(0), cursorEnabled(FALSE),
      cursorPending(FALSE), movieFile(INVALID_HANDLE_VALUE), movieMapping(NULL), movieView(NULL),
      movieViewSize(0), movieEvent(NULL), layeredActive(FALSE), layeredThreadId(0),
      layeredFullCompare(FALSE), dwmLibrary(NULL), compositionEnabled(1)
{
    // Fields that only later operations fill are zeroed, so that an operation
    // reaching them early (SetLayeredThread before any open, a disable before
    // any enable) sees "nothing captured" rather than garbage.
    deviceName[0] = '\0';
    memset(&displayDevice, 0, sizeof(displayDevice));
    memset(&handshake, 0, sizeof(handshake));
    memset(&displayMode, 0, sizeof(displayMode));
    memset(&cursorRect, 0, sizeof(cursorRect));
    memset(movieFilePath, 0, sizeof(movieFilePath));
    memset(&layeredPrevious, 0, sizeof(layeredPrevious));
    memset(&screenCopy, 0, sizeof(screenCopy));
    memset(layeredCaptures, 0, sizeof(layeredCaptures));

    isVistaOrLater = IsVistaOrLater();
    hasD3D9Ex = HasDirect3D9Ex();

    dirtyEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    movieEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (dirtyEvent == NULL || movieEvent == NULL) {
        SetLastError(ERROR_OUTOFMEMORY);
        return;
    }

    dwmLibrary = LoadLibraryA("dwmapi.dll");

    if (name == NULL || strlen(name) > DEVICE_OPEN_NAME_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }

    char mutexName[sizeof(MUTEX_PREFIX) + DEVICE_OPEN_NAME_MAX];
    BuildMutexName(name, mutexName);
    instanceMutex = CreateMutexA(NULL, FALSE, mutexName);
    if (instanceMutex == NULL || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (instanceMutex != NULL)
            CloseHandle(instanceMutex);
        instanceMutex = NULL;
        SetLastError(ERROR_ACCESS_DENIED);
        return;
    }

    strcpy(deviceName, name);

    if (!FindCaptureDevice(deviceName, displayDevice)) {
        CloseHandle(instanceMutex);
        instanceMutex = NULL;
        SetLastError(ERROR_NOT_FOUND);
        return;
    }
    // One device answers to many name strings; a second instance on it
    // would detach it under the first.
    deviceMutex = ClaimDevice(displayDevice);
    if (deviceMutex == NULL) {
        CloseHandle(instanceMutex);
        instanceMutex = NULL;
        SetLastError(ERROR_ACCESS_DENIED);
        return;
    }

    isMirrorDevice = (displayDevice.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ? 1 : 0;
    if (displayDevice.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)
        SetAttached(FALSE, 0, 0);
    SetEnableAllowed(FALSE);
    SetDirectDrawEmulation(TRUE);
    DeleteStaleMovieFiles();

    layeredActive = FALSE;
    if (threadId == 0)
        layeredThreadId = GetCurrentThreadId();
    else if (threadId == 0xFFFFFFFF)
        layeredThreadId = 0;
    else
        layeredThreadId = threadId;

    SetLastError(ERROR_SUCCESS);
}

CaptureInstance::~CaptureInstance()
{
    if (surfaceOpen)
        DisableSurface();
    // Only a construction that succeeded holds the mutex, and only such a one
    // switched emulation on; switching it off after a failed one would take it
    // from another instance that is still running.
    if (instanceMutex != NULL)
        SetDirectDrawEmulation(FALSE);
    if (compositionEnabled == 0)
        SetComposition(1);
    if (dwmLibrary != NULL)
        FreeLibrary(dwmLibrary);
    if (instanceMutex != NULL) {
        CloseHandle(instanceMutex);
        instanceMutex = NULL;
    }
    if (deviceMutex != NULL) {
        CloseHandle(deviceMutex);
        deviceMutex = NULL;
    }
    if (dirtyEvent != NULL)
        CloseHandle(dirtyEvent);
    if (movieEvent != NULL)
        CloseHandle(movieEvent);
}
