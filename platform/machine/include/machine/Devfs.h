// SPDX-License-Identifier: GPL-2.0-or-later
// devfs: how the platform resolves a path under /dev/ on the simulated machine, opens the
// media behind it, and what the system read through the nodes it opened for reading.
#ifndef CAPX_MACHINE_DEVFS_H
#define CAPX_MACHINE_DEVFS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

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
// a write-protected medium. Only a regular file or a block device opens: it is opened without
// waiting (O_NONBLOCK, cleared once it is known to be a medium), and anything else (a FIFO, a
// socket, a character device, a folder) is refused with one line on standard error naming
// it, errno ENXIO (EISDIR for a folder). large selects open64. A read-only descriptor is
// remembered, so that the reads of blocks 0-63 through it can be told to the driver.
int OpenDevice(const Device& device, int flags, bool large);

// What the system last read of blocks 0-63 through a read-only descriptor of a device path.
struct MapRead {
    bool opened = false;  // a read-only descriptor of the path was opened
    bool read = false;    // 32768 bytes were read at offset 0 through one
    dev_t device = 0;     // the node that they were read from (while none was read: the
    ino_t inode = 0;      // node opened last)
    // Those 32768 bytes (null while none were read), shared with the record: a later read
    // makes a new one and leaves these as they are.
    std::shared_ptr<const std::vector<unsigned char>> bytes;
};
MapRead LastMapRead(const std::string& devicePath);

// The type of a node as a short phrase ("a FIFO", "a socket", "a character device",
// "a folder", ...), for lines that say why it is no medium.
const char* NodeKind(mode_t mode);

}  // namespace capx::machine

#endif
