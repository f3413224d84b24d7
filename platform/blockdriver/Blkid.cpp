// SPDX-License-Identifier: GPL-2.0-or-later
// libblkid opened on first use (Blkid.h).
#include "platform/blockdriver/Blkid.h"

#include <dlfcn.h>

#include <type_traits>

namespace capx::blockdriver {

const Blkid* OpenBlkid() {
    static const Blkid* const opened = [] {
        void* library = dlopen("libblkid.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return static_cast<const Blkid*>(nullptr);
        static Blkid b;
        bool all = true;
        auto bind = [&](auto* slot, const char* name) {
            *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(dlsym(library, name));
            all = all && *slot != nullptr;
        };
        bind(&b.newProbe, "blkid_new_probe");
        bind(&b.freeProbe, "blkid_free_probe");
        bind(&b.setDevice, "blkid_probe_set_device");
        bind(&b.enableSuperblocks, "blkid_probe_enable_superblocks");
        bind(&b.superblocksFlags, "blkid_probe_set_superblocks_flags");
        bind(&b.enablePartitions, "blkid_probe_enable_partitions");
        bind(&b.safeProbe, "blkid_do_safeprobe");
        bind(&b.lookupValue, "blkid_probe_lookup_value");
        bind(&b.getPartitions, "blkid_probe_get_partitions");
        bind(&b.getTable, "blkid_partlist_get_table");
        bind(&b.numberOfPartitions, "blkid_partlist_numof_partitions");
        bind(&b.getPartition, "blkid_partlist_get_partition");
        bind(&b.partitionNumber, "blkid_partition_get_partno");
        bind(&b.partitionStart, "blkid_partition_get_start");
        bind(&b.partitionSize, "blkid_partition_get_size");
        return all ? static_cast<const Blkid*>(&b) : nullptr;
    }();
    return opened;
}

}  // namespace capx::blockdriver
