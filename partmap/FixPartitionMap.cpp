// SPDX-License-Identifier: GPL-2.0-or-later
// Capacity extension ("Extend Capacity Now"): the map's last entry, which must be free,
// becomes a new Apple_HFS partition that reaches towards the end of the drive as the driver
// reports its size; a 16-block free entry follows it; block 0 receives the drive's block
// count; the image goes to the driver. Every outcome ends in an alert.
//
// Layout after an extension, with T the drive's blocks, S the start of the former free
// entry, D = T - S - 17 and P = D rounded down to 512 blocks:
//   S .. S+P-1          the new partition (pmDataCnt D, pmPartBlkCnt P)
//   S+P .. S+P+15       the trailing free entry
//   S+P+16 .. T-1       in no entry (the drive's last block, and what rounding left)
// No other entry is moved or altered, and no image whose new entries would overlap another
// entry is handed over.
#include <stdio.h>
#include <string.h>

#include "partmap/MapFields.h"
#include "partmap/MapGuards.h"
#include "partmap/PartitionMap.h"
#include "shell/Alerts.h"
#include "textfmt/TextFormat.h"

enum {
    kBlocksOutsideNewPartition = 17,  // the trailing entry's 16 and the drive's last block
    kTrailingFreeBlocks = 16,
    kNewPartitionGranularity = 512,    // 256 KiB
    kSmallestNewPartition = 0x200000,  // 1 GiB
    kNewPartitionStatus = 0x40000033   // valid, allocated, readable, writable, bit 30
};
#define kMapMostBlocks 0xFFFFFFFFull  // the most a 32-bit block count of the map can say

#define kLastNotFreeKey \
    CFSTR("Last Partition is not Free! Sorry, Unable to fix Partition Map on the currently selected drive")
#define kAlreadyUpdatedKey CFSTR("This drive has already been updated.")
#define kNeedOneGigabyteKey                                                                                \
    CFSTR("Sorry, you must have at least one Gigabyte of free space on the selected drive to extend your " \
          "drive's partition capacity.")
#define kCreatedKey                                                                                        \
    CFSTR("A new drive volume has been created with the extra capacity of the drive. Please restart your " \
          "Macintosh, run Disk Utility and initialize the new volume.")
#define kBeyondReachKey                                                                                        \
    CFSTR("A partition map counts at most 4294967295 blocks of 512 bytes, so it reaches only the first %@ of " \
          "this drive; the last %@ stay beyond its reach.")
#define kNoSlotKey CFSTR("The partition map has no free slot for the new entries. Nothing was written.")

// True when [start, start + count) shares a block with an entry of the map other than the
// two named; counts of 0 cover nothing. Sums are taken in 64 bits.
static Boolean OverlapsOtherEntry(UInt64 start, UInt64 count, SInt32 skipA, SInt32 skipB, UInt32 entries) {
    if (count == 0) return false;
    for (SInt32 k = 1; k <= (SInt32)entries; k++) {
        if (k == skipA || k == skipB) continue;
        const UInt8* entry = MapBlockForReading(k);
        UInt64 otherStart = Get32(entry, kPmPyPartStart);
        UInt64 otherCount = Get32(entry, kPmPartBlkCnt);
        if (otherCount != 0 && start < otherStart + otherCount && otherStart < start + count) return true;
    }
    return false;
}

// A new string: the size of bytes for people (as the window shows sizes).
static CFStringRef CopySizeText(SInt64 bytes) {
    char text[256];
    BytesSInt64ToCStrWLabel(bytes, text, false);
    return CFStringCreateWithCString(kCFAllocatorDefault, text, GetApplicationTextEncoding());
}

