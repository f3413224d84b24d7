// SPDX-License-Identifier: GPL-2.0-or-later
// Writing 32768 bytes to blocks 0-63 of a medium soundly: the one road by which both the
// driver and capx-machine restore replace a partition map.
//
//   open the node (O_NOFOLLOW; as root no symbolic link anywhere in the path; non-blocking
//   until it is known to be a regular file or block device) -> the same node as expected ->
//   not write-protected -> the exclusive lock (never waited for) -> read the old blocks ->
//   the caller's check -> the backup -> write, flush, read back -> (failure: put the old
//   blocks back) -> unlock.
//
// Nothing is written before the backup is on disk; a refusal leaves the medium untouched.
#ifndef CAPX_BLOCKDRIVER_MAPWRITER_H
#define CAPX_BLOCKDRIVER_MAPWRITER_H

#include <IOKit/IOReturn.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace capx::blockdriver {

// What the writer knows of the medium when the caller's check runs.
struct Medium {
    std::string path;
    SInt64 sizeBytes = 0;  // a regular file's size, a block device's size from the kernel
    bool blockDevice = false;
    int fd = -1;  // open for reading and writing, under the lock, for the check's own reads
};

struct MapWrite {
    std::string path;              // the node to write
    const UInt8* image = nullptr;  // the 32768 bytes
    bool checkNode = false;        // the node must be device/inode below, else kIOReturnNotPermitted
    dev_t device = 0;
    ino_t inode = 0;
    // Called under the lock with the medium and its current blocks 0-63 (32768 bytes):
    // kIOReturnSuccess to go on, else the status to answer, *why saying what is wrong.
    std::function<IOReturn(const Medium&, const UInt8* current, std::string* why)> check;
    // For the backup's record.
    std::string bsdName;
    std::string productName;
};

struct MapWriteResult {
    IOReturn status = kIOReturnSuccess;
    std::string backupPath;    // set once the backup is made, also when the write then failed
    std::string why;           // one line for a refusal or a failure
    std::string kernelNote;    // after a write to a block device: what the kernel kept of its old table
    bool regularFile = false;  // the node written is a regular file (a disk image)
};

MapWriteResult WriteMap(const MapWrite& request);

}  // namespace capx::blockdriver

#endif
