// devfs: how the platform resolves a path under /dev/ on the simulated machine.
#ifndef CAPX_MACHINE_DEVFS_H
#define CAPX_MACHINE_DEVFS_H

#include "machine/Machine.h"

namespace capx::machine {

enum class DevfsRoute {
    kPassThrough,  // not a node of the machine: the host's path, used as it stands
    kDevice,       // /dev/<name> or /dev/r<name> of a device in Devices
    kNoSuchNode,   // any other /dev/ path: the machine has no such node
};

// Where path leads; *device is set for kDevice.
DevfsRoute RouteDevicePath(const char* path, const Device** device);

// Opens the device as a device node opens: never created or truncated; EROFS for writing to
// a write-protected medium. large selects open64.
int OpenDevice(const Device& device, int flags, bool large);

}  // namespace capx::machine

#endif
