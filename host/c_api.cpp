// The exports of VorlixHost.dll: the C records of vorlix_host_c.h turned
// into the engine's types and back. Nothing but plain data crosses: every
// entry point catches whatever the engine might throw.
#include <new>

#include <stddef.h>
#include <string.h>

#include "capturer.h"
#include "pointer_compose.h"
#include "results.h"
#include "text.h"
#include "vorlix_host_c.h"

struct VorlixHostCapturer {
    vorlix::engine::Capturer engine;
};

namespace vorlix::engine {

namespace {

static_assert(sizeof(Rect) == sizeof(RECT) && offsetof(Rect, bottom) == offsetof(RECT, bottom),
              "a frame's rectangles are handed out as RECTs");
static_assert(sizeof(Move) == sizeof(VorlixHostMove) && offsetof(Move, source) == offsetof(VorlixHostMove, source),
              "a frame's moves are handed out as VorlixHostMoves");

FrameRecord *RecordOf(const VorlixHostFrame *frame)
{
    return reinterpret_cast<FrameRecord *>(const_cast<VorlixHostFrame *>(frame));
}

INT32 Fill(const Result &from, VorlixHostResult *to)
{
    if (to != NULL && to->size >= sizeof(VorlixHostResult)) {
        to->status = static_cast<INT32>(from.status);
        to->reason = static_cast<INT32>(from.reason);
        to->code = from.code;
        to->messageLength = CopyText(from.message, to->message, to->messageCapacity);
    }
    return static_cast<INT32>(from.status);
}

INT32 BadArgument(const char *what, VorlixHostResult *result)
{
    return Fill(Failure(Status::Permanent, Reason::BadArgument, E_INVALIDARG, "%s", what), result);
}

// Runs an entry point's work; no exception leaves the DLL.
template <typename Work> INT32 Shielded(VorlixHostResult *result, Work work)
{
    if (result != NULL && result->size < sizeof(VorlixHostResult))
        return static_cast<INT32>(Status::Permanent);
    try {
        return Fill(work(), result);
    } catch (const std::bad_alloc &) {
        return Fill(Failure(Status::Temporary, Reason::OutOfMemory, E_OUTOFMEMORY, "out of memory"), result);
    } catch (...) {
        return Fill(Failure(Status::Permanent, Reason::Failed, E_FAIL, "unexpected failure inside the host library"),
                    result);
    }
}

std::string TextOf(const char *text)
{
    return text != NULL ? std::string(text) : std::string();
}

void Put(const std::string &codePageText, char (&field)[VORLIX_HOST_TEXT_BYTES])
{
    CopyText(Utf8FromCodePage(codePageText), field, VORLIX_HOST_TEXT_BYTES);
}

void FillDevice(const Device &from, VorlixHostDevice &to)
{
    UINT32 size = to.size;
    memset(&to, 0, sizeof(to));
    to.size = size;
    Put(from.name, to.name);
    Put(from.description, to.description);
    Put(from.identifier, to.identifier);
    Put(from.openName, to.openName);
    to.kind = from.kind == DeviceKind::Mirroring ? VORLIX_HOST_MIRRORING : VORLIX_HOST_VIRTUAL;
    to.capture = from.capture;
    to.attached = from.attached;
    to.primary = from.primary;
    to.x = from.position.x;
    to.y = from.position.y;
    to.width = from.size.width;
    to.height = from.size.height;
    to.bitsPerPixel = from.bitsPerPixel;
}

bool OptionsOf(const VorlixHostOptions &from, CaptureOptions &to)
{
    if (from.format < VORLIX_HOST_RGB24 || from.format > VORLIX_HOST_RGBX32 || from.frames < 2 ||
        from.frames > VORLIX_HOST_MAX_FRAMES || from.width < 0 || from.height < 0)
        return false;
    to.device = CodePageFromUtf8(TextOf(from.device));
    to.size = Size{from.width, from.height};
    to.drawPointer = from.drawPointer != 0;
    to.readPointer = from.readPointer != 0;
    to.transparentThread = from.transparentThread;
    to.maxRectangles = from.maxRectangles;
    to.coalesceLimit = from.coalesceLimit;
    to.movie = from.movie != 0;
    to.repairPatienceMs = from.repairPatienceMs;
    to.libraryPath = TextOf(from.libraryPath);
    to.format = static_cast<PixelFormat>(from.format);
    to.detectMoves = from.detectMoves != 0;
    to.frames = from.frames;
    return true;
}

void FillPointer(const Pointer &from, VorlixHostFrameInfo &to)
{
    to.pointerKnown = from.known;
    to.pointerX = from.position.x;
    to.pointerY = from.position.y;
    to.pointerVisible = from.visible;
    to.pointerMoved = from.moved;
    to.shapeChanged = from.shapeChanged;
    to.shapeKnown = from.shapeKnown;
    to.shapeWidth = from.shape.size.width;
    to.shapeHeight = from.shape.size.height;
    to.hotSpotX = from.shape.hotSpot.x;
    to.hotSpotY = from.shape.hotSpot.y;
    to.shapeMonochrome = from.shape.monochrome;
    to.shapePixels = from.shape.pixels.empty() ? NULL : from.shape.pixels.data();
    to.shapeInverts = from.shape.inverts.empty() ? NULL : from.shape.inverts.data();
    to.shapeInvertsPitch = from.shape.inverts.empty() ? 0 : from.shape.InvertsPitch();
}

void FillFrame(const FrameRecord &from, VorlixHostFrameInfo &to)
{
    UINT32 size = to.size;
    memset(&to, 0, sizeof(to));
    to.size = size;
    to.kind = static_cast<INT32>(from.kind);
    if (const PoolImage *image = from.Image()) {
        to.pixels = image->Pixels();
        to.pitch = image->Pitch();
        to.width = image->ImageSize().width;
        to.height = image->ImageSize().height;
        to.format = static_cast<INT32>(image->Format());
    }
    to.originX = from.origin.x;
    to.originY = from.origin.y;
    to.moves = from.moves.empty() ? NULL : reinterpret_cast<const VorlixHostMove *>(from.moves.data());
    to.moveCount = static_cast<UINT32>(from.moves.size());
    to.updated = from.updated.empty() ? NULL : reinterpret_cast<const RECT *>(from.updated.data());
    to.updatedCount = static_cast<UINT32>(from.updated.size());
    to.merged = from.merged;
    to.blocks = from.blocks.empty() ? NULL : from.blocks.data();
    to.blockColumns = from.columns;
    to.blockRows = from.rows;
    to.blockPitch = from.pitch;
    to.full = from.full;
    to.sizeChanged = from.sizeChanged;
    to.counter = from.counter;
    to.timestamp = from.timestamp;
    to.ticksPerSecond = from.ticksPerSecond;
    to.coalesced = from.coalesced;
    to.movieStatus = from.movie.status;
    memcpy(to.movieFrameInfo, from.movie.frameInfo, sizeof(to.movieFrameInfo));
    to.movieData = from.movie.data;
    FillPointer(from.pointer, to);
}

} // namespace

} // namespace vorlix::engine

