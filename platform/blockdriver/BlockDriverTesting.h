// SPDX-License-Identifier: GPL-2.0-or-later
// The I/O calls the block-storage driver makes, which tests replace to make a write, a
// flush or a read fail part-way.
#ifndef CAPX_BLOCKDRIVER_BLOCKDRIVERTESTING_H
#define CAPX_BLOCKDRIVER_BLOCKDRIVERTESTING_H

#include <sys/types.h>

namespace capx::blockdriver {

struct IOFunctions {
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*fsync)(int fd);  // the flush of the medium (fdatasync unless replaced)
};

// The calls the driver makes until ResetIOFunctions; a null member keeps the C library's.
void SetIOFunctions(const IOFunctions& functions);
void ResetIOFunctions();

}  // namespace capx::blockdriver

#endif
