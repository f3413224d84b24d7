// SPDX-License-Identifier: GPL-2.0-or-later
// The driver's last guard against lost data: a map that turns a partition into free space
// (or moves or shrinks it) is written only when libblkid's probes find nothing on the blocks
// that partition held: no file system (ext2/3/4, FAT, exFAT, NTFS, HFS, ISO 9660 ...), no swap
// area, no encrypted or RAID/LVM member, no partition table. The system's own guard knows
// the volumes it surveyed and the HFS signatures; this one knows what any Linux tool would
// see on those blocks.
#ifndef CAPX_BLOCKDRIVER_FREEDDATA_H
#define CAPX_BLOCKDRIVER_FREEDDATA_H

#include <stdint.h>

#include <string>
#include <vector>

namespace capx::blockdriver {

// A partition of the current map that the new map leaves without an entry of its own: its
// entry number in the current map, and its blocks (512 bytes each).
struct LeftPartition {
    int entry = 0;
    uint64_t start = 0;
    uint64_t blocks = 0;
};

// The non-free entries ('PM' blocks 1-63 whose type holds no "Apple_Free", with blocks) of
// current, a map as it lies on the medium, for which image, the map to be written, has no
// non-free entry of the same start and size. Both are 32768 bytes.
std::vector<LeftPartition> PartitionsLeftByMap(const uint8_t* current, const uint8_t* image);

// What libblkid recognises on blocks [start, start + blocks) of fd (cut at sizeBytes).
struct Signature {
    std::string type;   // blkid's TYPE or PTTYPE ("ext4", "vfat", "crypto_LUKS", "dos")
    std::string usage;  // "filesystem", "crypto", "raid", "other", or "partition table"
    std::string label;  // printable UTF-8, cut to 64 characters; empty without one
};
enum class ProbeResult { kNothing, kFound, kUnreadable };
ProbeResult ProbeBlocks(int fd, int64_t sizeBytes, uint64_t start, uint64_t blocks, Signature* found);

// For the user (localized): "an ext4 file system labelled "data"", "a swap area", ...
std::string DescribeSignature(const Signature& s);

}  // namespace capx::blockdriver

#endif
