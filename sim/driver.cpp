// The simulated tarnex capture driver, reached as the real one is: a device
// context of the capture device from CreateDCA("DISPLAY", name) whose
// ExtEscape calls land here. It keeps its image and block map in memory that
// stays valid from open to close, sits against a no-access page so that any
// access past either faults at once, and reports changes the way a display
// driver sees drawing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "driver_escapes.h"
#include "driver_movie_frame.h"
#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

HDC(WINAPI *RealCreateDCA)(LPCSTR, LPCSTR, LPCSTR, const DEVMODEA *);
int(WINAPI *RealExtEscape)(HDC, int, int, LPCSTR, int, LPSTR);
int(WINAPI *RealGetDIBits)(HDC, HBITMAP, UINT, UINT, LPVOID, LPBITMAPINFO, UINT);

// The most memory the driver gives one image or block map.
const ULONGLONG MAX_SURFACE_MEMORY = 256u << 20;

// The driver's state is also changed from other threads (a host's test
// that draws while the capture loop polls); the section is recursive.
struct Lock {
    Lock();
    ~Lock();
};

CRITICAL_SECTION &DriverLock()
{
    static CRITICAL_SECTION section;
    static bool initialised = (InitializeCriticalSection(&section), true);
    (void)initialised;
    return section;
}

Lock::Lock() { EnterCriticalSection(&DriverLock()); }
Lock::~Lock() { LeaveCriticalSection(&DriverLock()); }

// Memory whose last byte is followed by a no-access page.
struct GuardedBlock {
    BYTE *base = NULL;
    BYTE *data = NULL;
};

GuardedBlock GuardedAlloc(size_t size)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    size_t page = info.dwPageSize;
    size_t pages = (size + page - 1) / page;
    GuardedBlock block;
    block.base = static_cast<BYTE *>(VirtualAlloc(NULL, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (block.base == NULL)
        return block;
    DWORD old;
    VirtualProtect(block.base + pages * page, page, PAGE_NOACCESS, &old);
    block.data = block.base + pages * page - size;
    memset(block.data, 0, size);
    return block;
}

GuardedBlock imageBlock, mapBlock;

void FreeGuarded(GuardedBlock &block)
{
    if (block.base)
        VirtualFree(block.base, 0, MEM_RELEASE);
    block = GuardedBlock();
}

HDC CreateDc(LPCSTR driver, LPCSTR device, LPCSTR output, const DEVMODEA *mode)
{
    System &sim = Sim();
    DisplayDevice *found = device ? sim.displays.Find(device) : NULL;
    if (found != NULL && found->captureDriver) {
        if (sim.driver.createDcFails || sim.objects.ShouldFail("CreateDCA"))
            return NULL;
        HDC dc = sim.driver.NewDc(RealCreateDCA("DISPLAY", NULL, NULL, NULL));
        sim.objects.Created(ObjectKind::DeviceContext, dc);
        return dc;
    }
    if (sim.objects.ShouldFail("CreateDCA"))
        return NULL;
    HDC dc = RealCreateDCA(driver, device, output, mode);
    sim.objects.Created(ObjectKind::DeviceContext, dc);
    if (dc != NULL && device == NULL && driver != NULL && _stricmp(driver, "DISPLAY") == 0)
        sim.screen.DisplayDcMade(dc);
    return dc;
}

HDC WINAPI SimCreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const DEVMODEA *mode)
{
    HDC dc = CreateDc(driver, device, output, mode);
    Sim().driver.dcRequests.push_back(DcRequest{device ? device : "", dc});
    return dc;
}

int WINAPI SimExtEscape(HDC dc, int code, int inputSize, LPCSTR input, int outputSize, LPSTR output)
{
    Driver &driver = Sim().driver;
    if (!driver.IsDriverDc(dc)) {
        ++driver.escapesElsewhere;
        return RealExtEscape(dc, code, inputSize, input, outputSize, output);
    }
    return driver.Escape(dc, code, inputSize, input, outputSize, output);
}

