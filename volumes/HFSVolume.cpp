// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the volume header of a mounted HFS Plus volume from its raw device, plain or inside
// an HFS wrapper, keeps it in host order in the module state, and tells whether the volume
// is journaled.
#include "volumes/HFSVolume.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "partmap/PartitionMap.h"

HFSPlusVolumeHeader myHFSPlusVolumeHeader;
UInt32 gEmbedVolStartBlock512;
UInt32 gAllocBlockSizeBlocks;
HFSPlusForkData gAllocForkData;
HFSPlusForkData gExtentsFileData;
HFSPlusForkData gCatFileData;
HFSPlusForkData gAttribFileData;

static UInt32 GetBig32(const UInt8* p) {
    return ((UInt32)p[0] << 24) | ((UInt32)p[1] << 16) | ((UInt32)p[2] << 8) | (UInt32)p[3];
}

Boolean ReadVolumeHeader(void* buffer) {
    SInt16 err = 0;
    if (buffer == NULL) return false;

    if (!ReadBytesFromDevNodeLBA512(kHFSHeaderBlock, kHFSHeaderBytes, buffer, &err)) return false;

    HFSMasterDirectoryBlock mdb;
    memcpy(&mdb, buffer, sizeof mdb);
    ReverseHFSMasterDirectoryBlock(&mdb);

    if (mdb.drSigWord == kHFSSigWord) {
        if (mdb.drEmbedSigWord == kHFSPlusSigWord) {
            // An HFS wrapper: the embedded volume starts at its first allocation block plus
            // the embedded extent's start, in 512-byte blocks. The sum stays 32-bit; a start
            // past the end of the device fails its read.
            UInt32 start = (UInt32)mdb.drAlBlSt + (UInt32)mdb.drEmbedExtent.startBlock * (mdb.drAlBlkSiz >> 9);
            gEmbedVolStartBlock512 = start;
            UInt32 headerBlock = start + kHFSHeaderBlock;
            if (!ReadBytesFromDevNodeLBA512(headerBlock, kHFSHeaderBytes, buffer, &err)) return false;
        }
        // Otherwise an HFS volume without an embedded one: the block is kept as it is.
    } else if (mdb.drSigWord == kHFSPlusSigWord) {
        gEmbedVolStartBlock512 = 0;
    }
    // A block of neither kind is taken as the header without change.

    memcpy(&myHFSPlusVolumeHeader, buffer, sizeof myHFSPlusVolumeHeader);
    ReverseHFSPlusVolumeHeader(&myHFSPlusVolumeHeader);
    gAllocBlockSizeBlocks = myHFSPlusVolumeHeader.blockSize >> 9;
    memcpy(&gAllocForkData, &myHFSPlusVolumeHeader.allocationFile, sizeof gAllocForkData);
    memcpy(&gExtentsFileData, &myHFSPlusVolumeHeader.extentsFile, sizeof gExtentsFileData);
    memcpy(&gCatFileData, &myHFSPlusVolumeHeader.catalogFile, sizeof gCatFileData);
    memcpy(&gAttribFileData, &myHFSPlusVolumeHeader.attributesFile, sizeof gAttribFileData);
    return true;
}

Boolean CheckForHFSJournal(const VolumeInfoRecord* record) {
    Boolean journaled = false;
    Boolean openedHere = false;

    if (gUnixReadFileRef <= 0) {
        if (record == NULL) return false;
        int fd = open(record->rawDevicePath, O_RDONLY);
        gUnixReadFileRef = fd;
        // A descriptor of 0 counts as no open device, but it is still ours to close.
        openedHere = fd >= 0;
    }

    if (gUnixReadFileRef > 0) {
        UInt8 header[kHFSHeaderBytes];
        // The bit is read from the block as it lies on disk.
        if (ReadVolumeHeader(header) && (GetBig32(header + 4) & kHFSVolumeJournaledMask) != 0) journaled = true;
    }

    if (openedHere) {
        close(gUnixReadFileRef);
        gUnixReadFileRef = -1;
    }
    return journaled;
}
