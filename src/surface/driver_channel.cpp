// The escape channel to the driver and the rule that turns a failed command
// into E_FAIL or E_SURFACE_LOST.
#include "../instance/capture_instance.h"

int CaptureInstance::Escape(int code, int inputSize, const void *input, int outputSize, void *output)
{
    return ExtEscape(driverDc.Get(), code, inputSize, static_cast<LPCSTR>(input), outputSize, static_cast<LPSTR>(output));
}

BOOL CaptureInstance::IsDriverAlive()
{
    if (!surfaceOpen)
        return 0;
    return Escape(ESC_PING, 0, NULL, 0, NULL) > 0 ? 1 : 0;
}

HRESULT CaptureInstance::FailureResult()
{
    return IsDriverAlive() ? E_FAIL : E_SURFACE_LOST;
}
