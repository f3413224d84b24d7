// SPDX-License-Identifier: GPL-2.0-or-later
// Telling the kernel about a new partition map, as partx -u does: after the driver has written
// a map to a whole-disk block device, the kernel's table of the disk's partitions (sysfs) is
// brought in line with the partitions libblkid reads from the device, one BLKPG request per
// partition added, removed or resized. A partition in use is never removed.
#ifndef CAPX_BLOCKDRIVER_KERNELPARTITIONS_H
#define CAPX_BLOCKDRIVER_KERNELPARTITIONS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace capx::blockdriver {

// One partition: its number and where it lies, in 512-byte sectors.
struct KernelPartition {
    int number = 0;
    uint64_t start = 0;
    uint64_t sectors = 0;
    bool operator==(const KernelPartition&) const = default;
};

// What the kernel has to be told to go from the table it has to the one the map gives.
struct PartitionChanges {
    std::vector<int> remove;              // numbers no longer in the map, or that moved
    std::vector<KernelPartition> resize;  // same start, other size; shrinking ones first
    std::vector<KernelPartition> add;     // new in the map, or moved (after their removal)
};
PartitionChanges PlanPartitionChanges(const std::vector<KernelPartition>& kernel,
                                      const std::vector<KernelPartition>& map);

// The kernel's table of the whole disk at sysfs folder dir (/sys/dev/block/MAJ:MIN), by number.
std::vector<KernelPartition> ReadKernelPartitions(const std::string& dir);

// After a new map has been written through fd: when fd is a whole-disk block device, tells
// the kernel about each partition that was added, removed or resized. Answers one line for
// the user (localized): the partitions the kernel has then, or those of its old table it kept
// (a partition in use, a refused request); empty for a regular file, of which nothing is asked.
// An ordinary user, who may not send BLKPG, has udisks2 ask the kernel to read the whole disk
// again (Block.Rescan): fd's lock is let go first (udev reads no locked disk), and the line
// says what the kernel has afterwards.
std::string UpdateKernelPartitionTable(int fd);

}  // namespace capx::blockdriver

#endif