// As GDI describes a bitmap when no bits are asked for: a header whose
// biBitCount is 0 gets the bitmap's format without a colour table; a header
// that already names a format also gets the colour masks of a BI_BITFIELDS one.
void DescribeFormat(BITMAPINFO *info, ScreenFormat format)
{
    BITMAPINFOHEADER &header = info->bmiHeader;
    const bool headerOnly = header.biBitCount == 0;
    WORD bitCount = 32;
    DWORD compression = BI_RGB;
    DWORD masks[3] = {0, 0, 0};
    switch (format) {
    case ScreenFormat::Rgb555:
        bitCount = 16, compression = BI_BITFIELDS;
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        break;
    case ScreenFormat::Rgb565:
        bitCount = 16, compression = BI_BITFIELDS;
        masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
        break;
    case ScreenFormat::Rgb16OtherMasks:
        bitCount = 16, compression = BI_BITFIELDS;
        masks[0] = 0x0F00, masks[1] = 0x00F0, masks[2] = 0x000F;
        break;
    case ScreenFormat::Rgb16Plain:
        bitCount = 16;
        break;
    case ScreenFormat::Rgb24:
        bitCount = 24;
        break;
    case ScreenFormat::Rgb32:
        bitCount = 32;
        break;
    }
    header.biWidth = 1;
    header.biHeight = 1;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biCompression = compression;
    header.biSizeImage = (bitCount + 31) / 32 * 4;
    if (!headerOnly && compression == BI_BITFIELDS)
        memcpy(reinterpret_cast<BYTE *>(info) + sizeof(BITMAPINFOHEADER), masks, sizeof(masks));
}

// The library asks for the display's format only through the pixel-format
// probe; the answer is the simulated screen's format.
int WINAPI SimGetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage)
{
    if (bits != NULL || info == NULL || dc == NULL || bitmap == NULL)
        return RealGetDIBits(dc, bitmap, start, lines, bits, info, usage);
    DescribeFormat(info, Sim().screen.format);
    return 1;
}

UINT32 Word(const char *input, int index)
{
    UINT32 value;
    memcpy(&value, input + 4 * index, 4);
    return value;
}

// Replies go out byte by byte: the caller's buffer need not be aligned.
template <typename Reply> void PutReply(char *output, const Reply &reply)
{
    memcpy(output, &reply, sizeof(reply));
}

// The number n of a movie file name "...CAP<n in hex>.tmp".
int MovieFileNumber(const char *path)
{
    const char *name = strrchr(path, '\\');
    name = name ? name + 1 : path;
    if (_strnicmp(name, "CAP", 3) != 0)
        return 0;
    return static_cast<int>(strtol(name + 3, NULL, 16));
}

} // namespace

HDC Driver::NewDc(HDC real)
{
    if (real != NULL)
        dcs_.push_back(real);
    return real;
}

bool Driver::IsDriverDc(HDC dc) const
{
    for (HDC known : dcs_)
        if (known == dc)
            return true;
    return false;
}

void Driver::ForgetDc(HDC dc)
{
    for (auto it = dcs_.begin(); it != dcs_.end(); ++it)
        if (*it == dc) {
            dcs_.erase(it);
            return;
        }
}

int Driver::Count(int code) const
{
    int count = 0;
    for (const EscapeRecord &record : log)
        count += record.code == code;
    return count;
}

bool Driver::BlockSet(UINT32 column, UINT32 row) const
{
    if (!open_ || map_ == NULL || column >= 8 * mapPitch_ || row >= rows_)
        return false;
    return (map_[row * mapPitch_ + column / 8] & (0x80 >> (column % 8))) != 0;
}

void Driver::Signal()
{
    if (waitDirty_ && dirtyEvent != NULL)
        SetEvent(dirtyEvent);
}

// The event is signalled after the lock is left, as a driver wakes the host
// only once its marks are in place: a host woken while the lock is still
// held would wait for it in its first poll, a cost no driver imposes.
void Driver::MarkBlock(UINT32 column, UINT32 row)
{
    {
        Lock lock;
        if (!open_ || column >= columns_ || row >= rows_)
            return;
        pending_[row * mapPitch_ + column / 8] |= static_cast<BYTE>(0x80 >> (column % 8));
        pendingAny_ = true;
        NoteActivity();
    }
    Signal();
}

