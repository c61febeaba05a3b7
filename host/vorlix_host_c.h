/*
 * vorlix_host_c.h - the host library's C interface: VorlixHost.dll, the
 * capture loop every host of Vorlix.dll writes, done once.
 *
 * A host lists the capture devices, creates and opens a capturer on one and
 * calls VorlixHostCapture in a loop. Each call hands out a frame the host
 * holds until it calls VorlixHostRelease: its pixels (in the format asked for
 * at open) never change while it is held, and the changed rectangles, the
 * move rectangles, the changed 8x8 blocks and the pointer travel with it.
 * Display changes and a lost driver are repaired inside VorlixHostCapture.
 *
 * Plain C (C89 on) and C++ (C++98 on), any 32-bit Windows toolchain. Every
 * function is __stdcall (WINAPI), exported undecorated; strings are UTF-8;
 * records that may grow start with a size field the caller sets to
 * sizeof(the record). No function raises an exception or keeps a pointer the
 * caller passed. Calls that can fail return a VORLIX_HOST_STATUS and fill the
 * caller's VorlixHostResult (which may be NULL). docs/host-library.md is the
 * reference.
 */
#ifndef VORLIX_HOST_C_H
#define VORLIX_HOST_C_H

#include "vorlix.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORLIX_HOST_CALL __stdcall

/* ------------------------------------------------------------------ results */

/* What a call's result means for the host. */
#define VORLIX_HOST_SUCCESS 0
#define VORLIX_HOST_TEMPORARY 1 /* try again later: busy device, driver restarting, frames held */
#define VORLIX_HOST_PERMANENT 2 /* give up: no such device, the driver is gone, a host bug */

/* Why a call failed. */
#define VORLIX_HOST_REASON_NONE 0
#define VORLIX_HOST_REASON_LIBRARY_MISSING 1 /* Vorlix.dll cannot be loaded, or lacks an export */
#define VORLIX_HOST_REASON_NO_DEVICE 2       /* no display device of that name, or no capture device */
#define VORLIX_HOST_REASON_DEVICE_IN_USE 3   /* another host holds the device (Temporary) */
#define VORLIX_HOST_REASON_SIZE_REJECTED 4   /* the device has no display mode of the size asked for */
#define VORLIX_HOST_REASON_ENABLE_FAILED 5   /* the device could not be attached or the driver refused */
#define VORLIX_HOST_REASON_DRIVER_LOST 6     /* the driver stopped answering (Temporary while repair may work) */
#define VORLIX_HOST_REASON_NOT_OPEN 7        /* a call that needs an open capturer on a closed one */
#define VORLIX_HOST_REASON_BUSY 8            /* another call on this capturer is running */
#define VORLIX_HOST_REASON_INTERRUPTED 9     /* VorlixHostInterrupt ended the wait (Temporary) */
#define VORLIX_HOST_REASON_MOVIE_REFUSED 10  /* the driver does not give full movie frames */
#define VORLIX_HOST_REASON_OUT_OF_MEMORY 11
#define VORLIX_HOST_REASON_FAILED 12         /* any other failure of Vorlix.dll or the system */
#define VORLIX_HOST_REASON_FRAMES_HELD 13    /* every image of the pool is in a held frame (Temporary) */
#define VORLIX_HOST_REASON_BAD_ARGUMENT 14   /* a NULL pointer, a size field too small, a value out of range */

/* A call's result. The caller sets size, and message and messageCapacity to
 * a buffer of its own (or NULL and 0); the call writes the rest. The message
 * is for people, empty on success, always NUL-terminated within the buffer;
 * messageLength is its whole length, so a longer one was cut. */
typedef struct VorlixHostResult {
    UINT32 size;
    INT32 status; /* VORLIX_HOST_SUCCESS, _TEMPORARY, _PERMANENT */
    INT32 reason; /* VORLIX_HOST_REASON_ */
    HRESULT code; /* the Vorlix.dll result, or HRESULT_FROM_WIN32 of the system's error */
    char *message;
    UINT32 messageCapacity;
    UINT32 messageLength;
} VorlixHostResult;

/* "0x80070057 (E_INVALIDARG)" and the like into buffer; returns the whole
 * length. */
UINT32 VORLIX_HOST_CALL VorlixHostDescribeResult(HRESULT code, char *buffer, UINT32 capacity);

