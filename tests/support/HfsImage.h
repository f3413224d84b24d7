// SPDX-License-Identifier: GPL-2.0-or-later
// Test fixture builder for HFS volumes: writes HFS master directory blocks and HFS Plus
// volume headers big-endian, field by field, into sparse scratch images.
#ifndef CAPX_TESTS_SUPPORT_HFSIMAGE_H
#define CAPX_TESTS_SUPPORT_HFSIMAGE_H

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/ApmImage.h"

namespace capx::test {

struct HfsExtent {
    uint16_t startBlock = 0;
    uint16_t blockCount = 0;
};

// The fields of an HFS master directory block, in on-disk order.
struct HfsMdbFields {
    uint16_t drSigWord = 0x4244;  // 'BD'
    uint32_t drCrDate = 0;
    uint32_t drLsMod = 0;
    uint16_t drAtrb = 0x0100;
    uint16_t drNmFls = 0;
    uint16_t drVBMSt = 3;
    uint16_t drAllocPtr = 0;
    uint16_t drNmAlBlks = 0;
    uint32_t drAlBlkSiz = 512;
    uint32_t drClpSiz = 0;
    uint16_t drAlBlSt = 5;
    uint32_t drNxtCNID = 16;
    uint16_t drFreeBks = 0;
    std::string drVN = "Untitled";  // up to 27 characters are written
    uint32_t drVolBkUp = 0;
    uint16_t drVSeqNum = 0;
    uint32_t drWrCnt = 0;
    uint32_t drXTClpSiz = 0;
    uint32_t drCTClpSiz = 0;
    uint16_t drNmRtDirs = 0;
    uint32_t drFilCnt = 0;
    uint32_t drDirCnt = 0;
    std::array<uint32_t, 8> drFndrInfo{};
    uint16_t drEmbedSigWord = 0;
    HfsExtent drEmbedExtent;
    uint32_t drXTFlSize = 0;
    std::array<HfsExtent, 3> drXTExtRec{};
    uint32_t drCTFlSize = 0;
    std::array<HfsExtent, 3> drCTExtRec{};
};

struct HfsPlusExtent {
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
};

struct HfsPlusFork {
    uint64_t logicalSize = 0;
    uint32_t clumpSize = 0;
    uint32_t totalBlocks = 0;
    std::array<HfsPlusExtent, 8> extents{};
};

// The fields of an HFS Plus volume header, in on-disk order.
struct HfsPlusHeaderFields {
    uint16_t signature = 0x482B;  // 'H+'
    uint16_t version = 4;
    uint32_t attributes = 0x00000100;          // unmounted cleanly
    uint32_t lastMountedVersion = 0x31302E30;  // "10.0"
    uint32_t journalInfoBlock = 0;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
    uint32_t backupDate = 0;
    uint32_t checkedDate = 0;
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    uint32_t blockSize = 4096;
    uint32_t totalBlocks = 0;
    uint32_t freeBlocks = 0;
    uint32_t nextAllocation = 0;
    uint32_t rsrcClumpSize = 0;
    uint32_t dataClumpSize = 0;
    uint32_t nextCatalogID = 16;
    uint32_t writeCount = 0;
    uint64_t encodingsBitmap = 1;
    std::array<uint32_t, 8> finderInfo{};
    HfsPlusFork allocationFile;
    HfsPlusFork extentsFile;
    HfsPlusFork catalogFile;
    HfsPlusFork attributesFile;
    HfsPlusFork startupFile;
};

using HfsBlock = std::array<uint8_t, 512>;

// The 512-byte on-disk block of each record (the MDB fills its first 162 bytes).
HfsBlock EncodeMdb(const HfsMdbFields& fields);
HfsBlock EncodeHfsPlusHeader(const HfsPlusHeaderFields& fields);

// Every field set to a value whose bytes differ from each other and from every other field,
// so that a field converted twice, not at all or at the wrong width shows.
HfsMdbFields DistinctMdbFields();
HfsPlusHeaderFields DistinctHfsPlusHeaderFields();

// Scratch folders, sparse images and WriteAt come from ApmImage.h.
// Writes the block at the byte offset of an existing image; false unless every byte was written.
bool WriteBlockAt(const std::string& path, uint64_t offset, const HfsBlock& block);

// Ready-made volumes, each a sparse image of `bytes` bytes (the header at byte 1024):
// a plain HFS Plus volume,
bool MakeHfsPlusImage(const std::string& path, uint64_t bytes, const HfsPlusHeaderFields& header);
// an HFS volume with nothing embedded,
bool MakeHfsImage(const std::string& path, uint64_t bytes, const HfsMdbFields& mdb);
// and an HFS wrapper whose embedded HFS Plus header lies at byte
// (drAlBlSt + startBlock * (drAlBlkSiz / 512) + 2) * 512.
bool MakeHfsWrapperImage(const std::string& path, uint64_t bytes, uint32_t drAlBlkSiz, uint16_t drAlBlSt,
                         uint16_t embedStartBlock, const HfsPlusHeaderFields& header);

// Decompresses a .xz or .gz file into dest with the host's xz or gzip; false when the tool
// is missing or fails (the reason goes to *why).
bool DecompressInto(const std::string& compressed, const std::string& dest, std::string* why);

}  // namespace capx::test

#endif
