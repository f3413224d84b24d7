// SPDX-License-Identifier: GPL-2.0-or-later
// Byte-order conversion of the HFS and HFS Plus records: each multi-byte integer field is
// reversed in place on a little-endian host; on a big-endian host nothing is touched.
#include <stdint.h>
#include <string.h>

#include "volumes/HFSVolume.h"

// Found when the program starts, from how the host stores a known 16-bit value.
static Boolean HostIsLittleEndian(void) {
    const UInt16 probe = 0x0102;
    UInt8 first;
    memcpy(&first, &probe, 1);
    return first == 0x02;
}

Boolean bLittleEndianCPU = HostIsLittleEndian();

void ReverseBytesCheck(void* address, UInt32 width) {
    if (!bLittleEndianCPU || address == NULL) return;
    if (width != 2 && width != 4 && width != 8) return;
    UInt8* bytes = (UInt8*)address;
    for (UInt32 i = 0; i < width / 2; i++) {
        UInt8 t = bytes[i];
        bytes[i] = bytes[width - 1 - i];
        bytes[width - 1 - i] = t;
    }
}

// Reverses one field of a record; the record may be packed, so fields go by address.
#define REVERSE_FIELD(field) ReverseBytesCheck((void*)&(field), (UInt32)sizeof(field))

void ReverseHFSExtentDescriptor(HFSExtentDescriptor* descriptor) {
    if (!bLittleEndianCPU || descriptor == NULL) return;
    REVERSE_FIELD(descriptor->startBlock);
    REVERSE_FIELD(descriptor->blockCount);
}

void ReverseHFSExtentRecord(HFSExtentDescriptor* record) {
    if (!bLittleEndianCPU || record == NULL) return;
    for (int i = 0; i < 3; i++) ReverseHFSExtentDescriptor(&record[i]);
}

void ReverseHFSMasterDirectoryBlock(HFSMasterDirectoryBlock* mdb) {
    if (!bLittleEndianCPU || mdb == NULL) return;
    REVERSE_FIELD(mdb->drSigWord);
    REVERSE_FIELD(mdb->drAtrb);
    REVERSE_FIELD(mdb->drNmFls);
    REVERSE_FIELD(mdb->drVBMSt);
    REVERSE_FIELD(mdb->drAllocPtr);
    REVERSE_FIELD(mdb->drNmAlBlks);
    REVERSE_FIELD(mdb->drAlBlSt);
    REVERSE_FIELD(mdb->drFreeBks);
    REVERSE_FIELD(mdb->drVSeqNum);
    REVERSE_FIELD(mdb->drNmRtDirs);
    REVERSE_FIELD(mdb->drEmbedSigWord);

    REVERSE_FIELD(mdb->drCrDate);
    REVERSE_FIELD(mdb->drLsMod);
    REVERSE_FIELD(mdb->drAlBlkSiz);
    REVERSE_FIELD(mdb->drClpSiz);
    REVERSE_FIELD(mdb->drNxtCNID);
    REVERSE_FIELD(mdb->drVolBkUp);
    REVERSE_FIELD(mdb->drWrCnt);
    REVERSE_FIELD(mdb->drXTClpSiz);
    REVERSE_FIELD(mdb->drCTClpSiz);
    REVERSE_FIELD(mdb->drFilCnt);
    REVERSE_FIELD(mdb->drDirCnt);
    REVERSE_FIELD(mdb->drXTFlSize);
    REVERSE_FIELD(mdb->drCTFlSize);

    ReverseHFSExtentDescriptor(&mdb->drEmbedExtent);
    ReverseHFSExtentRecord(mdb->drXTExtRec);
    ReverseHFSExtentRecord(mdb->drCTExtRec);
    // drVN is a length-prefixed string and drFndrInfo stays as on disk.
}

void ReverseHFSPlusExtentRecord(HFSPlusExtentDescriptor* record) {
    if (!bLittleEndianCPU || record == NULL) return;
    for (int i = 0; i < 8; i++) {
        REVERSE_FIELD(record[i].startBlock);
        REVERSE_FIELD(record[i].blockCount);
    }
}

void ReverseHFSPlusForkData(HFSPlusForkData* fork) {
    if (!bLittleEndianCPU || fork == NULL) return;
    REVERSE_FIELD(fork->logicalSize);
    REVERSE_FIELD(fork->clumpSize);
    REVERSE_FIELD(fork->totalBlocks);
    ReverseHFSPlusExtentRecord(fork->extents);
}

void ReverseHFSPlusVolumeHeader(HFSPlusVolumeHeader* header) {
    if (!bLittleEndianCPU || header == NULL) return;
    REVERSE_FIELD(header->signature);
    REVERSE_FIELD(header->version);

    REVERSE_FIELD(header->attributes);
    REVERSE_FIELD(header->lastMountedVersion);
    REVERSE_FIELD(header->createDate);
    REVERSE_FIELD(header->modifyDate);
    REVERSE_FIELD(header->backupDate);
    REVERSE_FIELD(header->checkedDate);
    REVERSE_FIELD(header->fileCount);
    REVERSE_FIELD(header->folderCount);
    REVERSE_FIELD(header->blockSize);
    REVERSE_FIELD(header->totalBlocks);
    REVERSE_FIELD(header->freeBlocks);
    REVERSE_FIELD(header->nextAllocation);
    REVERSE_FIELD(header->rsrcClumpSize);
    REVERSE_FIELD(header->dataClumpSize);
    REVERSE_FIELD(header->nextCatalogID);
    REVERSE_FIELD(header->writeCount);

    REVERSE_FIELD(header->encodingsBitmap);

    ReverseHFSPlusForkData(&header->allocationFile);
    ReverseHFSPlusForkData(&header->extentsFile);
    ReverseHFSPlusForkData(&header->catalogFile);
    ReverseHFSPlusForkData(&header->attributesFile);
    ReverseHFSPlusForkData(&header->startupFile);
    // journalInfoBlock (offset 12) and finderInfo stay as on disk.
}
