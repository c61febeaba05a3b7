#include "device_list.h"

#include <stdio.h>

#include "vorlix_host.h"

void ListDevices(const Simulation &simulation)
{
    if (simulation.Active()) {
        printf("simulated capture device:\n  description \"%s\", identifier \"%s\"\n", simulation.DeviceName().c_str(),
               simulation.DeviceId().c_str());
        return;
    }
    printf("display devices (name a capture device by its description or identifier):\n");
    for (const vorlix::Device &device : vorlix::ListDisplayDevices())
        printf("  \"%s\"  identifier \"%s\"  %s%s%s%s\n", device.description.c_str(), device.identifier.c_str(),
               device.name.c_str(), device.attached ? ", attached" : "",
               device.kind == vorlix::DeviceKind::Mirroring ? ", mirroring" : "",
               device.capture ? ", capture device" : "");
}
