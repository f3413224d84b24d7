// SPDX-License-Identifier: GPL-2.0-or-later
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
    kSbSig = 0,      // 2 bytes
    kSbBlkSize = 2,  // 2 bytes
    kSbBlkCount = 4  // 4 bytes: the drive's size in 512-byte blocks
};

// Partition (one map entry).
enum {
    kPmSig = 0,          // 2 bytes, "PM"
    kPmSigPad = 2,       // 2 bytes
    kPmMapBlkCnt = 4,    // entries in the map
    kPmPyPartStart = 8,  // first block of the partition
    kPmPartBlkCnt = 12,  // blocks in the partition
    kPmPartName = 16,    // 32 bytes
    kPmParType = 48,     // 32 bytes
    kPmLgDataStart = 80,
    kPmDataCnt = 84,  // data blocks in the partition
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
    if (block == NULL) return;
    size_t n = strlen(text);
    if (n > kPmTextFieldBytes - 1) n = kPmTextFieldBytes - 1;
    UInt8* field = (UInt8*)block + offset;
    memcpy(field, text, n);
    field[n] = 0;
}

// Slot k (1 to 63) of the image: entry k of the map. Null outside the image.
static inline Ptr MapSlot(SInt32 k) {
    if (k < 1 || k > kMaxMapEntries) return NULL;
    return gFirstPartPtr + (k - 1) * kMapBlockBytes;
}

// Slot k for reading: the block after entry 63 (and anything further) reads as an empty,
// all-zero block, so that no walk reads past the image.
const UInt8* MapBlockForReading(SInt32 k);

// The pmMapBlkCnt of entry 1, bounded by the 63 slots of the image; 0 when block 1 holds no
// entry.
UInt32 MapCountOfEntry1(void);

// True when block k begins with "PM".
Boolean MapBlockIsEntry(SInt32 k);

// The one rule for which blocks of a map are its entries, used by every walk (the operations,
// their guards, the layout view): the blocks that begin with "PM", one after the other from
// block 1, at most the image's 63 slots. The map is sound only when entry 1's pmMapBlkCnt
// says so too, as other systems read the entries from that count: it counts exactly those
// blocks, or one fewer when the last of them is a free entry (an extension that keeps the
// count leaves its trailing free entry so). Any other map is one whose readers disagree on
// its entries, and no operation edits it.
typedef enum {
    kMapEntriesSound = 0,
    kMapEntriesNone,          // block 1 does not begin with "PM"
    kMapEntriesCountTooHigh,  // entry 1 counts more entries than the blocks that hold them
    kMapEntriesPastCount      // blocks past entry 1's count hold entries
} MapEntriesVerdict;

typedef struct MapEntries {
    UInt32 count;          // the entries: blocks 1 to count (0 without a map)
    UInt32 countOfEntry1;  // entry 1's pmMapBlkCnt as it stands
    MapEntriesVerdict verdict;
} MapEntries;

// The entries of a 32768-byte image in on-disk form (block 0 first), for a map of blocks of
// blockBytes (512, or the 1024, 2048 or 4096 of a map made for such blocks; entry k at byte
// k * blockBytes, slots as many as the image holds).
MapEntries MapEntriesOfImage(const UInt8* image, UInt32 blockBytes);

// The block size a map says it is made for: sbBlkSize when block 0 is a driver descriptor
// map (signature "ER"), else 512.
UInt32 MapBlockBytesOfImage(const UInt8* image);

enum { kSbSignature = 0x4552 };  // "ER"

// True when the type text of block k contains typeText: a substring search that stays
// inside the 32-byte field, ending at its first zero byte or at the field's end.
Boolean MapBlockHasType(SInt32 k, const char* typeText);

#endif
