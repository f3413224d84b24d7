// SPDX-License-Identifier: GPL-2.0-or-later
// The I/O calls the block-storage driver makes, which tests replace to make a write, a
// flush or a read fail part-way.
#ifndef CAPX_BLOCKDRIVER_BLOCKDRIVERTESTING_H
#define CAPX_BLOCKDRIVER_BLOCKDRIVERTESTING_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace capx::blockdriver {

struct IOFunctions {
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*fsync)(int fd);  // the flush of the medium (fdatasync unless replaced)
};

// The calls the driver makes until ResetIOFunctions; a null member keeps the C library's.
void SetIOFunctions(const IOFunctions& functions);
void ResetIOFunctions();

// The whole loop devices of a size that a table of the kernel's form (/proc/partitions) lists,
// with their numbers, in its order; false when the table cannot be read.
bool SizedLoopDevicesIn(const char* table, std::vector<std::pair<std::string, dev_t>>* found);

// The table the writer reads for the loop devices an image backs (null: /proc/partitions); one
// that cannot be read makes it look through /sys/block.
void SetBlockDeviceTableForTesting(const char* table);

// The nodes (device, inode) that a write of path would lock, in the order it takes them.
std::vector<std::pair<dev_t, ino_t>> NodesLockedForWriting(const std::string& path);

}  // namespace capx::blockdriver

#endif
