// SPDX-License-Identifier: GPL-2.0-or-later
// HFS and HFS Plus volume headers: the on-disk records (big-endian on disk), reading the
// header of a mounted volume from its raw device, the journal check, and the byte-order
// conversions that turn a record read from disk into host order.
#ifndef CAPX_VOLUMES_HFSVOLUME_H
#define CAPX_VOLUMES_HFSVOLUME_H

#include <Carbon/Carbon.h>
#include <stddef.h>

#include "volumes/HFSSignatures.h"
#include "volumes/VolumeInfo.h"

enum {
    kHFSVolumeJournaledBit = 13,  // in HFSPlusVolumeHeader.attributes
    kHFSVolumeJournaledMask = 0x2000,
    kHFSHeaderBytes = 512,
    kHFSMasterDirectoryBlockBytes = 162
};

// The records follow the published HFS and HFS Plus on-disk formats; two-byte packing keeps
// the master directory block at its on-disk size of 162 bytes.
#pragma pack(push, 2)

typedef struct HFSExtentDescriptor {
    UInt16 startBlock;  // in allocation blocks
    UInt16 blockCount;
} HFSExtentDescriptor;

typedef HFSExtentDescriptor HFSExtentRecord[3];

typedef struct HFSMasterDirectoryBlock {
    UInt16 drSigWord;  // 'BD'
    UInt32 drCrDate;
    UInt32 drLsMod;
    UInt16 drAtrb;
    UInt16 drNmFls;
    UInt16 drVBMSt;
    UInt16 drAllocPtr;
    UInt16 drNmAlBlks;
    UInt32 drAlBlkSiz;  // allocation block size in bytes
    UInt32 drClpSiz;
    UInt16 drAlBlSt;  // first allocation block, in 512-byte blocks
    UInt32 drNxtCNID;
    UInt16 drFreeBks;
    UInt8 drVN[28];  // volume name, length-prefixed
    UInt32 drVolBkUp;
    UInt16 drVSeqNum;
    UInt32 drWrCnt;
    UInt32 drXTClpSiz;
    UInt32 drCTClpSiz;
    UInt16 drNmRtDirs;
    UInt32 drFilCnt;
    UInt32 drDirCnt;
    SInt32 drFndrInfo[8];
    UInt16 drEmbedSigWord;  // 'H+' when an HFS Plus volume is embedded
    HFSExtentDescriptor drEmbedExtent;
    UInt32 drXTFlSize;
    HFSExtentRecord drXTExtRec;
    UInt32 drCTFlSize;
    HFSExtentRecord drCTExtRec;
} HFSMasterDirectoryBlock;

typedef struct HFSPlusExtentDescriptor {
    UInt32 startBlock;
    UInt32 blockCount;
} HFSPlusExtentDescriptor;

typedef HFSPlusExtentDescriptor HFSPlusExtentRecord[8];

typedef struct HFSPlusForkData {
    UInt64 logicalSize;
    UInt32 clumpSize;
    UInt32 totalBlocks;
    HFSPlusExtentRecord extents;
} HFSPlusForkData;

typedef struct HFSPlusVolumeHeader {
    UInt16 signature;  // 'H+'
    UInt16 version;
    UInt32 attributes;  // bit 13: journaled
    UInt32 lastMountedVersion;
    UInt32 journalInfoBlock;
    UInt32 createDate;
    UInt32 modifyDate;
    UInt32 backupDate;
    UInt32 checkedDate;
    UInt32 fileCount;
    UInt32 folderCount;
    UInt32 blockSize;  // allocation block size in bytes
    UInt32 totalBlocks;
    UInt32 freeBlocks;
    UInt32 nextAllocation;
    UInt32 rsrcClumpSize;
    UInt32 dataClumpSize;
    UInt32 nextCatalogID;
    UInt32 writeCount;
    UInt64 encodingsBitmap;
    UInt32 finderInfo[8];
    HFSPlusForkData allocationFile;
    HFSPlusForkData extentsFile;
    HFSPlusForkData catalogFile;
    HFSPlusForkData attributesFile;
    HFSPlusForkData startupFile;
} HFSPlusVolumeHeader;

