// SPDX-License-Identifier: GPL-2.0-or-later
// The calls of libblkid that the driver makes: the probe for data on partitions a new map
// would free (FreedData.cpp) and the read-back of a block device's map for the kernel's table
// (KernelPartitions.cpp). The library is opened (dlopen) the first time either needs it, not
// at every start of the program: disk images, the console and the window never need it.
#ifndef CAPX_BLOCKDRIVER_BLKID_H
#define CAPX_BLOCKDRIVER_BLKID_H

#include <blkid/blkid.h>

namespace capx::blockdriver {

struct Blkid {
    decltype(&blkid_new_probe) newProbe = nullptr;
    decltype(&blkid_free_probe) freeProbe = nullptr;
    decltype(&blkid_probe_set_device) setDevice = nullptr;
    decltype(&blkid_probe_enable_superblocks) enableSuperblocks = nullptr;
    decltype(&blkid_probe_set_superblocks_flags) superblocksFlags = nullptr;
    decltype(&blkid_probe_enable_partitions) enablePartitions = nullptr;
    decltype(&blkid_do_safeprobe) safeProbe = nullptr;
    decltype(&blkid_probe_lookup_value) lookupValue = nullptr;
    decltype(&blkid_probe_get_partitions) getPartitions = nullptr;
    decltype(&blkid_partlist_get_table) getTable = nullptr;
    decltype(&blkid_partlist_numof_partitions) numberOfPartitions = nullptr;
    decltype(&blkid_partlist_get_partition) getPartition = nullptr;
    decltype(&blkid_partition_get_partno) partitionNumber = nullptr;
    decltype(&blkid_partition_get_start) partitionStart = nullptr;
    decltype(&blkid_partition_get_size) partitionSize = nullptr;
};

// The library's calls, or null when it cannot be opened or lacks one of them.
const Blkid* OpenBlkid();

}  // namespace capx::blockdriver

#endif
