/* The public header compiled as C: the records have the sizes and field
 * offsets that the library and its hosts share. */
#include <stddef.h>
#include <stdio.h>

#include "vorlix.h"

static int failures = 0;

static void expect(const char *what, size_t actual, size_t expected)
{
    if (actual != expected) {
        printf("FAILED: %s is %u, expected %u\n", what, (unsigned)actual, (unsigned)expected);
        ++failures;
    }
}

int main(void)
{
    expect("sizeof(SurfaceInfo)", sizeof(SurfaceInfo), 36);
    expect("SurfaceInfo.surfacePitch", offsetof(SurfaceInfo, surfacePitch), 8);
    expect("SurfaceInfo.originX", offsetof(SurfaceInfo, originX), 12);
    expect("SurfaceInfo.mapPitch", offsetof(SurfaceInfo, mapPitch), 28);
    expect("SurfaceInfo.pixels", offsetof(SurfaceInfo, pixels), 32);
    expect("sizeof(DirtyInfo)", sizeof(DirtyInfo), 8);
    expect("DirtyInfo.map", offsetof(DirtyInfo, map), 4);
    expect("sizeof(MovieImage)", sizeof(MovieImage), 32);
    expect("MovieImage.frameInfo", offsetof(MovieImage, frameInfo), 4);
    expect("MovieImage.frame", offsetof(MovieImage, frame), 28);
    expect("E_SURFACE_LOST", (size_t)(unsigned long)E_SURFACE_LOST, 0xE82D0001u);
    {
        /* The exports have the types hosts call them with; sizeof keeps
         * the check at compile time, with nothing to link. */
        VorlixHandle (WINAPI *init)(const char *);
        HRESULT (WINAPI *dirty)(VorlixHandle, DirtyInfo *, DWORD);
        LONG (WINAPI *enabled)(VorlixHandle);
        (void)sizeof(init = VorlixInitialize);
        (void)sizeof(dirty = VorlixGetDirtyInfo);
        (void)sizeof(enabled = VorlixIsEnable);
    }
    printf("%d passed, %d failed\n", 11 - failures, failures);
    return failures ? 1 : 0;
}
