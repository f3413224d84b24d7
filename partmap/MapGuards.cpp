// SPDX-License-Identifier: GPL-2.0-or-later
// The checks that stand between an edited map and the driver: no hand-over gives one block
// to two entries unless the map as read already did, and the revert never frees a partition
// that holds a volume. Both look only at the image, the drive record and the drive's blocks
// read through gUnixReadFileRef.
#include "partmap/MapGuards.h"

#include <stdio.h>
#include <string.h>

#include "partmap/MapFields.h"
#include "partmap/PartitionMap.h"
#include "registry/IOKitUtils.h"
#include "shell/Alerts.h"
#include "volumes/HFSSignatures.h"

enum { kVolumeHeaderBlock = kHFSHeaderBlock };

typedef struct MapExtent {
    UInt64 start;
    UInt64 end;  // one past the last block
} MapExtent;

// The blocks of each entry of an image, its entries as MapEntriesOfImage finds them.
static UInt32 MapExtents(const UInt8* image, MapExtent* extents) {
    UInt32 n = MapEntriesOfImage(image, kMapBlockBytes).count;
    if (n > kMaxMapEntries) n = kMaxMapEntries;
    for (UInt32 k = 0; k < n; k++) {
        const UInt8* entry = image + (k + 1) * kMapBlockBytes;
        extents[k].start = Get32(entry, kPmPyPartStart);
        extents[k].end = extents[k].start + Get32(entry, kPmPartBlkCnt);
    }
    return n;
}

// The map as read is all the overlap check needs of it: the blocks of its entries, taken
// when it is read, not a second copy of its 32 KiB.
static MapExtent gExtentsAsRead[kMaxMapEntries];
static UInt32 gExtentsAsReadCount = 0;

void RememberMapAsRead(void) { gExtentsAsReadCount = MapExtents((const UInt8*)gFullPartMapPtr, gExtentsAsRead); }

static Boolean ExtentsShareABlock(MapExtent a, MapExtent b) {
    return a.start < a.end && b.start < b.end && a.start < b.end && b.start < a.end;
}

static Boolean SameExtent(MapExtent a, MapExtent b) { return a.start == b.start && a.end == b.end; }

// True when the map as read had two overlapping entries with exactly these blocks.
static Boolean PairWasRead(MapExtent a, MapExtent b, const MapExtent* read, UInt32 count) {
    for (UInt32 i = 0; i < count; i++) {
        for (UInt32 j = i + 1; j < count; j++) {
            if (!ExtentsShareABlock(read[i], read[j])) continue;
            if ((SameExtent(a, read[i]) && SameExtent(b, read[j])) ||
                (SameExtent(a, read[j]) && SameExtent(b, read[i])))
                return true;
        }
    }
    return false;
}

Boolean MapAddsOverlap(void) {
    MapExtent now[kMaxMapEntries];
    UInt32 nowCount = MapExtents((const UInt8*)gFullPartMapPtr, now);
    const MapExtent* read = gExtentsAsRead;
    UInt32 readCount = gExtentsAsReadCount;
    for (UInt32 i = 0; i < nowCount; i++) {
        for (UInt32 j = i + 1; j < nowCount; j++) {
            if (ExtentsShareABlock(now[i], now[j]) && !PairWasRead(now[i], now[j], read, readCount)) return true;
        }
    }
    return false;
}

PartitionVolumeState FindVolumeOnEntry(const DriveInfoRecord* drive, SInt32 k, char* name, UInt32 nameBytes) {
    if (nameBytes > 0) name[0] = '\0';
    if (drive != NULL) {
        SInt32 volumes = drive->volumeCount;
        if (volumes > kMaxVolumesPerDrive) volumes = kMaxVolumesPerDrive;
        for (SInt32 i = 0; i < volumes; i++) {
            const VolumeInfoRecord* volume = &drive->volumes[i];
            if (volume->mapEntry == 0 || volume->mapEntry != k) continue;
            if (nameBytes > 0) {
                size_t n = strnlen(volume->volumeNameCStr, sizeof volume->volumeNameCStr);
                if (n > nameBytes - 1) n = nameBytes - 1;
                memcpy(name, volume->volumeNameCStr, n);
                name[n] = '\0';
            }
            return kPartitionHoldsSurveyedVolume;
        }
    }

    // A partition too small to reach block 2 holds no HFS volume.
    const UInt8* entry = MapBlockForReading(k);
    if (Get32(entry, kPmPartBlkCnt) <= kVolumeHeaderBlock) return kPartitionHoldsNoVolume;
    UInt8 block[kMapBlockBytes];
    SInt16 readError = 0;
    if (!ReadBytesFromDevNodeLBA512((UInt64)Get32(entry, kPmPyPartStart) + kVolumeHeaderBlock, kMapBlockBytes, block,
                                    &readError)) {
        // A short read without an error: the block lies past the medium's end, where no
        // volume can be. An error leaves it unknown.
        return readError != 0 ? kPartitionUnreadable : kPartitionHoldsNoVolume;
    }
    if (IsHFSFamilySignature(Get16(block, 0))) return kPartitionHoldsVolumeHeader;
    return kPartitionHoldsNoVolume;
}