/* The folder of the running program, without a trailing backslash: where
 * VorlixHostOpen looks for Vorlix.dll unless told otherwise. Returns the
 * whole length. */
UINT32 VORLIX_HOST_CALL VorlixHostProgramFolder(char *buffer, UINT32 capacity);

/* ------------------------------------------------------------------ devices */

#define VORLIX_HOST_MIRRORING 0 /* beside the real display, showing what it shows */
#define VORLIX_HOST_VIRTUAL 1   /* a display of its own that extends the desktop */

#define VORLIX_HOST_TEXT_BYTES 512 /* of each string of a device, UTF-8 with its NUL */

/* A display device as EnumDisplayDevices lists it. */
typedef struct VorlixHostDevice {
    UINT32 size;
    char name[VORLIX_HOST_TEXT_BYTES];        /* DeviceName, such as "\\.\DISPLAY2" */
    char description[VORLIX_HOST_TEXT_BYTES]; /* DeviceString */
    char identifier[VORLIX_HOST_TEXT_BYTES];  /* DeviceID */
    /* What VorlixHostOptions.device takes to open it: the description, or
     * the identifier where the description cannot name an instance; empty
     * when neither can. */
    char openName[VORLIX_HOST_TEXT_BYTES];
    INT32 kind;    /* VORLIX_HOST_MIRRORING or VORLIX_HOST_VIRTUAL */
    INT32 capture; /* 1: a device of the tarnex capture driver */
    INT32 attached;
    INT32 primary;
    LONG x, y;          /* on the desktop, while attached */
    LONG width, height; /* current mode, while attached */
    UINT32 bitsPerPixel;
} VorlixHostDevice;

#define VORLIX_HOST_ALL_DEVICES 0
#define VORLIX_HOST_CAPTURE_DEVICES 1

/* The devices the system lists (which: VORLIX_HOST_ALL_DEVICES or
 * VORLIX_HOST_CAPTURE_DEVICES), in its order: the first capacity of them
 * into devices (each element's size set by the caller), their number into
 * *count. Any thread. */
INT32 VORLIX_HOST_CALL VorlixHostListDevices(UINT32 which, VorlixHostDevice *devices, UINT32 capacity,
                                             UINT32 *count, VorlixHostResult *result);

/* ------------------------------------------------------------------ options */

/* Pixel formats of a frame's image, lines from the top. */
#define VORLIX_HOST_RGB24 0  /* three bytes a pixel: red, green, blue */
#define VORLIX_HOST_BGRX32 1 /* four bytes a pixel: blue, green, red, 255 */
#define VORLIX_HOST_RGBX32 2 /* four bytes a pixel: red, green, blue, 255 */

#define VORLIX_HOST_NO_THREAD 0xFFFFFFFFu
#define VORLIX_HOST_MAX_FRAMES 8
/* Milliseconds after which a kept pointer shape, and a position kept
 * through Captures that took no driver report, are read again whatever the
 * driver's reports say. */
#define VORLIX_HOST_POINTER_RECHECK_MS 100

typedef struct VorlixHostOptions {
    UINT32 size;
    const char *device;      /* description or identifier; NULL or "": the first capture device */
    LONG width, height;      /* 0 x 0: the desktop's size, followed through display changes */
    INT32 drawPointer;       /* 1: the pointer drawn into the image */
    INT32 readPointer;       /* 1: frames carry the pointer */
    DWORD transparentThread; /* whose layered windows stay out of the image */
    UINT32 maxRectangles;    /* bound on a frame's changed rectangles; 0: none */
    UINT32 coalesceLimit;    /* driver reports already waiting that one frame joins */
    INT32 movie;             /* 1: full movie mode */
    DWORD repairPatienceMs;  /* how long the driver may stay away before Capture gives up */
    const char *libraryPath; /* Vorlix.dll to load; NULL or "": beside the program */
    INT32 format;            /* VORLIX_HOST_RGB24, _BGRX32, _RGBX32 */
    INT32 detectMoves;       /* 1: frames carry move rectangles */
    UINT32 frames;           /* images in the pool, 2 to VORLIX_HOST_MAX_FRAMES */
} VorlixHostOptions;

