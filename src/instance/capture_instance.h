// CaptureInstance: everything a host opens with an initialiser. Each member
// function is one operation of the library; the folder of its subsystem holds
// its definition (display/, surface/, tracking/, movie/).
#pragma once

#include <windows.h>

#include "driver_escapes.h"
#include "../tracking/dib_image.h"
#include "../tracking/layered_window_set.h"
#include "vorlix.h"

class CaptureInstance {
public:
    CaptureInstance(const char *name, DWORD threadId, LONG repairMode);
    ~CaptureInstance();
    CaptureInstance(const CaptureInstance &) = delete;
    CaptureInstance &operator=(const CaptureInstance &) = delete;

    // Display configuration (display/)
    HRESULT SetAttached(BOOL attach, UINT32 width, UINT32 height);
    HRESULT SetEnableAllowed(BOOL allowed);
    HRESULT AttachMirror(BOOL attach);
    HRESULT AttachExtended(BOOL attach, UINT32 width, UINT32 height);
    HRESULT SetComposition(UINT enable);

    // Driver channel and surface (surface/)
    BOOL IsDriverAlive();
    HRESULT FailureResult();
    HRESULT EnableSurface(UINT32 width, UINT32 height, BOOL cursor, BOOL attach);
    HRESULT OpenSurface();
    UINT32 ProbePixelFormat();
    HRESULT CloseSurface();
    HRESULT DisableSurface();
    HRESULT GetSurfaceInfo(SurfaceInfo *info);
    HRESULT SetCursor(BOOL enable);
    HRESULT SetDirtyRect(const RECT *rect);
    HRESULT Repair();
    LONG IsSurfaceOpen() const { return surfaceOpen; }

    // Change tracking (tracking/)
    void MarkBlocks(const RECT &rect);
    BOOL AnyBlockDirty(const RECT &rect) const;
    HRESULT RefreshShadow(const DirtyPollReply &reply);
    HRESULT SetLayeredThread(DWORD threadId);
    void CaptureLayeredWindows(LayeredWindowSet &set);
    void MergeLayeredWindows(const LayeredWindowSet &set, MergeMode mode);
    void ReleaseLayeredWindows(LayeredWindowSet &set);
    HRESULT GetDirtyInfo(DirtyInfo *info, DWORD timeout);

    // Full movie mode (movie/)
    HRESULT EnterMovieMode();
    HRESULT GetMovieImage(MovieImage *image, DWORD timeout);
    HRESULT ExitMovieMode();

private:
    int Escape(int code, int inputSize, const void *input, int outputSize, void *output);
    bool ValidateHandshake() const;
    bool MakeShadowImage();
    void ReleaseShadowImage();
    bool ReserveWalkCopy();
    void ReleaseWalkCopy();
    bool ReadDeviceSettings(DEVMODEA &mode) const;
    void ToImageCoordinates(POINT &position) const;
    void ToImageCoordinates(RECT &rect) const;
    HRESULT CopyFromScreen(int x, int y, int width, int height);
    HRESULT RefreshFromScreen(const DirtyPollReply &reply);
    HRESULT CopyChangedBlocks();
    void ConvertToRgb(int left, int top, int right, int bottom);
    bool KeepLayeredCapture(unsigned slot, HDC screen, LONG width, LONG height);
    void ReleaseLayeredCaptures(unsigned firstSlot);
    void MergeCopy(const LayeredWindowSet &set, unsigned slot);
    void MergeCompare(const LayeredWindowSet &set, unsigned slot);

    char deviceName[64];
    HANDLE instanceMutex;
    HANDLE deviceMutex; // the claim on the device found, whatever name found it
    DISPLAY_DEVICEA displayDevice;
    LONG repairMode;
    LONG surfaceOpen;
    HDC driverDc;
    BOOL isVistaOrLater;
    BOOL hasD3D9Ex;
    BOOL isMirrorDevice;
    SurfaceHandshake handshake;
    DEVMODEA displayMode;
    BOOL displayModeRead; // displayMode holds settings read from the device
    UINT32 requestedWidth;
    UINT32 requestedHeight;
    HANDLE dirtyEvent;
    HDC screenDc; // the screen's, held only within one shadow refresh
    HDC shadowDc;
    HBITMAP shadowBitmap;
    BYTE *shadowBits;
    // Copies from the screen land in this 32-bit image (GDI copies into it at
    // memory speed) and are converted into the shadow image from there.
    DibImage screenCopy;
    BYTE *walkCopy; // private copy of the block map for the shadow walk
    SIZE_T walkCopySize;
    BOOL cursorEnabled;
    BOOL cursorPending;
    RECT cursorRect;
    char movieFilePath[MAX_PATH];
    HANDLE movieFile;
    HANDLE movieMapping;
    BYTE *movieView;
    SIZE_T movieViewSize;
    HANDLE movieEvent;
    BOOL layeredActive;
    DWORD layeredThreadId;
    BOOL layeredFullCompare;
    LayeredWindowSet layeredPrevious;
    DibImage layeredCaptures[MAX_LAYERED_WINDOWS]; // by slot, kept while their size holds
    HMODULE dwmLibrary;
    UINT compositionEnabled;
};
