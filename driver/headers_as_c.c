/* Compiled only to prove that the driver's headers are C. */
#include "driver_devices.h"
#include "driver_escapes.h"
#include "driver_movie_frame.h"

int DriverHeadersAsC(const char *deviceKey, const uint32_t frameInfo[6], const SurfaceHandshake *handshake)
{
    return ReadAdapterService(deviceKey) == ADAPTER_SERVICE_DRIVER && CanOpenDeviceBy(deviceKey, strlen(deviceKey)) &&
           MovieStatusCarriesFrame(frameInfo[0]) && MovieStatusCarriesInfo(frameInfo[0]) &&
           MovieFrameIsImage(frameInfo, handshake->surfaceWidth, handshake->surfaceHeight);
}