// What the user learns besides the backup after an extension of a drive larger than the
// map's 32-bit block counts reach: how much of it stays beyond the map. (Where the new
// partition's device is, and how a volume is made on it, is the driver's note.)
static CFStringRef CopyExtensionNotes(const DriveInfoRecord* drive) {
    SInt64 reach = (SInt64)kMapMostBlocks * kMapBlockBytes;
    if (drive->deviceSizeBytes <= reach) return NULL;
    CFStringRef values[2] = {CopySizeText(reach), CopySizeText(drive->deviceSizeBytes - reach)};
    CFStringRef note = CopyLocalizedExplanationWithValues(kBeyondReachKey, values, 2, NULL);
    for (CFStringRef v : values)
        if (v != NULL) CFRelease(v);
    return note;
}

void FixPartitionMap(void) {
    if (!ReadMapForEditing()) return;

    UInt32 t = DriveBlockCountForMap(gActiveATADrive->deviceSizeBytes);
    Put32(gBlock0Ptr, kSbBlkCount, t);

    CollectFree();
    SInt16 h = CountHFS();
    SInt32 n = (SInt32)MapCountOfEntry1();

    // A map without entries has no last entry, so nothing free to extend.
    if (n == 0 || !MapBlockHasType(n, "Apple_Free")) {
        DoStandardLocalizedAlert(kLastNotFreeKey, NULL, kAlertStopAlert);
        return;
    }
    Ptr last = MapSlot(n);
    UInt32 s = Get32(last, kPmPyPartStart);
    if (t == s + Get32(last, kPmPartBlkCnt) + 1) {
        DoStandardLocalizedAlert(kAlreadyUpdatedKey, NULL, kAlertNoteAlert);
        return;
    }

    // The trailing entry needs a slot of its own inside the 64-block image.
    if (n >= kMaxMapEntries) {
        DoMapRefusalAlert(kNoSlotKey, NULL);
        return;
    }
    Ptr trailing = MapSlot(n + 1);
    memcpy(trailing, last, kMapBlockBytes);
    Put32(trailing, kPmDataCnt, kTrailingFreeBlocks);
    Put32(trailing, kPmPartBlkCnt, kTrailingFreeBlocks);
    // Every entry of the handed-over image counts the trailing entry too.
    UInt32 entries = UpdatePMCount();

    char name[kPmTextFieldBytes];
    snprintf(name, sizeof name, "%s%d", "Apple_HFS_Untitled_", h + 1);
    PutTextField(last, kPmPartName, name);
    PutTextField(last, kPmParType, "Apple_HFS");

    // Taken without wrapping: a free entry that starts beyond the reported end of the drive
    // has no room either.
    if (s > t || t - s < kBlocksOutsideNewPartition) {
        DoStandardLocalizedAlert(kNeedOneGigabyteKey, NULL, kAlertStopAlert);
        return;
    }
    UInt32 d = t - s - kBlocksOutsideNewPartition;
    UInt32 p = d & ~(UInt32)(kNewPartitionGranularity - 1);
    Put32(last, kPmDataCnt, d);
    Put32(last, kPmPartBlkCnt, p);
    if (p < kSmallestNewPartition) {
        DoStandardLocalizedAlert(kNeedOneGigabyteKey, NULL, kAlertStopAlert);
        return;
    }

    Put32(last, kPmPartStatus, kNewPartitionStatus);
    Put32(trailing, kPmPyPartStart, s + p);

    // Entries out of disk order would put the new partition over space another entry holds;
    // nor may the merge before it have joined entries across one.
    if (OverlapsOtherEntry(s, p, n, n + 1, entries) ||
        OverlapsOtherEntry((UInt64)s + p, kTrailingFreeBlocks, n, n + 1, entries) || MapAddsOverlap()) {
        DoMapRefusalAlert(kOverlapKey, NULL);
        return;
    }

    SInt32 status = SubmitPartitionMap(gActiveATADrive);
    CFStringRef notes = status == kIOReturnSuccess ? CopyExtensionNotes(gActiveATADrive) : NULL;
    ReportHandOver(gActiveATADrive, status, kCreatedKey, notes);
    if (notes != NULL) CFRelease(notes);
    if (status == kIOReturnSuccess) ExitToShell();
}
