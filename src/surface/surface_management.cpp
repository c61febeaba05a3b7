// Enabling, opening, closing and disabling the capture surface, and the
// simple commands on an open surface.
#include <string.h>

#include <algorithm>

#include "../display/display_config.h"
#include "../instance/capture_instance.h"
#include "../tracking/byte_order.h"

namespace {

// Larger than any display the driver serves; a reply beyond it is wrong.
const UINT32 MAX_SURFACE_SIDE = 32768;

UINT32 ShadowPitch(UINT32 width)
{
    return (width * 3 + 3) & ~3u;
}

} // namespace

bool CaptureInstance::ReadDeviceSettings(DEVMODEA &mode) const
{
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    mode.dmDriverExtra = 0;
    return EnumDisplaySettingsA(displayDevice.DeviceName, ENUM_CURRENT_SETTINGS, &mode) != FALSE;
}

HRESULT CaptureInstance::EnableSurface(UINT32 width, UINT32 height, BOOL cursor, BOOL attach)
{
    if (surfaceOpen)
        CloseSurface();
    if (attach) {
        HRESULT attached = SetAttached(TRUE, width, height);
        if (FAILED(attached))
            return attached;
    }
    requestedWidth = width;
    requestedHeight = height;

    HRESULT result = E_FAIL;
    displayModeRead = ReadDeviceSettings(displayMode);
    if (displayModeRead) {
        result = OpenSurface();
        if (SUCCEEDED(result)) {
            SetCursor(cursor);
            cursorPending = 0;
            return result;
        }
    }
    SetAttached(FALSE, 0, 0);
    return result;
}

// The out words are the driver's promises; those whose breach would make the
// library write outside its own memory or the driver's are checked here.
bool CaptureInstance::ValidateHandshake() const
{
    const SurfaceHandshake &h = handshake;
    if (h.surfaceWidth == 0 || h.surfaceHeight == 0 || h.surfaceWidth > MAX_SURFACE_SIDE ||
        h.surfaceHeight > MAX_SURFACE_SIDE || h.blockMap == 0)
        return false;
    if (h.blockColumns < BlocksCovering(h.surfaceWidth) || h.blockRows < BlocksCovering(h.surfaceHeight) ||
        h.blockColumns > BlocksCovering(MAX_SURFACE_SIDE) || h.blockRows > BlocksCovering(MAX_SURFACE_SIDE))
        return false;
    if (h.mapPitch < BlocksCovering(h.blockColumns) || h.mapPitch > BlocksCovering(MAX_SURFACE_SIDE))
        return false;
    if (h.directSurface)
        return h.surfaceBits != 0 && h.surfacePitch >= h.surfaceWidth * 3;
    return h.surfacePitch == ShadowPitch(h.surfaceWidth);
}

// The desktop's context from CreateDC belongs to no thread: the host may
// open, poll and close on different threads, and each refresh uses it
// without taking a context of its own. A failure releases what was made.
bool CaptureInstance::MakeShadowImage()
{
    const LONG width = static_cast<LONG>(handshake.surfaceWidth);
    const LONG height = static_cast<LONG>(handshake.surfaceHeight);
    screenDc.Reset(CreateDCA("DISPLAY", NULL, NULL, NULL));
    pointerKnown = 0;
    const bool made = screenDc.Valid() && shadowImage.Make(screenDc.Get(), width, height, 24) &&
                      screenBands.Make(screenDc.Get(), width, height) &&
                      ReserveWalkCopy();
    if (!made)
        ReleaseShadowImage();
    return made;
}

// Images before the context they were made compatible with.
void CaptureInstance::ReleaseShadowImage()
{
    pointerCopy.Release();
    pointerShape.Release();
    screenBands.Release();
    shadowImage.Release();
    screenDc.Reset();
    ReleaseWalkCopy();
}

// The walk copy, the map of reported blocks and the room for a band's
// rectangles (each covers a block at least; as many again to order them in)
// are sized once per open, so that no poll allocates and no map size can
// overflow the stack.
bool CaptureInstance::ReserveWalkCopy()
{
    walkCopySize = static_cast<SIZE_T>(handshake.mapPitch) * handshake.blockRows;
    walkCopy.Reset(static_cast<BYTE *>(HeapAlloc(GetProcessHeap(), 0, walkCopySize)));
    const SIZE_T imageRows = std::min(handshake.blockRows, BlocksCovering(handshake.surfaceHeight));
    reportedBlocks.Reset(static_cast<BYTE *>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(handshake.mapPitch) * imageRows)));
    const SIZE_T bandBlocks =
        static_cast<SIZE_T>(BlocksCovering(handshake.surfaceWidth)) * (screenBands.WholeLines() / 8 + 1);
    piecesRoom = static_cast<UINT32>(bandBlocks + HELD_PIECES);
    bandPieces.Reset(static_cast<BYTE *>(HeapAlloc(GetProcessHeap(), 0, 2 * SIZE_T(piecesRoom) * sizeof(RECT))));
    rowPieces.Reset(static_cast<BYTE *>(HeapAlloc(GetProcessHeap(), 0, bandBlocks * sizeof(PixelSpan))));
    const WalkGeometry geometry = Geometry();
    unreportedBlocks = geometry.columns * geometry.rows;
    return walkCopy.Valid() && reportedBlocks.Valid() && bandPieces.Valid() && rowPieces.Valid();
}

