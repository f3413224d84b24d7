// SPDX-License-Identifier: GPL-2.0-or-later
// The partition map image: the I/O buffer and its pointers, the positional read of the raw
// device node, and the operations that recount, merge, count and delete map entries.
//
// The image is blocks 0 to 63 of the selected drive, held in on-disk form at the start of
// myIOBuffer. Every walk is bounded by the image's 63 entry slots before any field is
// trusted; the block after entry 63 reads as empty and is never written.
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "partmap/MapFields.h"
#include "partmap/PartitionMap.h"

Ptr myIOBuffer = NULL;
Ptr gBlock0Ptr = NULL;
Ptr gFullPartMapPtr = NULL;
Ptr gFirstPartPtr = NULL;
SInt32 gUnixReadFileRef = 0;

static const UInt8 kEmptyBlock[kMapBlockBytes] = {0};

const UInt8* MapBlockForReading(SInt32 k) {
    Ptr slot = MapSlot(k);
    return slot != NULL ? (const UInt8*)slot : kEmptyBlock;
}

UInt32 MapCountOfEntry1(void) {
    // Without "PM" in block 1 there is no entry 1, and no count of it (MapEntriesOfImage).
    if (!MapBlockIsEntry(1)) return 0;
    UInt32 count = Get32(MapSlot(1), kPmMapBlkCnt);
    return count > kMaxMapEntries ? (UInt32)kMaxMapEntries : count;
}

Boolean MapBlockIsEntry(SInt32 k) { return Get16(MapBlockForReading(k), kPmSig) == kPartitionMapSignature; }

UInt32 MapBlockBytesOfImage(const UInt8* image) {
    if (image == NULL || Get16(image, kSbSig) != kSbSignature) return kMapBlockBytes;
    return Get16(image, kSbBlkSize);
}

MapEntries MapEntriesOfImage(const UInt8* image, UInt32 blockBytes) {
    MapEntries e;
    e.count = 0;
    e.countOfEntry1 = 0;
    e.verdict = kMapEntriesNone;
    if (image == NULL || blockBytes < kMapBlockBytes || blockBytes > kMapImageBytes / 2) return e;
    const UInt32 slots = kMapImageBytes / blockBytes - 1;
    while (e.count < slots && Get16(image + (e.count + 1) * blockBytes, kPmSig) == kPartitionMapSignature) e.count++;
    if (e.count == 0) return e;
    e.countOfEntry1 = Get32(image + blockBytes, kPmMapBlkCnt);
    const char* lastType = (const char*)image + e.count * blockBytes + kPmParType;
    size_t lastLength = strnlen(lastType, kPmTextFieldBytes);
    Boolean lastIsFree = false;
    for (size_t at = 0; at + 10 <= lastLength && !lastIsFree; at++)
        lastIsFree = memcmp(lastType + at, "Apple_Free", 10) == 0;
    if (e.countOfEntry1 == e.count || (e.countOfEntry1 + 1 == e.count && lastIsFree))
        e.verdict = kMapEntriesSound;
    else if (e.countOfEntry1 > e.count)
        e.verdict = kMapEntriesCountTooHigh;
    else
        e.verdict = kMapEntriesPastCount;
    return e;
}

Boolean MapBlockHasType(SInt32 k, const char* typeText) {
    const UInt8* field = MapBlockForReading(k) + kPmParType;
    size_t fieldLength = strnlen((const char*)field, kPmTextFieldBytes);
    size_t typeLength = strlen(typeText);
    if (typeLength == 0 || typeLength > fieldLength) return false;
    for (size_t at = 0; at + typeLength <= fieldLength; at++) {
        if (memcmp(field + at, typeText, typeLength) == 0) return true;
    }
    return false;
}

