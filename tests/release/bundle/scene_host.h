/* What the bundle's scene hosts (scene_host_c.c, scene_host_cpp.cpp) share:
 * the simulated session of sim_session.c, and the scene's picture at a step
 * as a BGRX32 frame shows it. */
#ifndef SCENE_HOST_H
#define SCENE_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

int sim_session_start(int shadow, int width, int height);
const char *sim_session_device(void);
int sim_session_attach(const char *module);
unsigned sim_session_step(void);
void sim_session_render(unsigned step, int width, int height, unsigned char *rgb, int pitch);
int sim_session_finish(void);

#define SCENE_WIDTH 640
#define SCENE_HEIGHT 480
#define SCENE_FRAMES 20

#ifdef __cplusplus
}
#endif

#endif
