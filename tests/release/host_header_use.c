/* Compiled by header_matrix.sh like header_use.c: the host library's C
 * header as C and C++ in every standard, warnings made errors, with its
 * PFN_ types matching the declarations; with HOST_WRAPPER (C++11 on), the
 * C++ wrapper over it too. */
#if defined(WINSOCK_BEFORE)
#include <winsock2.h>
#endif
#if defined(HOST_WRAPPER)
#include "vorlix_host.h"
#else
#include "vorlix_host_c.h"
#endif
#if defined(WINSOCK_AFTER)
#include <winsock2.h>
#endif

#define CHECK_EXPORT(name) \
    { \
        PFN_##name declared = name; \
        PFN_##name loaded = (PFN_##name)(void (*)(void))GetProcAddress(module, #name); \
        matches += declared == loaded; \
    }

int CountMatchingHostExports(HMODULE module);
int CountMatchingHostExports(HMODULE module)
{
    int matches = 0;
    CHECK_EXPORT(VorlixHostDescribeResult)
    CHECK_EXPORT(VorlixHostProgramFolder)
    CHECK_EXPORT(VorlixHostListDevices)
    CHECK_EXPORT(VorlixHostDefaultOptions)
    CHECK_EXPORT(VorlixHostCreate)
    CHECK_EXPORT(VorlixHostDestroy)
    CHECK_EXPORT(VorlixHostOpen)
    CHECK_EXPORT(VorlixHostCapture)
    CHECK_EXPORT(VorlixHostInterrupt)
    CHECK_EXPORT(VorlixHostClose)
    CHECK_EXPORT(VorlixHostIsOpen)
    CHECK_EXPORT(VorlixHostSetDrawPointer)
    CHECK_EXPORT(VorlixHostSetTransparentThread)
    CHECK_EXPORT(VorlixHostInvalidate)
    CHECK_EXPORT(VorlixHostGetOpenDevice)
    CHECK_EXPORT(VorlixHostGetSurface)
    CHECK_EXPORT(VorlixHostGetWatch)
    CHECK_EXPORT(VorlixHostGetStats)
    CHECK_EXPORT(VorlixHostGetLibrary)
    CHECK_EXPORT(VorlixHostGetFrameInfo)
    CHECK_EXPORT(VorlixHostAddRef)
    CHECK_EXPORT(VorlixHostRelease)
    CHECK_EXPORT(VorlixHostDrawPointer)
    return matches;
}

#if defined(HOST_WRAPPER)
/* The wrapper's types in use, as a host's loop has them. */
int WrapperLoop(vorlix::Capturer &capturer);
int WrapperLoop(vorlix::Capturer &capturer)
{
    vorlix::Frame frame;
    vorlix::Result result = capturer.Capture(0, frame);
    vorlix::Frame kept = frame;
    return result.Ok() && kept.kind == vorlix::FrameKind::Changes ? static_cast<int>(kept.moves.size()) : -1;
}
#endif