// The drive's size in 512-byte blocks. Block counts in the map are 32-bit, so a drive of
// 2^32 blocks or more counts 0xFFFFFFFF (the most the map can describe), never the low
// 32 bits of its count; a size below 0 counts no blocks.
UInt32 DriveBlockCountForMap(SInt64 deviceSizeBytes) {
    if (deviceSizeBytes <= 0) return 0;
    UInt64 blocks = (UInt64)deviceSizeBytes >> 9;
    return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : (UInt32)blocks;
}

Boolean ReadBytesFromDevNodeLBA512(UInt64 block, UInt32 byteCount, void* dest, SInt16* outErr) {
    // The byte offset is taken in 64 bits; one beyond what a file offset can hold is refused
    // as the system refuses an invalid offset.
    if (block > (UInt64)INT64_MAX / kMapBlockBytes) {
        if (outErr != NULL) *outErr = (SInt16)EINVAL;
        return false;
    }
    off_t offset = (off_t)(block * kMapBlockBytes);
    ssize_t got = pread(gUnixReadFileRef, dest, byteCount, offset);
    if (got == -1) {
        if (outErr != NULL) *outErr = (SInt16)errno;
        return false;
    }
    return (size_t)got == (size_t)byteCount;
}

UInt32 UpdatePMCount(void) {
    UInt32 count = 0;
    while (count < kMaxMapEntries && MapBlockIsEntry((SInt32)count + 1)) count++;
    for (UInt32 k = 1; k <= count; k++) Put32(MapSlot((SInt32)k), kPmMapBlkCnt, count);
    return count;
}

void DeletePartition(SInt16 k) {
    if (k < 1) return;  // slot 0 is block 0, which no entry operation may touch
    SInt32 n = (SInt32)MapCountOfEntry1();
    // Each slot from k to N receives the block after it: slot N the block that follows the
    // last entry, the empty block when N is 63.
    for (SInt32 i = k; i <= n; i++) memcpy(MapSlot(i), MapBlockForReading(i + 1), kMapBlockBytes);
    Ptr cleared = MapSlot(k <= n ? n + 1 : k);
    if (cleared != NULL) memset(cleared, 0, kMapBlockBytes);
    UpdatePMCount();
}

// True when free entry i and the block after it can become one entry: the second starts on
// the disk where the first ends, and the blocks of both still fit a 32-bit count. Entries
// that are neighbours in the map but not on the disk stay apart, so that a merged entry
// never covers space that another entry holds.
static Boolean FreeEntriesJoin(SInt32 i) {
    const UInt8* first = MapBlockForReading(i);
    const UInt8* second = MapBlockForReading(i + 1);
    UInt64 firstEnd = (UInt64)Get32(first, kPmPyPartStart) + Get32(first, kPmPartBlkCnt);
    UInt64 sum = (UInt64)Get32(first, kPmPartBlkCnt) + Get32(second, kPmPartBlkCnt);
    return firstEnd == Get32(second, kPmPyPartStart) && sum <= 0xFFFFFFFFull;
}

void CollectFree(void) {
    SInt32 n = (SInt32)MapCountOfEntry1();
    SInt32 i = 1;
    while (i <= n) {
        if (MapBlockHasType(i, "Apple_Free") && MapBlockHasType(i + 1, "Apple_Free") && FreeEntriesJoin(i)) {
            // Entry i takes the blocks of both; the second goes.
            UInt32 sum = Get32(MapSlot(i), kPmPartBlkCnt) + Get32(MapBlockForReading(i + 1), kPmPartBlkCnt);
            Put32(MapSlot(i), kPmPartBlkCnt, sum);
            Put32(MapSlot(i), kPmDataCnt, sum);
            DeletePartition((SInt16)(i + 1));
            n--;
        } else {
            i++;
        }
    }
    UpdatePMCount();
}

SInt16 CountHFS(void) {
    SInt32 bound = (SInt32)MapCountOfEntry1();
    SInt16 count = 0;
    for (SInt32 k = 1; k <= bound; k++) {
        if (MapBlockHasType(k, "Apple_HFS")) count++;
    }
    return count;
}
