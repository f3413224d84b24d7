// SPDX-License-Identifier: GPL-2.0-or-later
// The HFS and HFS Plus volume header reader on arbitrary volumes (the input is the volume
// from its byte 0; the header or master directory block lies at byte 1024).
//
// Each input is checked against the reader's documented rules, worked out here on their own:
// block 2 is read; an HFS master directory block ('BD') naming an embedded HFS Plus volume
// ('H+') sends the read to block 2 of that volume, whose start drAlBlSt + startBlock *
// (drAlBlkSiz >> 9) is taken in unsigned 32-bit arithmetic; anything else is taken as the
// header as it stands.
//
// Holds for every input:
// - the reader succeeds exactly when the blocks it must read are on the volume, and then
//   hands back the 512 bytes at the place the rules give, unchanged;
// - the module state holds that header in host order (converting it back gives the bytes on
//   disk, except the fields kept as on disk), with the block size in 512-byte blocks and the
//   four forks copied; a failed read leaves the module state as it was;
// - the embedded volume's start is kept for a wrapper, 0 for a plain HFS Plus header and
//   unchanged otherwise;
// - the journal check answers bit 13 of the header's attributes as on disk, and closes the
//   descriptor it opened.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "partmap/PartitionMap.h"
#include "volumes/HFSVolume.h"

using capx::fuzz::BE16;
using capx::fuzz::BE32;

namespace {

struct ModuleState {
    HFSPlusVolumeHeader header;
    UInt32 embedStart, allocBlocks;
    HFSPlusForkData alloc, extents, catalog, attributes;
};

ModuleState Snapshot() {
    return {myHFSPlusVolumeHeader, gEmbedVolStartBlock512, gAllocBlockSizeBlocks, gAllocForkData,
            gExtentsFileData,      gCatFileData,           gAttribFileData};
}

bool SameState(const ModuleState& a, const ModuleState& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string volume = capx::fuzz::Scratch() + "/volume.img";
    capx::fuzz::WriteFileBytes(volume, data, size);
    std::vector<uint8_t> bytes(data, data + size);

    // Where the rules put the header, and whether the blocks on the way are there.
    auto blockThere = [&](uint64_t block) { return (block + 1) * 512 <= size; };
    bool expectRead = blockThere(2);
    uint64_t headerBlock = 2;
    bool wrapper = false, plain = false;
    uint32_t embedStart = 0;
    if (expectRead) {
        const uint8_t* mdb = data + 1024;
        if (BE16(mdb) == 0x4244 && BE16(mdb + 124) == 0x482B) {
            wrapper = true;
            embedStart = static_cast<uint32_t>(BE16(mdb + 28)) + BE16(mdb + 126) * (BE32(mdb + 20) >> 9);
            headerBlock = static_cast<uint32_t>(embedStart + 2);
            expectRead = blockThere(headerBlock);
        } else if (BE16(mdb) == 0x482B) {
            plain = true;
        }
    }

    ModuleState before = Snapshot();
    int fd = ::open(volume.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd > 0, "the scratch volume cannot be opened");
    gUnixReadFileRef = fd;
    UInt8 buffer[kHFSHeaderBytes];
    memset(buffer, 0xA5, sizeof buffer);
    Boolean read = ReadVolumeHeader(buffer);
    close(fd);
    gUnixReadFileRef = 0;

    FUZZ_CHECK(read == expectRead, "the reader answers %d, the volume's blocks say %d", read, expectRead);
    ModuleState after = Snapshot();
    if (!read) {
        // A wrapper whose embedded header is not there keeps the new start, nothing else.
        if (wrapper) before.embedStart = embedStart;
        FUZZ_CHECK(SameState(before, after), "a failed read changed the module state");
    } else {
        const uint8_t* header = data + headerBlock * 512;
        FUZZ_CHECK(memcmp(buffer, header, kHFSHeaderBytes) == 0, "the buffer is not block %llu as on disk",
                   (unsigned long long)headerBlock);
        HFSPlusVolumeHeader back = myHFSPlusVolumeHeader;
        ReverseHFSPlusVolumeHeader(&back);
        FUZZ_CHECK(memcmp(&back, header, kHFSHeaderBytes) == 0, "the header in host order is not the header read");
        FUZZ_CHECK(gAllocBlockSizeBlocks == BE32(header + 40) >> 9, "the block size in blocks is %u",
                   gAllocBlockSizeBlocks);
        FUZZ_CHECK(memcmp(&gAllocForkData, &myHFSPlusVolumeHeader.allocationFile, sizeof gAllocForkData) == 0 &&
                       memcmp(&gExtentsFileData, &myHFSPlusVolumeHeader.extentsFile, sizeof gExtentsFileData) == 0 &&
                       memcmp(&gCatFileData, &myHFSPlusVolumeHeader.catalogFile, sizeof gCatFileData) == 0 &&
                       memcmp(&gAttribFileData, &myHFSPlusVolumeHeader.attributesFile, sizeof gAttribFileData) == 0,
                   "the forks kept are not the header's");
        uint32_t expectedStart = wrapper ? embedStart : plain ? 0 : before.embedStart;
        FUZZ_CHECK(gEmbedVolStartBlock512 == expectedStart, "the embedded start is %u, the rules say %u",
                   gEmbedVolStartBlock512, expectedStart);
    }

    // The journal check opens the volume itself when no descriptor is open.
    VolumeInfoRecord record;
    memset(&record, 0, sizeof record);
    snprintf(record.rawDevicePath, sizeof record.rawDevicePath, "%s", volume.c_str());
    gUnixReadFileRef = 0;
    Boolean journaled = CheckForHFSJournal(&record);
    bool expectJournaled = expectRead && (BE32(data + headerBlock * 512 + 4) & 0x2000) != 0;
    FUZZ_CHECK(journaled == expectJournaled, "the journal check answers %d, the header says %d", journaled,
               expectJournaled);
    FUZZ_CHECK(gUnixReadFileRef == -1, "the journal check left descriptor %d", (int)gUnixReadFileRef);
    gUnixReadFileRef = 0;
    return 0;
}
