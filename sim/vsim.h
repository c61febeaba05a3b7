/*
 * vsim.h - the Vorlix driver simulator for hosts' own tests.
 *
 * Where no tarnex capture driver is installed (a build machine, Wine), a host
 * can still run its capture loop against the real Vorlix.dll: load the DLL,
 * hand it to vsim_attach, describe the desktop with vsim_setup, and call the
 * library's exports as usual. The simulator takes over the DLL's calls to the
 * display devices, the driver, the screen, the pointer, windows and the clock;
 * the registry, events, mutexes and files stay the real system's.
 *
 * Link the static library vsim (C++ inside, C interface here) into the host's
 * test program, or, with any toolchain, VorlixSim.dll, whose exports are these
 * functions. One simulated system per process. Call these functions on the
 * thread that calls the library, or between its calls.
 */
#ifndef VSIM_H
#define VSIM_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the simulated screen shows. */
enum VsimSource {
    VSIM_SOURCE_STATIC = 0,  /* a fixed test pattern; change it with vsim_draw */
    VSIM_SOURCE_SCENE = 1,   /* a scripted desktop: a dragged window, typing, a clock, the pointer */
    VSIM_SOURCE_DESKTOP = 2, /* the real desktop that Wine (or Windows) shows, grabbed at each poll */
    VSIM_SOURCE_CHANGES = 3  /* small changes and nothing else: a plain background, one 16 x 16 square
                                painted in a colour of its own each millisecond of the clock */
};

/* A new simulated system. Zero-filled, it is a 1024 x 768 desktop with a
 * mirroring capture device whose image the host reads directly, polled, on
 * simulated time, showing the static pattern. */
typedef struct VsimSetup {
    int extending;     /* 0: a mirroring device beside the primary display; 1: a virtual display */
    int shadow;        /* 1: the driver's image is not directly readable (the library keeps a copy) */
    int waitEvent;     /* 1: the driver signals its events when something changed */
    int width, height; /* the desktop (and the device's own mode); 0 takes 1024 x 768; the
                          desktop source takes the real screen's size */
    int source;        /* enum VsimSource */
    int layeredWindow; /* scene: a layered window on a thread of its own (vsim_scene_thread) */
    int realClock;     /* 0: simulated time, moved on only by the library's pauses and waits and
                          by vsim_advance; 1: real time (the desktop source always uses real time) */
} VsimSetup;

/* Takes over the imports of a loaded Vorlix.dll, once per process; 0 on
 * success, -1 for a NULL module. Given any other module (the host program,
 * GetModuleHandleA(NULL), into which the host library is linked), it binds
 * that module's own calls of display devices and settings
 * (EnumDisplayDevicesA, EnumDisplaySettingsA), the screen's and the
 * pointer's size (GetSystemMetrics), the pointer (GetCursorInfo,
 * GetCursorPos, GetIconInfo) and the clock (timeGetTime; its Sleep stays
 * real) to the same simulated system; any number of host modules, each once. */
int vsim_attach(HMODULE module);
/* Starts a new system as described, in place of the one before; 0 on
 * success, -1 for a NULL setup or an unknown source. Call it before the
 * library's initialiser, with no instance open. */
int vsim_setup(const VsimSetup *setup);
/* The capture device's description and identifier: either one names the
 * device to VorlixInitialize. */
const char *vsim_device_name(void);
const char *vsim_device_id(void);
/* 1 while the capture device is attached to the desktop, else 0: a host
 * that put the desktop back leaves it 0. */
int vsim_device_attached(void);

/* Things a desktop does. Coordinates are desktop pixels. */
void vsim_draw(int x, int y, int width, int height, unsigned rgb); /* rgb 0xRRGGBB; the driver sees it */
void vsim_move_pointer(int x, int y);
/* Where the library draws the pointer into an image it keeps itself:
 * the position less the hot spot, the system's pointer size. */
void vsim_pointer_rect(RECT *rect);
/* The pointer's picture as a host reads it (GetIconInfo), with its hot
 * spot. Colour: argb holds width * height pixels 0xAARRGGBB, lines from the
 * top. Monochrome (argb NULL): andMask and xorMask hold 1 bit a pixel, most
 * significant bit leftmost, lines of ((width + 15) / 16) * 2 bytes. The
 * driver learns of the change. -1 for a size outside 1 to 256. */
int vsim_set_pointer_shape(int width, int height, int hotX, int hotY, const unsigned *argb,
                           const unsigned char *andMask, const unsigned char *xorMask);
/* 1: the system shows the pointer; 0: hidden. */
void vsim_show_pointer(int shown);
/* 0: the driver stops answering and refuses to open a surface, as a driver
 * that is gone; 1: it is back. */
void vsim_set_driver_alive(int alive);
/* Changes the primary display's and the capture device's mode, as a user
 * would in the display settings (the screen image keeps its size; the
 * scene is drawn at the new size from the next poll on), lists the mode
 * among the capture device's if it was not, and posts WM_DISPLAYCHANGE to
 * the top-level windows of this process. */
void vsim_change_mode(int width, int height, int bitsPerPixel);

/* The scene. */
/* The step the scene last showed; it moves on every 40 ms of the clock,
 * when the driver is polled. */
unsigned vsim_scene_step(void);
/* The thread the scene's layered window belongs to; 0 without one. */
DWORD vsim_scene_thread(void);
/* Renders the scene's frame at a step as RGB bytes, lines pitch bytes apart,
 * as a copy from the screen shows it; layeredWindow 1 draws the layered
 * window in, as the driver's image and movie frames show it. */
void vsim_render_scene(unsigned step, int width, int height, int layeredWindow, unsigned char *rgb, int pitch);
/* Input to the scene, as a remote viewer gives it: a character typed into
 * the text box (printable ASCII; 8 is backspace), which from then on shows
 * what was typed instead of the scripted typing; the pointer placed at x, y
 * of the scene, where it stays instead of circling. Seen from the next poll. */
void vsim_scene_type(unsigned character);
void vsim_scene_point(int x, int y);

/* Objects the library holds (events, mutexes, device contexts, bitmaps,
 * modules, files, mappings, views): 0 after VorlixUninitialize. */
int vsim_live_objects(void);
/* Milliseconds as the library's clock reads them. */
DWORD vsim_now(void);
/* Moves simulated time on, for a host that waits by itself (a host that
 * polls with a time-out of 0 never lets the library's pauses move it). */
void vsim_advance(DWORD milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* VSIM_H */