#define kBlockSizeKey                                                                                            \
    CFSTR("This drive's partition map is made for blocks of %@ bytes, and its device has blocks of %@ bytes; "   \
          "Capacity Extender changes only maps of 512-byte blocks on devices with 512-byte blocks. Nothing was " \
          "written.")
#define kEntryCountKey                                                                                      \
    CFSTR("Entry 1 of the partition map counts %@ entries, but %@ blocks from block 1 on hold entries, so " \
          "other systems read this map differently; Capacity Extender does not change it. Nothing was written.")

// A new string: the decimal text of value.
static CFStringRef CopyNumberText(UInt32 value) {
    char text[16];
    snprintf(text, sizeof text, "%u", (unsigned)value);
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingASCII);
}

// The general failure alert with an explanation that takes two numbers.
static void RefuseWithNumbers(CFStringRef key, UInt32 first, UInt32 second) {
    CFStringRef values[2] = {CopyNumberText(first), CopyNumberText(second)};
    CFStringRef explanation = CopyLocalizedExplanationWithValues(key, values, 2, NULL);
    DoStandardAlertWithExplanation(CFSTR("Sorry, Unable to fix Partition Map on the currently selected drive."),
                                   explanation, kAlertStopAlert);
    if (explanation != NULL) CFRelease(explanation);
    for (int i = 0; i < 2; i++)
        if (values[i] != NULL) CFRelease(values[i]);
}

UInt32 DriveBlockBytes(const DriveInfoRecord* drive) {
    const char* prefix = "/dev/r";
    if (drive == NULL || strncmp(drive->rawDevicePath, prefix, strlen(prefix)) != 0) return kMapBlockBytes;
    CFStringRef bsdName = CFStringCreateWithCString(kCFAllocatorDefault, drive->rawDevicePath + strlen(prefix),
                                                    kCFStringEncodingASCII);
    if (bsdName == NULL) return kMapBlockBytes;
    io_service_t media = IOKitFindRegistryObjectMatch("IOMedia", CFSTR("BSD Name"), bsdName);
    CFRelease(bsdName);
    if (media == IO_OBJECT_NULL) return kMapBlockBytes;
    CFNumberRef number = NULL;
    IOKitGetThisKeyCFNumber(media, CFSTR("Preferred Block Size"), &number);
    IOObjectRelease(media);
    SInt64 bytes = kMapBlockBytes;
    if (number != NULL) {
        if (!CFNumberGetValue(number, kCFNumberSInt64Type, &bytes) || bytes <= 0 || bytes > 0x7FFFFFFF)
            bytes = kMapBlockBytes;
        CFRelease(number);
    }
    return (UInt32)bytes;
}

Boolean MapMayBeEdited(const DriveInfoRecord* drive) {
    UInt32 mapBlock = MapBlockBytesOfImage((const UInt8*)gFullPartMapPtr);
    UInt32 driveBlock = DriveBlockBytes(drive);
    if (mapBlock != kMapBlockBytes || driveBlock != kMapBlockBytes) {
        RefuseWithNumbers(kBlockSizeKey, mapBlock, driveBlock);
        return false;
    }
    MapEntries entries = MapEntriesOfImage((const UInt8*)gFullPartMapPtr, kMapBlockBytes);
    if (entries.verdict == kMapEntriesCountTooHigh || entries.verdict == kMapEntriesPastCount) {
        RefuseWithNumbers(kEntryCountKey, entries.countOfEntry1, entries.count);
        return false;
    }
    return true;
}