/* Fills options with the defaults for a record of size bytes: the first
 * capture device at the desktop's size, the pointer read but not drawn, 64
 * rectangles, 8 reports joined, 3000 ms patience, RGB24, moves detected, a
 * pool of 3 (two frames held while the next is taken). */
void VORLIX_HOST_CALL VorlixHostDefaultOptions(VorlixHostOptions *options, UINT32 size);

/* ----------------------------------------------------------------- capturer */

typedef struct VorlixHostCapturer VorlixHostCapturer;
typedef struct VorlixHostFrame VorlixHostFrame;

/* How a capturer learns of display changes. */
#define VORLIX_HOST_WATCH_NONE 0
#define VORLIX_HOST_WATCH_WINDOW 1  /* a hidden window's WM_DISPLAYCHANGE, on a thread of the library's */
#define VORLIX_HOST_WATCH_POLLING 2 /* no window can be made: the settings are read every half second */

/* Threads: Open, Capture, Close and the setters must not overlap on one
 * capturer (one that does returns BUSY and does nothing); they may be called
 * from any thread in turn. Interrupt, the getters and everything on frames
 * may be called from any thread at any time. */

/* A new capturer, closed. */
INT32 VORLIX_HOST_CALL VorlixHostCreate(VorlixHostCapturer **capturer, VorlixHostResult *result);
/* Closes and frees the capturer; frames still held stay valid until released. */
void VORLIX_HOST_CALL VorlixHostDestroy(VorlixHostCapturer *capturer);

/* Loads Vorlix.dll, opens the instance and the surface, asks for a first full
 * frame and (with options->movie) enters full movie mode. An open capturer is
 * closed first. */
INT32 VORLIX_HOST_CALL VorlixHostOpen(VorlixHostCapturer *capturer, const VorlixHostOptions *options,
                                      VorlixHostResult *result);
/* Waits up to timeoutMs (INFINITE: until a change) for the next frame. On
 * success *frame is a new frame the host holds (kind NONE when nothing
 * changed); on failure NULL. Temporary FRAMES_HELD when every image of the
 * pool is held; Temporary INTERRUPTED after VorlixHostInterrupt; Temporary
 * DRIVER_LOST while repairing for less than repairPatienceMs; a Permanent
 * result is final: every later Capture returns it until Close and Open. */
INT32 VORLIX_HOST_CALL VorlixHostCapture(VorlixHostCapturer *capturer, DWORD timeoutMs, VorlixHostFrame **frame,
                                         VorlixHostResult *result);
/* Ends a Capture waiting on another thread, or the next one to start. */
void VORLIX_HOST_CALL VorlixHostInterrupt(VorlixHostCapturer *capturer);
/* Disables the surface and closes the instance: the desktop as it was. A
 * Capture running on another thread is ended first. */
void VORLIX_HOST_CALL VorlixHostClose(VorlixHostCapturer *capturer);
INT32 VORLIX_HOST_CALL VorlixHostIsOpen(const VorlixHostCapturer *capturer);

INT32 VORLIX_HOST_CALL VorlixHostSetDrawPointer(VorlixHostCapturer *capturer, INT32 draw, VorlixHostResult *result);
INT32 VORLIX_HOST_CALL VorlixHostSetTransparentThread(VorlixHostCapturer *capturer, DWORD threadId,
                                                      VorlixHostResult *result);
/* Marks a rectangle of the image changed: the next frame holds it. */
INT32 VORLIX_HOST_CALL VorlixHostInvalidate(VorlixHostCapturer *capturer, const RECT *rect,
                                            VorlixHostResult *result);

typedef struct VorlixHostStats {
    UINT32 size;
    ULONGLONG frames;
    ULONGLONG reports;       /* driver reports taken (frames plus those coalesced) */
    UINT32 surfaceLost;      /* E_SURFACE_LOST results */
    UINT32 repaired;         /* surfaces brought back after a loss */
    UINT32 displayChanges;   /* changes of mode, depth or position taken over */
    UINT32 refreshFailures;  /* E_ACCESSDENIED: blocks asked for again */
    UINT32 idleWaits;        /* Captures that ended without a change */
    UINT32 moves;            /* move rectangles handed out */
} VorlixHostStats;

