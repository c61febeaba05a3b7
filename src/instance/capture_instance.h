// CaptureInstance: everything a host opens with an initialiser. Each member
// function is one operation of the library; the folder of its subsystem holds
// its definition (display/, surface/, tracking/, movie/).
#pragma once

#include <windows.h>

#include "driver_escapes.h"
#include "../handles/owned.h"
#include "../tracking/band_images.h"
#include "../tracking/copy_plan.h"
#include "../tracking/dib_image.h"
#include "../tracking/layered_window_set.h"
#include "../tracking/pointer_shape.h"
#include "../tracking/pointer_state.h"
#include "vorlix.h"

class CaptureInstance {
public:
    // Opens an instance on the device that name finds: ERROR_SUCCESS with
    // instance set, or the error for the host to read, with nothing held.
    static DWORD Create(const char *name, DWORD threadId, LONG repairMode, CaptureInstance *&instance);
    // Tears the instance down and frees it.
    static void Destroy(CaptureInstance *instance);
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
    void MarkBlocksIn(BYTE *map, const RECT &rect) const;
    BOOL AnyBlockDirty(const RECT &rect) const;
    HRESULT RefreshShadow(const DirtyPollReply &reply);
    HRESULT SetLayeredThread(DWORD threadId);
    void CaptureLayeredWindows(LayeredWindowSet &set, bool reported);
    void MergeLayeredWindows(LayeredWindowSet &set, MergeMode mode);
    void ReleaseLayeredWindows(LayeredWindowSet &set);
    HRESULT GetDirtyInfo(DirtyInfo *info, DWORD timeout);

    // Full movie mode (movie/)
    HRESULT EnterMovieMode();
    HRESULT GetMovieImage(MovieImage *image, DWORD timeout);
    HRESULT ExitMovieMode();

private:
    explicit CaptureInstance(LONG repairMode);
    ~CaptureInstance();
    DWORD Start(const char *name, DWORD threadId);

    int Escape(int code, int inputSize, const void *input, int outputSize, void *output);
    bool ValidateHandshake() const;
    bool MakeShadowImage();
    void ReleaseShadowImage();
    bool ReserveWalkCopy();
    void ReleaseWalkCopy();
    bool ReadDeviceSettings(DEVMODEA &mode) const;
    void ToImageCoordinates(POINT &position) const;
    void ToImageCoordinates(RECT &rect) const;
    bool ProbePointer(bool reported, RECT &bounds);
    HRESULT CopyFromScreen(HDC into, const RECT &r);
    HRESULT CopyChangedBlocks(const RECT *pointer, bool keepPointerPixels);
    WalkGeometry Geometry() const;
    HRESULT CopyBand(const WalkGeometry &geometry, RECT *pieces, unsigned count, const RECT *pointer);
    HRESULT CopyGroup(const RECT &bound, const RECT *pieces, unsigned count, const RECT *pointer);
    void ConvertPieces(const DibImage &band, POINT origin, const RECT &part, const RECT *pieces, unsigned count);
    bool KeepPointerRoom(const RECT &visible);
    void KeepPointerPixels(const DibImage &band, POINT origin, const RECT &r, const RECT &visible);
    void DrawPointer(const RECT &bounds, const RECT &visible, bool composed);
    void ConvertToRgb(const DibImage &from, POINT origin, const RECT &r);
    RECT CaptureRect(const LayeredWindowSet &set, unsigned slot) const;
    bool KeepDesktopDc();
    bool KeepLayeredCapture(unsigned slot, LONG width, LONG height);
    void ReleaseLayeredCaptures(unsigned firstSlot);
    bool MergeCapture(const LayeredWindowSet &set, unsigned slot, MergeMode mode);
    void DrawPointerInBand(const LayeredWindowSet &set, const DibImage &band, const RECT &part);
    void MergeCopy(const BYTE *capture, const RECT &part);
    void MergeCompare(const BYTE *capture, const RECT &part);

    // Members are destroyed from the last one up, in the order of
    // CloseSurface and then of the destructor's end: the movie file's view,
    // mapping and file, the driver's context, the shadow refresh's images,
    // the overlay's captures, then dwmapi.dll, the claims on the name and on
    // the device, and last the events the driver was handed.
    OwnedHandle movieEvent;
    OwnedHandle dirtyEvent;
    OwnedHandle deviceMutex; // the claim on the device found, whatever name found it
    OwnedHandle instanceMutex;
    OwnedModule dwmLibrary;

    char deviceName[64];
    DISPLAY_DEVICEA displayDevice;
    LONG repairMode;
    BOOL isVistaOrLater;
    BOOL hasD3D9Ex;
    BOOL isMirrorDevice;
    BOOL emulationSwitched; // this instance switched DirectDraw emulation on
    UINT compositionEnabled;
    DEVMODEA displayMode;
    BOOL displayModeRead; // displayMode holds settings read from the device
    UINT32 requestedWidth;
    UINT32 requestedHeight;

    BOOL layeredActive;
    DWORD layeredThreadId;
    BOOL layeredFullCompare;
    LayeredWindowSet layeredPrevious;
    DibImage layeredCaptures[MAX_LAYERED_WINDOWS]; // a band image by slot, kept while its size holds

    // Without a direct surface: a private copy of the block map for the
    // shadow walk, the blocks reported to the host since the open (a map of
    // the same layout) and how many were not yet, room for the rectangles
    // of the bands read together (twice: the second half is the order's
    // spare room) and for the spans of those that cover one block row, the
    // 24-bit shadow image, the 32-bit images copies from the screen land in
    // (GDI copies into them at memory speed) to be converted into the shadow
    // image from there: one band's memory in several shapes and the
    // pointer's area (for a shape DrawIconEx draws in each refresh), and the
    // desktop's context from CreateDC, which any thread may use and delete,
    // made once (with a direct surface, by the overlay's first pass with a
    // window).
    OwnedHeapBlock walkCopy;
    SIZE_T walkCopySize;
    OwnedHeapBlock reportedBlocks;
    UINT32 unreportedBlocks;
    OwnedHeapBlock bandPieces;
    UINT32 piecesRoom;
    OwnedHeapBlock rowPieces;
    OwnedDc screenDc;
    DibImage shadowImage;
    BandImages screenBands;
    DibImage pointerCopy;

    LONG surfaceOpen;
    OwnedDc driverDc;
    SurfaceHandshake handshake;
    BOOL cursorEnabled;
    BOOL cursorPending;
    RECT cursorRect;
    BOOL pointerKnown; // pointerSeen holds the pointer the last refresh or pass read
    PointerState pointerSeen;
    PointerShape pointerShape; // pointerSeen's shape as drawn once, for the refresh and the overlay to compose

    char movieFilePath[MAX_PATH];
    OwnedFile movieFile;
    OwnedHandle movieMapping;
    OwnedView movieView;
    SIZE_T movieViewSize;
};
