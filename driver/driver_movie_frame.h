/* A movie frame as the driver hands it over: which statuses carry one, and
 * how its six frameInfo words describe it. Vorlix.dll, the host library, the
 * host programs and the simulator read this one header; it is C (C99 and
 * later) as well as C++, with no runtime behind it. */
#ifndef VORLIX_DRIVER_MOVIE_FRAME_H
#define VORLIX_DRIVER_MOVIE_FRAME_H

#include <stdint.h>

/* Movie statuses 1 and 2 deliver a frame at frameOffset; 3 only describes
 * one; 0 has nothing yet. */
static inline int MovieStatusCarriesFrame(uint32_t status)
{
    return status == 1 || status == 2;
}

static inline int MovieStatusCarriesInfo(uint32_t status)
{
    return status >= 1 && status <= 3;
}

/* How the simulated driver, and any driver that describes its frames the
 * same way, fills frameInfo: the frame's size in bytes, its width, height
 * and pitch for 24-bit red-green-blue pixels, and the simulated scene's step
 * it shows. Vorlix.dll passes the words on without reading them. */
enum MovieFrameInfoWord {
    MOVIE_INFO_BYTES = 0,
    MOVIE_INFO_WIDTH = 1,
    MOVIE_INFO_HEIGHT = 2,
    MOVIE_INFO_PITCH = 3,
    MOVIE_INFO_SCENE_STEP = 4
};

/* Whether frameInfo describes 24-bit pixels of width x height that its byte
 * count covers, line pitch by line; the frame can then be read as an image. */
static inline int MovieFrameIsImage(const uint32_t frameInfo[6], uint32_t width, uint32_t height)
{
    return frameInfo[MOVIE_INFO_WIDTH] == width && frameInfo[MOVIE_INFO_HEIGHT] == height &&
           (uint64_t)frameInfo[MOVIE_INFO_PITCH] >= (uint64_t)width * 3 &&
           (uint64_t)frameInfo[MOVIE_INFO_BYTES] >= (uint64_t)frameInfo[MOVIE_INFO_PITCH] * height;
}

#endif