#pragma pack(pop)

static_assert(sizeof(HFSExtentDescriptor) == 4, "HFSExtentDescriptor is 4 bytes on disk");
static_assert(sizeof(HFSMasterDirectoryBlock) == kHFSMasterDirectoryBlockBytes, "MDB is 162 bytes");
static_assert(offsetof(HFSMasterDirectoryBlock, drAlBlkSiz) == 20, "drAlBlkSiz at 20");
static_assert(offsetof(HFSMasterDirectoryBlock, drAlBlSt) == 28, "drAlBlSt at 28");
static_assert(offsetof(HFSMasterDirectoryBlock, drEmbedSigWord) == 124, "drEmbedSigWord at 124");
static_assert(offsetof(HFSMasterDirectoryBlock, drEmbedExtent) == 126, "drEmbedExtent at 126");
static_assert(offsetof(HFSMasterDirectoryBlock, drCTExtRec) == 150, "drCTExtRec at 150");
static_assert(sizeof(HFSPlusForkData) == 80, "HFSPlusForkData is 80 bytes");
static_assert(sizeof(HFSPlusVolumeHeader) == kHFSHeaderBytes, "HFSPlusVolumeHeader is 512 bytes");
static_assert(offsetof(HFSPlusVolumeHeader, attributes) == 4, "attributes at 4");
static_assert(offsetof(HFSPlusVolumeHeader, journalInfoBlock) == 12, "journalInfoBlock at 12");
static_assert(offsetof(HFSPlusVolumeHeader, blockSize) == 40, "blockSize at 40");
static_assert(offsetof(HFSPlusVolumeHeader, encodingsBitmap) == 72, "encodingsBitmap at 72");
static_assert(offsetof(HFSPlusVolumeHeader, allocationFile) == 112, "allocationFile at 112");
static_assert(offsetof(HFSPlusVolumeHeader, extentsFile) == 192, "extentsFile at 192");
static_assert(offsetof(HFSPlusVolumeHeader, catalogFile) == 272, "catalogFile at 272");
static_assert(offsetof(HFSPlusVolumeHeader, attributesFile) == 352, "attributesFile at 352");
static_assert(offsetof(HFSPlusVolumeHeader, startupFile) == 432, "startupFile at 432");

// Module state: the last header read, in host order, and the values taken from it.
extern HFSPlusVolumeHeader myHFSPlusVolumeHeader;
extern UInt32 gEmbedVolStartBlock512;  // start of an embedded HFS Plus volume; 0 for a plain one
extern UInt32 gAllocBlockSizeBlocks;   // blockSize / 512
extern HFSPlusForkData gAllocForkData;
extern HFSPlusForkData gExtentsFileData;
extern HFSPlusForkData gCatFileData;
extern HFSPlusForkData gAttribFileData;
// True on a little-endian host; set once when the program starts.
extern Boolean bLittleEndianCPU;

// Reads the volume header of the device open in gUnixReadFileRef into buffer (512 bytes,
// left as on disk); true when a header block was read.
Boolean ReadVolumeHeader(void* buffer);
// True when the volume at record->rawDevicePath is journaled; borrows gUnixReadFileRef.
Boolean CheckForHFSJournal(const VolumeInfoRecord* record);

// Byte-order conversions in place; they do nothing unless bLittleEndianCPU is true.
void ReverseBytesCheck(void* address, UInt32 width);  // width 2, 4 or 8; others do nothing
void ReverseHFSExtentDescriptor(HFSExtentDescriptor* descriptor);
void ReverseHFSExtentRecord(HFSExtentDescriptor* record);  // an HFSExtentRecord
void ReverseHFSMasterDirectoryBlock(HFSMasterDirectoryBlock* mdb);
void ReverseHFSPlusExtentRecord(HFSPlusExtentDescriptor* record);  // an HFSPlusExtentRecord
void ReverseHFSPlusForkData(HFSPlusForkData* fork);
void ReverseHFSPlusVolumeHeader(HFSPlusVolumeHeader* header);

#endif
