// SPDX-License-Identifier: GPL-2.0-or-later
// The partition map image (blocks 0-63 of the selected drive, on-disk form), raw reads,
// the entry operations, the hand-over to the driver, extension and revert.
#ifndef CAPX_PARTMAP_PARTITIONMAP_H
#define CAPX_PARTMAP_PARTITIONMAP_H

#include <Carbon/Carbon.h>

#include "registry/DriveInfo.h"

enum {
    kIOBufferBytes = 0x100000,  // myIOBuffer
    kMapImageBytes = 32768,     // blocks 0 to 63
    kMapBlockBytes = 512,
    kMaxMapEntries = 63
};

extern Ptr myIOBuffer;
extern Ptr gBlock0Ptr;
extern Ptr gFullPartMapPtr;
extern Ptr gFirstPartPtr;
extern SInt32 gUnixReadFileRef;

// pread of byteCount bytes at block * 512 through gUnixReadFileRef; true when all came.
// On an error *outErr receives errno (16 bits); a short read leaves it untouched.
Boolean ReadBytesFromDevNodeLBA512(UInt64 block, UInt32 byteCount, void* dest, SInt16* outErr);
UInt32 UpdatePMCount(void);
void CollectFree(void);
SInt16 CountHFS(void);
void DeletePartition(SInt16 k);
SInt32 SubmitPartitionMap(DriveInfoRecord* drive);
// The drive's size in 512-byte blocks as the map's 32-bit counts hold it: saturated at
// 0xFFFFFFFF for a drive of 2^32 blocks or more, 0 for a size of 0 or below.
UInt32 DriveBlockCountForMap(SInt64 deviceSizeBytes);
void FixPartitionMap(void);
void FreeLastHFSPartition(void);

#endif