void Driver::MarkChanged(const RECT &imageRect)
{
    {
        Lock lock;
        if (!open_)
            return;
        RECT surface = {0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
        RECT area;
        if (!IntersectRect(&area, &surface, &imageRect))
            return;
        // One signal for the whole rectangle: a display driver reports a
        // drawing operation once, not block by block.
        for (UINT32 row = area.top / 8; row <= static_cast<UINT32>(area.bottom - 1) / 8 && row < rows_; ++row)
            for (UINT32 column = area.left / 8;
                 column <= static_cast<UINT32>(area.right - 1) / 8 && column < columns_; ++column)
                pending_[row * mapPitch_ + column / 8] |= static_cast<BYTE>(0x80 >> (column % 8));
        pendingAny_ = true;
        NoteActivity();
    }
    Signal();
}

void Driver::PointerChanged()
{
    {
        Lock lock;
        if (!open_)
            return;
        pointerPending_ = true;
        NoteActivity();
    }
    Signal();
}

void Driver::ScreenDrawn(const RECT &desktopRect)
{
    if (!open_)
        return;
    RECT imageRect = desktopRect;
    OffsetRect(&imageRect, -originX_, -originY_);
    if (direct_ && image_ != NULL) {
        Screen &screen = Sim().screen;
        if (screen.Dc() == NULL)
            screen.Resize(screen.bounds);
        // Pixels beyond the simulated screen image keep what they had; a
        // reply with lines shorter than the width draws what fits in a line.
        RECT surface = {0, 0, static_cast<LONG>(std::min(width_, pitch_ / 3)), static_cast<LONG>(height_)};
        RECT shown = screen.bounds;
        OffsetRect(&shown, -originX_, -originY_);
        RECT area;
        if (IntersectRect(&area, &surface, &imageRect) && IntersectRect(&area, &area, &shown)) {
            for (LONG y = area.top; y < area.bottom; ++y)
                for (LONG x = area.left; x < area.right; ++x) {
                    COLORREF colour = screen.Pixel(x + originX_, y + originY_);
                    BYTE *pixel = image_ + y * pitch_ + 3 * x;
                    pixel[0] = GetRValue(colour);
                    pixel[1] = GetGValue(colour);
                    pixel[2] = GetBValue(colour);
                }
        }
    }
    if (direct_ && image_ != NULL)
        ComposeLayeredWindows(imageRect);
    MarkChanged(imageRect);
}

// Layered windows are part of what the display driver is drawn, unlike
// what a copy from the screen without CAPTUREBLT returns.
void Driver::ComposeLayeredWindows(const RECT &imageRect)
{
    for (const SimWindow &window : Sim().windows.windows) {
        if (!window.content || !(window.style & WS_VISIBLE) || !(window.exStyle & WS_EX_LAYERED))
            continue;
        RECT area = window.rect;
        OffsetRect(&area, -originX_, -originY_);
        RECT surface = {0, 0, static_cast<LONG>(std::min(width_, pitch_ / 3)), static_cast<LONG>(height_)};
        if (!IntersectRect(&area, &area, &imageRect) || !IntersectRect(&area, &area, &surface))
            continue;
        for (LONG y = area.top; y < area.bottom; ++y)
            for (LONG x = area.left; x < area.right; ++x) {
                BYTE *pixel = image_ + y * pitch_ + 3 * x;
                pixel[0] = GetRValue(*window.content);
                pixel[1] = GetGValue(*window.content);
                pixel[2] = GetBValue(*window.content);
            }
    }
}

int Driver::HandleOpen(const char *input, char *output)
{
    CloseSurface();
    SurfaceHandshake handshake;
    memcpy(&handshake, input, sizeof(handshake));
    dirtyEvent = reinterpret_cast<HANDLE>(handshake.dirtyEventHandle);
    movieEvent = reinterpret_cast<HANDLE>(handshake.movieEventHandle);
    requestWidth = handshake.requestWidth;
    requestHeight = handshake.requestHeight;
    mirrorMode = handshake.mirrorMode;
    pixelFormat = handshake.pixelFormat;

    direct_ = reply.directSurface;
    waitDirty_ = reply.waitDirtyEvent;
    waitMovie_ = reply.waitMovieEvent;
    width_ = reply.width.value_or(requestWidth);
    height_ = reply.height.value_or(requestHeight);
    pitch_ = reply.pitch.value_or(direct_ ? width_ * 3 : (width_ * 3 + 3) & ~3u);
    originX_ = reply.originX;
    originY_ = reply.originY;
    const DisplayDevice *capture = Sim().displays.Capture();
    if (reply.originFromDevice && capture && capture->current) {
        originX_ = capture->current->x;
        originY_ = capture->current->y;
    }
    columns_ = reply.blockColumns.value_or((width_ + 7) / 8);
    rows_ = reply.blockRows.value_or((height_ + 7) / 8);
    mapPitch_ = reply.mapPitch.value_or((columns_ + 7) / 8);
    if ((width_ == 0 || height_ == 0) && !reply.width && !reply.height)
        return 0; // nothing to capture: the driver refuses

    // A surface the driver cannot back with memory is refused, as a driver
    // refuses a mode it cannot serve; the sizes are reckoned without overflow.
    const ULONGLONG mapBytes = static_cast<ULONGLONG>(mapPitch_) * rows_;
    const ULONGLONG imageBytes = direct_ ? static_cast<ULONGLONG>(pitch_) * height_ : 0;
    if (mapBytes > MAX_SURFACE_MEMORY || imageBytes > MAX_SURFACE_MEMORY)
        return 0;
    size_t mapSize = static_cast<size_t>(mapBytes);
    mapBlock = GuardedAlloc(mapSize ? mapSize : 1);
    map_ = mapBlock.data;
    if (direct_) {
        size_t imageSize = static_cast<size_t>(imageBytes);
        imageBlock = GuardedAlloc(imageSize ? imageSize : 1);
        image_ = imageBlock.data;
    }
    if (map_ == NULL || (direct_ && image_ == NULL)) {
        CloseSurface();
        return 0;
    }
    pending_.assign(mapSize, 0);
    pendingAny_ = pointerPending_ = false;
    open_ = true;
    if (direct_ && image_ != NULL)
        ScreenDrawn(RECT{originX_, originY_, originX_ + static_cast<LONG>(width_),
                         originY_ + static_cast<LONG>(height_)});
    pending_.assign(mapSize, 0);
    pendingAny_ = false;
    // The first picture is no change to report, nor to wake a waiter for.
    if (waitDirty_ && dirtyEvent != NULL)
        ResetEvent(dirtyEvent);

    handshake.surfaceWidth = width_;
    handshake.surfaceHeight = height_;
    handshake.surfacePitch = pitch_;
    handshake.originX = originX_;
    handshake.originY = originY_;
    handshake.blockColumns = columns_;
    handshake.blockRows = rows_;
    handshake.mapPitch = mapPitch_;
    handshake.directSurface = direct_ ? 1 : 0;
    handshake.waitDirtyEvent = waitDirty_ ? 1 : 0;
    handshake.waitMovieEvent = waitMovie_ ? 1 : 0;
    handshake.surfaceBits = reply.nullSurfaceBits ? 0 : reinterpret_cast<UINT32>(image_);
    handshake.blockMap = reply.nullBlockMap ? 0 : reinterpret_cast<UINT32>(map_);
    // Only the reply's words are written; the words in stay as they came.
    const size_t firstOut = 4 * HANDSHAKE_FIRST_OUT_WORD;
    memcpy(output + firstOut, reinterpret_cast<const char *>(&handshake) + firstOut, sizeof(handshake) - firstOut);
    return 1;
}

void Driver::CloseSurface()
{
    Lock lock;
    open_ = false;
    FreeGuarded(imageBlock);
    FreeGuarded(mapBlock);
    image_ = map_ = NULL;
    pending_.clear();
    pendingAny_ = pointerPending_ = false;
    movieOn = false;
    width_ = height_ = pitch_ = columns_ = rows_ = mapPitch_ = 0;
}

void Driver::DeliverMovieFrame(const std::vector<BYTE> &bytes, UINT32 status, UINT32 offset)
{
    MovieFrameAnswer frame;
    frame.status = status;
    frame.frameOffset = offset;
    if (movieOn && !moviePath.empty()) {
        HANDLE file = CreateFileA(moviePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, 0, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            // The driver writes within the file it sized; it never grows it
            // under a mapping.
            DWORD size = GetFileSize(file, NULL);
            if (offset > size || bytes.size() > size - offset)
                Fatal("a movie frame of %u bytes at offset %u does not fit the %lu-byte movie file",
                      static_cast<unsigned>(bytes.size()), offset, size);
            SetFilePointer(file, static_cast<LONG>(offset), NULL, FILE_BEGIN);
            DWORD written = 0;
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
            CloseHandle(file);
        }
    }
    frame.frameInfo[MOVIE_INFO_BYTES] = static_cast<UINT32>(bytes.size());
    movieFrames.push_back(frame);
    NoteActivity();
    if (waitMovie_ && movieEvent != NULL)
        SetEvent(movieEvent);
}

int Driver::Escape(HDC dc, int code, int inputSize, const char *input, int outputSize, char *output)
{
    EscapeRecord record;
    record.dc = dc;
    record.code = code;
    if (input != NULL && inputSize > 0)
        record.input.assign(input, input + inputSize);
    record.outputSize = outputSize;

    if (code != ESC_POLL_DIRTY && code != ESC_MOVIE_FRAME && code != ESC_PING)
        NoteActivity();
    // Frame sources bring the screen up to date first: the desktop goes on
    // changing whether or not the driver answers, and a new surface starts
    // from the desktop as it is now.
    if ((code == ESC_POLL_DIRTY || code == ESC_SURFACE_OPEN) && beforePoll) {
        Lock lock;
        beforePoll();
    } else if (code == ESC_MOVIE_FRAME && beforeMovieFrame) {
        Lock lock;
        beforeMovieFrame();
    }
    auto forced = results.find(code);
    int result = 1;
    if (forced != results.end() && forced->second <= 0) {
        result = forced->second; // refused: nothing happens
    } else {
        Lock lock;
        switch (code) {
        case ESC_PING:
            result = pingAnswers ? 1 : 0;
            break;
        case ESC_SURFACE_CLOSE:
            CloseSurface();
            break;
        case ESC_SURFACE_OPEN:
            result = inputSize == sizeof(SurfaceHandshake) && outputSize == sizeof(SurfaceHandshake) && input && output
                         ? HandleOpen(input, output)
                         : -1;
            break;
        case ESC_POLL_DIRTY:
            if (!open_ || outputSize < static_cast<int>(sizeof(DirtyPollReply)) || output == NULL) {
                result = -1;
                break;
            }
            // The marks reported before are cleared now that the host has
            // had them; the map then shows what changed since.
            memcpy(map_, pending_.data(), pending_.size());
            PutReply(output, DirtyPollReply{pendingAny_ ? 1u : 0u, pointerPending_ ? 1u : 0u});
            std::fill(pending_.begin(), pending_.end(), 0);
            pendingAny_ = pointerPending_ = false;
            if (waitDirty_ && dirtyEvent != NULL)
                ResetEvent(dirtyEvent);
            break;
        case ESC_SET_CURSOR:
            if (inputSize != 4 || input == NULL) {
                result = -1;
                break;
            }
            cursorFlag = Word(input, 0);
            break;
        case ESC_SET_DIRTY_RECT: {
            if (!open_ || inputSize != 16 || input == NULL) {
                result = -1;
                break;
            }
            RECT rect;
            memcpy(&rect, input, sizeof(rect));
            dirtyRects.push_back(rect);
            MarkChanged(rect);
            break;
        }
        case ESC_MOVIE_BEGIN: {
            if (!open_ || inputSize != 260 || input == NULL) {
                result = -1;
                break;
            }
            std::string path(input, strnlen(input, 260));
            auto answer = movieNameResults.find(MovieFileNumber(path.c_str()));
            result = answer != movieNameResults.end() ? answer->second : 1;
            if (result >= 0) {
                HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          NULL, CREATE_ALWAYS, 0, NULL);
                if (file != INVALID_HANDLE_VALUE) {
                    SetFilePointer(file, static_cast<LONG>(movieFileSize), NULL, FILE_BEGIN);
                    SetEndOfFile(file);
                    CloseHandle(file);
                }
                moviePath = path;
                movieOn = true;
            }
            break;
        }
        case ESC_MOVIE_FRAME: {
            if (!movieOn || outputSize < static_cast<int>(sizeof(MovieFrameReply)) || output == NULL) {
                result = -1;
                break;
            }
            MovieFrameAnswer frame;
            frame.status = 0;
            if (!movieFrames.empty()) {
                frame = movieFrames.front();
                movieFrames.pop_front();
            }
            if (movieFrames.empty() && waitMovie_ && movieEvent != NULL)
                ResetEvent(movieEvent);
            result = frame.result;
            if (result > 0) {
                MovieFrameReply answer;
                answer.status = frame.status;
                memcpy(answer.frameInfo, frame.frameInfo, sizeof(answer.frameInfo));
                answer.frameOffset = frame.frameOffset;
                PutReply(output, answer);
            }
            break;
        }
        case ESC_MOVIE_END:
            result = movieOn ? 1 : -1;
            movieOn = false;
            break;
        default:
            result = 0; // not an escape this driver knows
            break;
        }
        if (forced != results.end())
            result = forced->second;
    }
    record.result = result;
    log.push_back(std::move(record));
    return result;
}

void Driver::Clear()
{
    CloseSurface();
    reply = SurfaceReply();
    results.clear();
    beforePoll = nullptr;
    beforeMovieFrame = nullptr;
    pingAnswers = true;
    createDcFails = false;
    log.clear();
    escapesElsewhere = 0;
    dcRequests.clear();
    movieNameResults.clear();
    movieFileSize = 4096;
    movieFrames.clear();
    dcs_.clear();
    cursorFlag = 0;
    dirtyRects.clear();
    dirtyEvent = movieEvent = NULL;
    moviePath.clear();
    movieOn = false;
    requestWidth = requestHeight = mirrorMode = pixelFormat = 0;
    direct_ = waitDirty_ = waitMovie_ = false;
    originX_ = originY_ = 0;
}

void AddDriverHooks(std::vector<Hook> &hooks)
{
    VSIM_HOOK("GDI32.dll", CreateDCA);
    VSIM_HOOK("GDI32.dll", ExtEscape);
    VSIM_HOOK("GDI32.dll", GetDIBits);
}

} // namespace vsim
