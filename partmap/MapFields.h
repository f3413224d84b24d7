// Fields of the map image in on-disk form: the driver descriptor block (Block0) in block 0
// and one partition map entry (Partition, signature "PM") in each of blocks 1 to 63, all
// integers big-endian, after Inside Macintosh: Devices, "The Partition Map". Every field is
// read and written through these helpers; the image is never cast to a struct.
#ifndef CAPX_PARTMAP_MAPFIELDS_H
#define CAPX_PARTMAP_MAPFIELDS_H

#include <string.h>

#include "partmap/PartitionMap.h"

// Block0 (driver descriptor map).
enum {
    kSbSig = 0,        // 2 bytes
    kSbBlkSize = 2,    // 2 bytes
    kSbBlkCount = 4    // 4 bytes: the drive's size in 512-byte blocks
};

// Partition (one map entry).
enum {
    kPmSig = 0,             // 2 bytes, "PM"
    kPmSigPad = 2,          // 2 bytes
    kPmMapBlkCnt = 4,       // entries in the map
    kPmPyPartStart = 8,     // first block of the partition
    kPmPartBlkCnt = 12,     // blocks in the partition
    kPmPartName = 16,       // 32 bytes
    kPmParType = 48,        // 32 bytes
    kPmLgDataStart = 80,
    kPmDataCnt = 84,        // data blocks in the partition
    kPmPartStatus = 88,
    kPmTextFieldBytes = 32  // width of pmPartName and pmParType
};

enum { kPartitionMapSignature = 0x504D };  // "PM"

static inline UInt16 Get16(const void* block, UInt32 offset) {
    const UInt8* p = (const UInt8*)block + offset;
    return (UInt16)((p[0] << 8) | p[1]);
}

static inline UInt32 Get32(const void* block, UInt32 offset) {
    const UInt8* p = (const UInt8*)block + offset;
    return ((UInt32)p[0] << 24) | ((UInt32)p[1] << 16) | ((UInt32)p[2] << 8) | (UInt32)p[3];
}

static inline void Put32(void* block, UInt32 offset, UInt32 value) {
    UInt8* p = (UInt8*)block + offset;
    p[0] = (UInt8)(value >> 24);
    p[1] = (UInt8)(value >> 16);
    p[2] = (UInt8)(value >> 8);
    p[3] = (UInt8)value;
}

// Writes text and its terminator over the start of a 32-byte text field; the bytes after
// the terminator keep their content. A text too long for the field is cut to 31 characters.
static inline void PutTextField(void* block, UInt32 offset, const char* text) {
    if (block == NULL)
        return;
    size_t n = strlen(text);
    if (n > kPmTextFieldBytes - 1)
        n = kPmTextFieldBytes - 1;
    UInt8* field = (UInt8*)block + offset;
    memcpy(field, text, n);
    field[n] = 0;
}

// Slot k (1 to 63) of the image: entry k of the map. Null outside the image.
static inline Ptr MapSlot(SInt32 k) {
    if (k < 1 || k > kMaxMapEntries)
        return NULL;
    return gFirstPartPtr + (k - 1) * kMapBlockBytes;
}

// Slot k for reading: the block after entry 63 (and anything further) reads as an empty,
// all-zero block, so that no walk reads past the image.
const UInt8* MapBlockForReading(SInt32 k);

// The pmMapBlkCnt of entry 1, bounded by the 63 slots of the image.
UInt32 MapCountOfEntry1(void);

// True when block k begins with "PM".
Boolean MapBlockIsEntry(SInt32 k);

// True when the type text of block k contains typeText: a substring search that stays
// inside the 32-byte field, ending at its first zero byte or at the field's end.
Boolean MapBlockHasType(SInt32 k, const char* typeText);

#endif
