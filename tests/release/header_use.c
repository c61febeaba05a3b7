/* Compiled by header_matrix.sh as C and as C++ in every language standard,
 * with the warnings a careful host turns on made errors: the header must
 * compile cleanly, whichever order winsock2.h comes in, and its PFN_ types
 * must match the declarations of the exports exactly. */
#if defined(WINSOCK_BEFORE)
#include <winsock2.h>
#endif
#include "vorlix.h"
#if defined(WINSOCK_AFTER)
#include <winsock2.h>
#endif

#if !defined(EXPECTED_MAJOR) || VORLIX_VERSION_MAJOR != EXPECTED_MAJOR || \
    VORLIX_VERSION_MINOR != EXPECTED_MINOR || VORLIX_VERSION_PATCH != EXPECTED_PATCH
#error "the header's version differs from the project's"
#endif

/* An assignment from the declared function to its PFN_ type fails to compile
 * (C++) or warns (C, made an error) when the two differ in any way. */
#define CHECK_EXPORT(name) \
    { \
        PFN_##name declared = name; \
        PFN_##name loaded = VORLIX_GET_PROC(module, name); \
        matches += declared == loaded; \
    }

int CountMatchingExports(HMODULE module);
int CountMatchingExports(HMODULE module)
{
    int matches = 0;
    CHECK_EXPORT(VorlixInitialize)
    CHECK_EXPORT(VorlixInitialize2)
    CHECK_EXPORT(VorlixUninitialize)
    CHECK_EXPORT(VorlixEnableSurface)
    CHECK_EXPORT(VorlixDisableSurface)
    CHECK_EXPORT(VorlixSetComposition)
    CHECK_EXPORT(VorlixSetTransparentThread)
    CHECK_EXPORT(VorlixGetSurfaceInfo)
    CHECK_EXPORT(VorlixGetDirtyInfo)
    CHECK_EXPORT(VorlixIsEnable)
    CHECK_EXPORT(VorlixCursor)
    CHECK_EXPORT(VorlixRepair)
    CHECK_EXPORT(VorlixSetDirtyRect)
    CHECK_EXPORT(VorlixEnterFullMovieMode)
    CHECK_EXPORT(VorlixGetMovieImage)
    CHECK_EXPORT(VorlixExitFullMovieMode)
#if !defined(__cplusplus)
    {
        /* A C host's plain cast of GetProcAddress needs no macro. */
        PFN_VorlixGetDirtyInfo plain = (PFN_VorlixGetDirtyInfo)GetProcAddress(module, "VorlixGetDirtyInfo");
        matches += plain != NULL;
    }
#endif
    return matches;
}