/* The device opened (zeroed but for size when closed). */
INT32 VORLIX_HOST_CALL VorlixHostGetOpenDevice(const VorlixHostCapturer *capturer, VorlixHostDevice *device);
/* The surface's geometry now, as Vorlix.dll gives it; zero when closed. */
INT32 VORLIX_HOST_CALL VorlixHostGetSurface(const VorlixHostCapturer *capturer, SurfaceInfo *surface);
INT32 VORLIX_HOST_CALL VorlixHostGetWatch(const VorlixHostCapturer *capturer); /* VORLIX_HOST_WATCH_ */
INT32 VORLIX_HOST_CALL VorlixHostGetStats(const VorlixHostCapturer *capturer, VorlixHostStats *stats);
/* The Vorlix.dll the capturer loaded, between Open and Close; else NULL.
 * Loaded by the capturer: do not free it. */
HMODULE VORLIX_HOST_CALL VorlixHostGetLibrary(const VorlixHostCapturer *capturer);

/* ------------------------------------------------------------------- frames */

#define VORLIX_HOST_FRAME_NONE 0    /* nothing changed before the time-out */
#define VORLIX_HOST_FRAME_CHANGES 1 /* changed blocks of the image */
#define VORLIX_HOST_FRAME_MOVIE 2   /* a whole frame of full movie mode */

/* A move: the pixels of the previous frame's image at source, the size of
 * destination, now show at destination. */
typedef struct VorlixHostMove {
    RECT destination;
    POINT source;
} VorlixHostMove;

/* What a frame holds. Every pointer points into the frame and is valid
 * while the frame is held, also after its capturer closed. */
typedef struct VorlixHostFrameInfo {
    UINT32 size;
    INT32 kind;             /* VORLIX_HOST_FRAME_ */
    /* The image, in the format asked for at open; NULL before the first
     * frame and for movie frames the library cannot read. Kind NONE shows
     * the last frame's image. */
    const BYTE *pixels;
    LONG pitch;             /* bytes from one line to the next */
    LONG width, height;
    LONG originX, originY;  /* desktop position of the top-left pixel */
    INT32 format;           /* VORLIX_HOST_RGB24, _BGRX32, _RGBX32 */
    /* From the previous frame's image to this one: first the moves, in order
     * (each reads what the image showed before it), then the changed
     * rectangles. Changed rectangles cover every changed pixel no move
     * accounts for; they do not overlap unless merged is 1, when the bound
     * joined neighbours (and their bounds may overlap and cover unchanged
     * pixels). */
    const VorlixHostMove *moves;
    UINT32 moveCount;
    const RECT *updated;
    UINT32 updatedCount;
    INT32 merged;
    /* Exactly the changed 8x8 blocks, moved ones among them: one bit a block,
     * most significant bit leftmost, rows blockPitch bytes apart. */
    const BYTE *blocks;
    UINT32 blockColumns, blockRows, blockPitch;
    INT32 full;             /* the whole image is new: the first frame, after a repair or a display change */
    INT32 sizeChanged;      /* size or origin differs from the last frame's */
    ULONGLONG counter;      /* 1 for the first frame of an Open, one more for each frame */
    LONGLONG timestamp;     /* QueryPerformanceCounter when the change was taken */
    LONGLONG ticksPerSecond;
    UINT32 coalesced;       /* driver reports joined into this frame */
    /* Kind MOVIE: the driver's frame; movieData is valid only until the
     * capturer's next Capture or Close. */
    UINT32 movieStatus;
    UINT32 movieFrameInfo[6];
    const BYTE *movieData;
    /* The pointer (readPointer), read with every frame that took a driver
     * report; a frame of kind NONE holds the last state read until
     * VORLIX_HOST_POINTER_RECHECK_MS passed since that read. Its shape is read
     * again for a new cursor and for a driver report that its blocks do not
     * explain; a new picture under the same cursor that came with changed
     * blocks shows within VORLIX_HOST_POINTER_RECHECK_MS. */
    INT32 pointerKnown;     /* the system told where it is */
    LONG pointerX, pointerY; /* of the hot spot, desktop coordinates */
    INT32 pointerVisible;
    INT32 pointerMoved;     /* position differs from the last frame's */
    INT32 shapeChanged;     /* shape differs from the last frame's (1 on the first) */
    INT32 shapeKnown;
    LONG shapeWidth, shapeHeight;
    LONG hotSpotX, hotSpotY;
    INT32 shapeMonochrome;
    /* shapeWidth * 4 bytes a line: red, green, blue, alpha (not premultiplied);
     * inverting pixels are opaque black here and marked in shapeInverts. */
    const BYTE *shapePixels;
    /* NULL, or one bit a pixel (most significant leftmost, lines
     * shapeInvertsPitch bytes apart) for pixels that invert the screen. */
    const BYTE *shapeInverts;
    UINT32 shapeInvertsPitch;
} VorlixHostFrameInfo;