void CaptureInstance::ReleaseWalkCopy()
{
    walkCopy.Reset();
    reportedBlocks.Reset();
    bandPieces.Reset();
    rowPieces.Reset();
    walkCopySize = 0;
    unreportedBlocks = 0;
}

HRESULT CaptureInstance::OpenSurface()
{
    if (surfaceOpen)
        CloseSurface();
    driverDc.Reset(CreateDCA("DISPLAY", displayDevice.DeviceName, NULL, NULL));
    if (!driverDc.Valid())
        return E_FAIL;
    Escape(ESC_SURFACE_CLOSE, 0, NULL, 0, NULL);

    memset(&handshake, 0, sizeof(handshake));
    handshake.dirtyEventHandle = reinterpret_cast<uint32_t>(dirtyEvent.Get());
    handshake.movieEventHandle = reinterpret_cast<uint32_t>(movieEvent.Get());
    handshake.requestWidth = requestedWidth;
    handshake.requestHeight = requestedHeight;
    handshake.mirrorMode = isMirrorDevice ? 1 : 0;
    handshake.pixelFormat = ProbePixelFormat();

    if (Escape(ESC_SURFACE_OPEN, sizeof(handshake), &handshake, sizeof(handshake), &handshake) <= 0) {
        driverDc.Reset();
        return E_FAIL;
    }
    // A reply we cannot use safely, or a shadow image we cannot make, fails
    // the open as a refusal would, with the driver told to close.
    if (!ValidateHandshake() || (!handshake.directSurface && !MakeShadowImage())) {
        Escape(ESC_SURFACE_CLOSE, 0, NULL, 0, NULL);
        driverDc.Reset();
        return E_FAIL;
    }

    if (isMirrorDevice && handshake.directSurface && layeredThreadId) {
        layeredActive = 1;
        layeredFullCompare = 1;
        layeredPrevious.count = 0;
    } else {
        layeredActive = 0;
    }
    surfaceOpen = 1;
    return S_OK;
}

HRESULT CaptureInstance::CloseSurface()
{
    if (!surfaceOpen)
        return E_FAIL;
    ExitMovieMode();
    Escape(ESC_SURFACE_CLOSE, 0, NULL, 0, NULL);
    driverDc.Reset();
    ReleaseLayeredCaptures(0);
    ReleaseShadowImage();
    surfaceOpen = 0;
    return S_OK;
}

HRESULT CaptureInstance::DisableSurface()
{
    CloseSurface();
    // Before any enable has read the device's settings there is no position
    // to keep; saving one would overwrite the user's stored place.
    if (!isMirrorDevice && displayModeRead)
        SavePosition(displayMode.dmPosition.x, displayMode.dmPosition.y);
    return SetAttached(FALSE, 0, 0);
}

HRESULT CaptureInstance::GetSurfaceInfo(SurfaceInfo *info)
{
    if (!surfaceOpen)
        return E_FAIL;
    if (info == NULL)
        return E_INVALIDARG;
    info->surfaceWidth = handshake.surfaceWidth;
    info->surfaceHeight = handshake.surfaceHeight;
    info->surfacePitch = handshake.surfacePitch;
    info->originX = handshake.originX;
    info->originY = handshake.originY;
    info->blockColumns = handshake.blockColumns;
    info->blockRows = handshake.blockRows;
    info->mapPitch = handshake.mapPitch;
    info->pixels = handshake.directSurface ? reinterpret_cast<BYTE *>(handshake.surfaceBits) : shadowImage.Bits();
    return S_OK;
}

HRESULT CaptureInstance::SetCursor(BOOL enable)
{
    if (!surfaceOpen)
        return E_FAIL;
    cursorEnabled = enable;
    if (Escape(ESC_SET_CURSOR, sizeof(enable), &enable, 0, NULL) <= 0)
        return FailureResult();
    // Writing the pointer-shadow setting back unchanged makes the system set
    // the pointer again, so the driver's new pointer mode shows at once.
    // Without a value read there is nothing to write back: writing a guess
    // would change the user's setting.
    BOOL shadow = FALSE;
    if (SystemParametersInfoA(SPI_GETCURSORSHADOW, 0, &shadow, 0))
        SystemParametersInfoA(SPI_SETCURSORSHADOW, 0, reinterpret_cast<PVOID>(static_cast<INT_PTR>(shadow)), 0);
    return S_OK;
}

HRESULT CaptureInstance::SetDirtyRect(const RECT *rect)
{
    if (!surfaceOpen)
        return E_FAIL;
    if (rect == NULL)
        return E_INVALIDARG;
    if (Escape(ESC_SET_DIRTY_RECT, sizeof(*rect), rect, 0, NULL) <= 0)
        return FailureResult();
    return S_OK;
}
