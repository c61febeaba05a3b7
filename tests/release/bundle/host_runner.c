/* Runs the guide's minimal host (its main renamed minimal_host_main) against
 * the simulated desktop of sim_session: exit code 0 when the host recorded
 * all its frames and left the desktop as it found it. */
#include <stdio.h>
#include <string.h>

int sim_session_start(int shadow, int width, int height);
const char *sim_session_device(void);
int sim_session_finish(void);
int minimal_host_main(int argc, char **argv);

int main(void)
{
    char program[] = "minimal_host", width[] = "640", height[] = "480", frames[] = "30";
    char device[64];
    char *argv[6];
    int hostResult, finishResult;

    if (sim_session_start(1, 640, 480) != 0)
        return 2;
    strncpy(device, sim_session_device(), sizeof(device) - 1);
    device[sizeof(device) - 1] = '\0';
    argv[0] = program;
    argv[1] = device;
    argv[2] = width;
    argv[3] = height;
    argv[4] = frames;
    argv[5] = NULL;
    hostResult = minimal_host_main(5, argv);
    finishResult = sim_session_finish();
    printf("minimal host: exit code %d\n", hostResult);
    return hostResult != 0 ? 1 : finishResult;
}
