// SPDX-License-Identifier: GPL-2.0-or-later
// libblkid opened on first use (Blkid.h).
#include "platform/blockdriver/Blkid.h"

#include "platform/CoreFoundation/LibraryCalls.h"

namespace capx::blockdriver {

// The static initializer runs once, even with several threads calling, and its result is kept: a
// failed opening is not tried again while the program runs.
const Blkid* OpenBlkid() {
    static const Blkid* const opened = [] {
        // Static because the returned pointer must outlive the lambda.
        static Blkid b;
        capx::cf::LibraryCalls library("libblkid.so.1");
        // The compiler does not check a symbol's name against its member's type, so the two must
        // be matched by hand. A member added to Blkid needs its own Bind here, or it stays null.
        library.Bind(&b.newProbe, "blkid_new_probe");
        library.Bind(&b.freeProbe, "blkid_free_probe");
        library.Bind(&b.setDevice, "blkid_probe_set_device");
        library.Bind(&b.enableSuperblocks, "blkid_probe_enable_superblocks");
        library.Bind(&b.superblocksFlags, "blkid_probe_set_superblocks_flags");
        library.Bind(&b.enablePartitions, "blkid_probe_enable_partitions");
        library.Bind(&b.safeProbe, "blkid_do_safeprobe");
        library.Bind(&b.lookupValue, "blkid_probe_lookup_value");
        library.Bind(&b.getPartitions, "blkid_probe_get_partitions");
        library.Bind(&b.getTable, "blkid_partlist_get_table");
        library.Bind(&b.numberOfPartitions, "blkid_partlist_numof_partitions");
        library.Bind(&b.getPartition, "blkid_partlist_get_partition");
        library.Bind(&b.partitionNumber, "blkid_partition_get_partno");
        library.Bind(&b.partitionStart, "blkid_partition_get_start");
        library.Bind(&b.partitionSize, "blkid_partition_get_size");
        return library.Complete() ? static_cast<const Blkid*>(&b) : nullptr;
    }();
    return opened;
}

}  // namespace capx::blockdriver
