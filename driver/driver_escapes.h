/* What the tarnex capture driver speaks: its escapes and the records they
 * carry. Every record is a run of little-endian
 * 32-bit words; handles and addresses are those of a 32-bit process.
 * Vorlix.dll and the simulator both read this one header; it is C (C99 and
 * later) as well as C++, with no runtime behind it. */
#ifndef VORLIX_DRIVER_ESCAPES_H
#define VORLIX_DRIVER_ESCAPES_H

#include <stdint.h>

#ifdef __cplusplus
#define DRIVER_RECORD_SIZE(type, bytes, why) static_assert(sizeof(type) == (bytes), why)
#else
#define DRIVER_RECORD_SIZE(type, bytes, why) _Static_assert(sizeof(type) == (bytes), why)
#endif

enum DriverEscape {
    ESC_SURFACE_OPEN = 0x10001,
    ESC_SURFACE_CLOSE = 0x10002,
    ESC_POLL_DIRTY = 0x10003,
    ESC_SET_CURSOR = 0x10004,
    ESC_SET_DIRTY_RECT = 0x10005,
    ESC_MOVIE_BEGIN = 0x1000A,
    ESC_MOVIE_FRAME = 0x1000B,
    ESC_MOVIE_END = 0x1000C,
    ESC_PING = 0x10014
};

/* ESC_MOVIE_BEGIN's answer for a path the driver cannot use. */
enum { MOVIE_NAME_REFUSED = -2 };

/* Sent in place and overwritten by the driver's reply: words 0 to 5 in,
 * word 6 reserved, words 7 to 19 out. */
typedef struct SurfaceHandshake {
    uint32_t dirtyEventHandle;
    uint32_t movieEventHandle;
    uint32_t requestWidth;
    uint32_t requestHeight;
    uint32_t mirrorMode;
    uint32_t pixelFormat;
    uint32_t reserved;
    uint32_t surfaceWidth;
    uint32_t surfaceHeight;
    uint32_t surfacePitch;
    int32_t originX;
    int32_t originY;
    uint32_t blockColumns;
    uint32_t blockRows;
    uint32_t mapPitch;
    uint32_t directSurface;
    uint32_t waitDirtyEvent;
    uint32_t waitMovieEvent;
    uint32_t surfaceBits;
    uint32_t blockMap;
} SurfaceHandshake;
DRIVER_RECORD_SIZE(SurfaceHandshake, 80, "the driver reads and writes 80 bytes");

/* The reply's part of the handshake: the driver writes from this word on. */
#define HANDSHAKE_FIRST_OUT_WORD 7

typedef struct DirtyPollReply {
    uint32_t blocksChanged;
    uint32_t pointerChanged;
} DirtyPollReply;
DRIVER_RECORD_SIZE(DirtyPollReply, 8, "ESC_POLL_DIRTY answers 8 bytes");

typedef struct MovieFrameReply {
    uint32_t status;
    uint32_t frameInfo[6];
    uint32_t frameOffset;
} MovieFrameReply;
DRIVER_RECORD_SIZE(MovieFrameReply, 32, "ESC_MOVIE_FRAME answers 32 bytes");

/* Codes of the screen's 16-bit layout, handshake word 5. */
enum PixelFormat {
    PIXEL_FORMAT_OTHER = 0,
    PIXEL_FORMAT_555 = 1,
    PIXEL_FORMAT_565 = 2
};

#undef DRIVER_RECORD_SIZE

#endif