INT32 VORLIX_HOST_CALL VorlixHostGetFrameInfo(const VorlixHostFrame *frame, VorlixHostFrameInfo *info);
/* One more holder of the frame; each holder calls Release once. */
void VORLIX_HOST_CALL VorlixHostAddRef(VorlixHostFrame *frame);
/* The last Release gives the frame's image back to the pool. NULL is ignored. */
void VORLIX_HOST_CALL VorlixHostRelease(VorlixHostFrame *frame);

/* Draws the frame's pointer (when visible and its shape known) into the
 * host's image: width x height pixels of format at pixels, lines pitch bytes
 * apart, whose top-left pixel is at originX, originY of the desktop. Colour
 * pixels are blended by their alpha; inverting pixels invert the image. */
INT32 VORLIX_HOST_CALL VorlixHostDrawPointer(const VorlixHostFrame *frame, BYTE *pixels, LONG pitch, LONG width,
                                             LONG height, INT32 format, LONG originX, LONG originY,
                                             VorlixHostResult *result);

/* ------------------------------------------------- run-time linking types */

typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostListDevices)(UINT32, VorlixHostDevice *, UINT32, UINT32 *,
                                                           VorlixHostResult *);
typedef UINT32(VORLIX_HOST_CALL *PFN_VorlixHostDescribeResult)(HRESULT, char *, UINT32);
typedef UINT32(VORLIX_HOST_CALL *PFN_VorlixHostProgramFolder)(char *, UINT32);
typedef void(VORLIX_HOST_CALL *PFN_VorlixHostDefaultOptions)(VorlixHostOptions *, UINT32);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostCreate)(VorlixHostCapturer **, VorlixHostResult *);
typedef void(VORLIX_HOST_CALL *PFN_VorlixHostDestroy)(VorlixHostCapturer *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostOpen)(VorlixHostCapturer *, const VorlixHostOptions *,
                                                    VorlixHostResult *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostCapture)(VorlixHostCapturer *, DWORD, VorlixHostFrame **,
                                                       VorlixHostResult *);
typedef void(VORLIX_HOST_CALL *PFN_VorlixHostInterrupt)(VorlixHostCapturer *);
typedef void(VORLIX_HOST_CALL *PFN_VorlixHostClose)(VorlixHostCapturer *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostIsOpen)(const VorlixHostCapturer *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostSetDrawPointer)(VorlixHostCapturer *, INT32, VorlixHostResult *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostSetTransparentThread)(VorlixHostCapturer *, DWORD,
                                                                    VorlixHostResult *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostInvalidate)(VorlixHostCapturer *, const RECT *, VorlixHostResult *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostGetOpenDevice)(const VorlixHostCapturer *, VorlixHostDevice *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostGetSurface)(const VorlixHostCapturer *, SurfaceInfo *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostGetWatch)(const VorlixHostCapturer *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostGetStats)(const VorlixHostCapturer *, VorlixHostStats *);
typedef HMODULE(VORLIX_HOST_CALL *PFN_VorlixHostGetLibrary)(const VorlixHostCapturer *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostGetFrameInfo)(const VorlixHostFrame *, VorlixHostFrameInfo *);
typedef void(VORLIX_HOST_CALL *PFN_VorlixHostAddRef)(VorlixHostFrame *);
typedef void(VORLIX_HOST_CALL *PFN_VorlixHostRelease)(VorlixHostFrame *);
typedef INT32(VORLIX_HOST_CALL *PFN_VorlixHostDrawPointer)(const VorlixHostFrame *, BYTE *, LONG, LONG, LONG, INT32,
                                                           LONG, LONG, VorlixHostResult *);

#ifdef __cplusplus
}
#endif

#endif /* VORLIX_HOST_C_H */