using namespace vorlix::engine;

extern "C" {

UINT32 VORLIX_HOST_CALL VorlixHostDescribeResult(HRESULT code, char *buffer, UINT32 capacity)
{
    try {
        return CopyText(DescribeResult(code), buffer, capacity);
    } catch (...) {
        return CopyText(std::string(), buffer, capacity);
    }
}

UINT32 VORLIX_HOST_CALL VorlixHostProgramFolder(char *buffer, UINT32 capacity)
{
    try {
        return CopyText(ProgramFolder(), buffer, capacity);
    } catch (...) {
        return CopyText(std::string(), buffer, capacity);
    }
}

INT32 VORLIX_HOST_CALL VorlixHostListDevices(UINT32 which, VorlixHostDevice *devices, UINT32 capacity,
                                             UINT32 *count, VorlixHostResult *result)
{
    return Shielded(result, [&]() -> Result {
        if (count == NULL || (capacity > 0 && devices == NULL) || which > VORLIX_HOST_CAPTURE_DEVICES)
            return Failure(Status::Permanent, Reason::BadArgument, E_INVALIDARG,
                           "VorlixHostListDevices: count is NULL, devices NULL with a capacity, or which unknown");
        for (UINT32 i = 0; i < capacity; ++i)
            if (devices[i].size < sizeof(VorlixHostDevice))
                return Failure(Status::Permanent, Reason::BadArgument, E_INVALIDARG,
                               "VorlixHostListDevices: device %u has size %u, less than %u", i, devices[i].size,
                               static_cast<unsigned>(sizeof(VorlixHostDevice)));
        std::vector<Device> listed = which == VORLIX_HOST_CAPTURE_DEVICES ? ListCaptureDevices() : ListDisplayDevices();
        *count = static_cast<UINT32>(listed.size());
        for (UINT32 i = 0; i < capacity && i < listed.size(); ++i)
            FillDevice(listed[i], devices[i]);
        return Result();
    });
}

void VORLIX_HOST_CALL VorlixHostDefaultOptions(VorlixHostOptions *options, UINT32 size)
{
    if (options == NULL || size < sizeof(VorlixHostOptions))
        return;
    memset(options, 0, sizeof(*options));
    CaptureOptions defaults;
    options->size = size;
    options->readPointer = defaults.readPointer;
    options->drawPointer = defaults.drawPointer;
    options->transparentThread = defaults.transparentThread;
    options->maxRectangles = defaults.maxRectangles;
    options->coalesceLimit = defaults.coalesceLimit;
    options->repairPatienceMs = defaults.repairPatienceMs;
    options->format = static_cast<INT32>(defaults.format);
    options->detectMoves = defaults.detectMoves;
    options->frames = defaults.frames;
}

INT32 VORLIX_HOST_CALL VorlixHostCreate(VorlixHostCapturer **capturer, VorlixHostResult *result)
{
    if (capturer == NULL)
        return BadArgument("VorlixHostCreate: capturer is NULL", result);
    *capturer = NULL;
    return Shielded(result, [&]() -> Result {
        *capturer = new VorlixHostCapturer;
        return Result();
    });
}

void VORLIX_HOST_CALL VorlixHostDestroy(VorlixHostCapturer *capturer)
{
    try {
        delete capturer;
    } catch (...) {
    }
}

INT32 VORLIX_HOST_CALL VorlixHostOpen(VorlixHostCapturer *capturer, const VorlixHostOptions *options,
                                      VorlixHostResult *result)
{
    if (capturer == NULL || options == NULL || options->size < sizeof(VorlixHostOptions))
        return BadArgument("VorlixHostOpen: capturer or options NULL, or options->size too small", result);
    return Shielded(result, [&]() -> Result {
        CaptureOptions engine;
        if (!OptionsOf(*options, engine))
            return Failure(Status::Permanent, Reason::BadArgument, E_INVALIDARG,
                           "VorlixHostOpen: format %d, frames %u or size %ldx%ld out of range", options->format,
                           options->frames, options->width, options->height);
        return capturer->engine.Open(engine);
    });
}

INT32 VORLIX_HOST_CALL VorlixHostCapture(VorlixHostCapturer *capturer, DWORD timeoutMs, VorlixHostFrame **frame,
                                         VorlixHostResult *result)
{
    if (capturer == NULL || frame == NULL)
        return BadArgument("VorlixHostCapture: capturer or frame is NULL", result);
    *frame = NULL;
    return Shielded(result, [&]() -> Result {
        FrameRecord *record = nullptr;
        Result captured = capturer->engine.Capture(timeoutMs, record);
        *frame = reinterpret_cast<VorlixHostFrame *>(record);
        return captured;
    });
}

void VORLIX_HOST_CALL VorlixHostInterrupt(VorlixHostCapturer *capturer)
{
    if (capturer != NULL)
        capturer->engine.Interrupt();
}

void VORLIX_HOST_CALL VorlixHostClose(VorlixHostCapturer *capturer)
{
    if (capturer != NULL)
        capturer->engine.Close();
}

INT32 VORLIX_HOST_CALL VorlixHostIsOpen(const VorlixHostCapturer *capturer)
{
    return capturer != NULL && capturer->engine.IsOpen();
}

INT32 VORLIX_HOST_CALL VorlixHostSetDrawPointer(VorlixHostCapturer *capturer, INT32 draw, VorlixHostResult *result)
{
    if (capturer == NULL)
        return BadArgument("VorlixHostSetDrawPointer: capturer is NULL", result);
    return Shielded(result, [&]() { return capturer->engine.SetDrawPointer(draw != 0); });
}

INT32 VORLIX_HOST_CALL VorlixHostSetTransparentThread(VorlixHostCapturer *capturer, DWORD threadId,
                                                      VorlixHostResult *result)
{
    if (capturer == NULL)
        return BadArgument("VorlixHostSetTransparentThread: capturer is NULL", result);
    return Shielded(result, [&]() { return capturer->engine.SetTransparentThread(threadId); });
}

INT32 VORLIX_HOST_CALL VorlixHostInvalidate(VorlixHostCapturer *capturer, const RECT *rect, VorlixHostResult *result)
{
    if (capturer == NULL || rect == NULL)
        return BadArgument("VorlixHostInvalidate: capturer or rect is NULL", result);
    return Shielded(result, [&]() { return capturer->engine.Invalidate(Rect{rect->left, rect->top, rect->right, rect->bottom}); });
}

INT32 VORLIX_HOST_CALL VorlixHostGetOpenDevice(const VorlixHostCapturer *capturer, VorlixHostDevice *device)
{
    if (capturer == NULL || device == NULL || device->size < sizeof(VorlixHostDevice))
        return VORLIX_HOST_PERMANENT;
    return Shielded(NULL, [&]() {
        FillDevice(capturer->engine.OpenDevice(), *device);
        return Result();
    });
}

INT32 VORLIX_HOST_CALL VorlixHostGetSurface(const VorlixHostCapturer *capturer, SurfaceInfo *surface)
{
    if (capturer == NULL || surface == NULL)
        return VORLIX_HOST_PERMANENT;
    *surface = capturer->engine.Surface();
    return VORLIX_HOST_SUCCESS;
}

INT32 VORLIX_HOST_CALL VorlixHostGetWatch(const VorlixHostCapturer *capturer)
{
    return capturer != NULL ? static_cast<INT32>(capturer->engine.Watch()) : VORLIX_HOST_WATCH_NONE;
}

INT32 VORLIX_HOST_CALL VorlixHostGetStats(const VorlixHostCapturer *capturer, VorlixHostStats *stats)
{
    if (capturer == NULL || stats == NULL || stats->size < sizeof(VorlixHostStats))
        return VORLIX_HOST_PERMANENT;
    CaptureStats from = capturer->engine.Stats();
    UINT32 size = stats->size;
    memset(stats, 0, sizeof(*stats));
    stats->size = size;
    stats->frames = from.frames;
    stats->reports = from.reports;
    stats->surfaceLost = from.surfaceLost;
    stats->repaired = from.repaired;
    stats->displayChanges = from.displayChanges;
    stats->refreshFailures = from.refreshFailures;
    stats->idleWaits = from.idleWaits;
    stats->moves = from.moves;
    return VORLIX_HOST_SUCCESS;
}

HMODULE VORLIX_HOST_CALL VorlixHostGetLibrary(const VorlixHostCapturer *capturer)
{
    return capturer != NULL ? capturer->engine.Library() : NULL;
}

INT32 VORLIX_HOST_CALL VorlixHostGetFrameInfo(const VorlixHostFrame *frame, VorlixHostFrameInfo *info)
{
    if (frame == NULL || info == NULL || info->size < sizeof(VorlixHostFrameInfo))
        return VORLIX_HOST_PERMANENT;
    FillFrame(*RecordOf(frame), *info);
    return VORLIX_HOST_SUCCESS;
}

void VORLIX_HOST_CALL VorlixHostAddRef(VorlixHostFrame *frame)
{
    if (frame != NULL)
        RecordOf(frame)->AddRef();
}

void VORLIX_HOST_CALL VorlixHostRelease(VorlixHostFrame *frame)
{
    if (frame != NULL)
        RecordOf(frame)->Release();
}

INT32 VORLIX_HOST_CALL VorlixHostDrawPointer(const VorlixHostFrame *frame, BYTE *pixels, LONG pitch, LONG width,
                                             LONG height, INT32 format, LONG originX, LONG originY,
                                             VorlixHostResult *result)
{
    if (frame == NULL || pixels == NULL || width < 0 || height < 0 || format < VORLIX_HOST_RGB24 ||
        format > VORLIX_HOST_RGBX32 || (height > 1 && pitch < width * BytesPerPixel(static_cast<PixelFormat>(format))))
        return BadArgument("VorlixHostDrawPointer: frame or pixels NULL, a size below 0, the pitch too small or "
                           "the format unknown",
                           result);
    return Shielded(result, [&]() {
        TargetImage target;
        target.pixels = pixels;
        target.pitch = pitch;
        target.size = Size{width, height};
        target.format = static_cast<PixelFormat>(format);
        target.origin = Point{originX, originY};
        DrawPointer(RecordOf(frame)->pointer, target);
        return Result();
    });
}

} // extern "C"
