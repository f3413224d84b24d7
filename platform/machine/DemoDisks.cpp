// SPDX-License-Identifier: GPL-2.0-or-later
// The demo machine's disks: partition map images and HFS volume headers in on-disk form, and
// the sparse files that hold them.
//
// The records follow the published layouts: the driver descriptor map (Block0) in block 0 and
// one partition map entry per block after it; the HFS master directory block and the HFS Plus
// volume header at byte 1024 of their volume. Only the headers are written: the volumes carry
// no catalog, which the program never reads.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine/DemoMachinePrivate.h"

namespace capx::machine::demo {
namespace {

enum : uint32_t {
    kBlock = 512,
    kMapBlocks = 64,
    kHFSPlusBlockSize = 4096,
    kDemoDate = 3137270400u,  // 1 June 2003, in seconds since 1904
};

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// A NUL-terminated text in a fixed field of width bytes.
void PutText(std::vector<uint8_t>& b, size_t at, size_t width, const char* text) {
    size_t n = strnlen(text, width - 1);
    memcpy(&b[at], text, n);
}

// A length-prefixed name in a field of width bytes (the length byte included).
void PutPascal(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& name) {
    size_t n = name.size() < width - 1 ? name.size() : width - 1;
    b[at] = static_cast<uint8_t>(n);
    memcpy(&b[at + 1], name.data(), n);
}

// An HFSPlusForkData of one extent.
void PutFork(std::vector<uint8_t>& b, size_t at, uint32_t startBlock, uint32_t blocks) {
    Put64(b, at, static_cast<uint64_t>(blocks) * kHFSPlusBlockSize);  // logicalSize
    Put32(b, at + 8, kHFSPlusBlockSize);                              // clumpSize
    Put32(b, at + 12, blocks);                                        // totalBlocks
    Put32(b, at + 16, startBlock);                                    // extents[0].startBlock
    Put32(b, at + 20, blocks);                                        // extents[0].blockCount
}

// An HFSPlusVolumeHeader (512 bytes) for a volume of totalBytes.
std::vector<uint8_t> HFSPlusHeader(bool journaled, uint64_t totalBytes, uint64_t freeBytes) {
    std::vector<uint8_t> h(kBlock, 0);
    uint32_t total = static_cast<uint32_t>(totalBytes / kHFSPlusBlockSize);
    uint32_t free = static_cast<uint32_t>(freeBytes / kHFSPlusBlockSize);
    uint32_t bitmapBlocks = (total / 8 + kHFSPlusBlockSize - 1) / kHFSPlusBlockSize;
    Put16(h, 0, 0x482B);                                             // signature 'H+'
    Put16(h, 2, 4);                                                  // version
    Put32(h, 4, journaled ? 0x80002100u : 0x80000100u);              // attributes: unmounted, journaled
    Put32(h, 8, journaled ? 0x48465348u : 0x31302E30u);              // lastMountedVersion 'HFSJ' / '10.0'
    Put32(h, 12, journaled ? 1u + bitmapBlocks + 2048u : 0u);        // journalInfoBlock
    for (size_t at : {16u, 20u, 24u, 28u}) Put32(h, at, kDemoDate);  // create, modify, backup, checked
    Put32(h, 32, 12);                                                // fileCount
    Put32(h, 36, 4);                                                 // folderCount
    Put32(h, 40, kHFSPlusBlockSize);                                 // blockSize
    Put32(h, 44, total);                                             // totalBlocks
    Put32(h, 48, free);                                              // freeBlocks
    Put32(h, 52, 1 + bitmapBlocks + 1024);                           // nextAllocation
    Put32(h, 56, 65536);                                             // rsrcClumpSize
    Put32(h, 60, 65536);                                             // dataClumpSize
    Put32(h, 64, 100);                                               // nextCatalogID
    Put32(h, 68, 1);                                                 // writeCount
    Put64(h, 72, 1);                                                 // encodingsBitmap: Mac Roman
    PutFork(h, 112, 1, bitmapBlocks);                                // allocationFile
    PutFork(h, 192, 1 + bitmapBlocks, 512);                          // extentsFile
    PutFork(h, 272, 1 + bitmapBlocks + 512, 512);                    // catalogFile
    return h;
}

// The headers sit at byte 1024 and, as the alternate copy, 1024 bytes before the volume's end.
//
// An HFS wrapper whose single embedded HFS Plus volume takes all but its first and last
// allocation blocks; the wrapper's own allocation blocks are 2 MiB, so that the 16-bit block
// count covers drives of this size.
std::vector<Chunk> HFSWrapperHead(const std::string& name, uint64_t totalBytes, uint64_t freeBytes) {
    const uint32_t alBlkSiz = 2u * 1024 * 1024;
    const uint16_t alBlSt = 6;  // first allocation block, in 512-byte blocks
    uint32_t nmAlBlks = static_cast<uint32_t>((totalBytes - alBlSt * kBlock) / alBlkSiz);
    if (nmAlBlks > 0xFFFF) nmAlBlks = 0xFFFF;
    const uint16_t embedStart = 1;
    const uint16_t embedCount = static_cast<uint16_t>(nmAlBlks - 2);
    uint64_t embedOffset = static_cast<uint64_t>(alBlSt) * kBlock + static_cast<uint64_t>(embedStart) * alBlkSiz;
    uint64_t embedBytes = static_cast<uint64_t>(embedCount) * alBlkSiz;

    std::vector<uint8_t> mdb(162, 0);
    Put16(mdb, 0, 0x4244);                            // drSigWord 'BD'
    Put32(mdb, 2, kDemoDate);                         // drCrDate
    Put32(mdb, 6, kDemoDate);                         // drLsMod
    Put16(mdb, 10, 0x8100);                           // drAtrb: software lock, unmounted
    Put16(mdb, 12, 1);                                // drNmFls: the embedded volume's file
    Put16(mdb, 14, 3);                                // drVBMSt
    Put16(mdb, 18, static_cast<uint16_t>(nmAlBlks));  // drNmAlBlks
    Put32(mdb, 20, alBlkSiz);                         // drAlBlkSiz
    Put32(mdb, 24, alBlkSiz);                         // drClpSiz
    Put16(mdb, 28, alBlSt);                           // drAlBlSt
    Put32(mdb, 30, 16);                               // drNxtCNID
    Put16(mdb, 34, 0);                                // drFreeBks
    PutPascal(mdb, 36, 28, name);                     // drVN
    Put32(mdb, 64, kDemoDate);                        // drVolBkUp
    Put32(mdb, 70, 1);                                // drWrCnt
    Put16(mdb, 124, 0x482B);                          // drEmbedSigWord 'H+'
    Put16(mdb, 126, embedStart);                      // drEmbedExtent.startBlock
    Put16(mdb, 128, embedCount);                      // drEmbedExtent.blockCount
    std::vector<uint8_t> embedded = HFSPlusHeader(false, embedBytes, freeBytes);
    return {{1024, mdb},
            {totalBytes - 1024, mdb},
            {embedOffset + 1024, embedded},
            {embedOffset + embedBytes - 1024, embedded}};
}

}  // namespace

std::vector<uint8_t> MapImage(uint32_t sbBlkCount, const std::vector<MapEntry>& entries) {
    std::vector<uint8_t> image(kMapBlocks * kBlock, 0);
    Put16(image, 0, 0x4552);  // sbSig 'ER'
    Put16(image, 2, kBlock);  // sbBlkSize
    Put32(image, 4, sbBlkCount);
    Put16(image, 8, 1);   // sbDevType
    Put16(image, 10, 1);  // sbDevId
    size_t slot = 1;
    for (const MapEntry& e : entries) {
        if (slot >= kMapBlocks) break;
        size_t at = slot * kBlock;
        Put16(image, at, 0x504D);  // pmSig 'PM'
        Put32(image, at + 4, static_cast<uint32_t>(entries.size()));
        Put32(image, at + 8, e.start);
        Put32(image, at + 12, e.count);
        PutText(image, at + 16, 32, e.name);
        PutText(image, at + 48, 32, e.type);
        Put32(image, at + 84, e.dataCount != 0 ? e.dataCount : e.count);
        Put32(image, at + 88, e.status);
        ++slot;
    }
    return image;
}

std::vector<Chunk> VolumeHead(VolumeFormat format, const std::string& name, uint64_t totalBytes, uint64_t freeBytes) {
    if (format == VolumeFormat::HFSWrapper) return HFSWrapperHead(name, totalBytes, freeBytes);
    std::vector<uint8_t> h = HFSPlusHeader(format == VolumeFormat::HFSPlusJournaled, totalBytes, freeBytes);
    return {{1024, h}, {totalBytes - 1024, h}};
}

bool WriteSparseFile(const std::string& path, uint64_t size, const std::vector<Chunk>& chunks, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    int e = errno;
    for (const Chunk& c : chunks) {
        if (!ok) break;
        if (c.offset + c.bytes.size() > size) {
            ok = false;
            e = EFBIG;
        } else if (pwrite(fd, c.bytes.data(), c.bytes.size(), static_cast<off_t>(c.offset)) !=
                   static_cast<ssize_t>(c.bytes.size())) {
            ok = false;
            e = errno;
        }
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) *error = path + ": " + strerror(e);
    return ok;
}

bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
    return WriteSparseFile(path, bytes.size(), {{0, std::vector<uint8_t>(bytes.begin(), bytes.end())}}, error);
}

}  // namespace capx::machine::demo

namespace capx::machine {

bool MakeFolders(const std::string& path, std::string* error) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            int e = errno;
            *error = part + ": " + strerror(e);
            errno = e;
            return false;
        }
    }
    return true;
}

}  // namespace capx::machine
