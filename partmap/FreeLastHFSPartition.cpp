// SPDX-License-Identifier: GPL-2.0-or-later
// Reverting an extension: the last Apple_HFS entry of the map (from entry 2 on) becomes free
// space again, joins the free entries beside it on the disk, and the image goes to the
// driver. Block 0 keeps the block count read from the disk. The entry's type becomes
// "Apple_Free" and its name the one the map gives free space, so that every reader of the map
// sees free space there; its start, counts and status stay, so a later extension recreates
// the same partition. A partition that holds a volume is never freed.
#include <string.h>

#include "partmap/MapFields.h"
#include "partmap/MapGuards.h"
#include "partmap/PartitionMap.h"
#include "shell/Alerts.h"

#define kRevertedKey CFSTR("The Extended Partition has been reverted. Please click on the Extend Capacity Now Button.")
#define kNamedVolumeKey CFSTR("The partition to be freed holds the volume \"%@\". Nothing was changed.")
#define kSomeVolumeKey CFSTR("The partition to be freed holds a volume. Nothing was changed.")
#define kUnreadableKey \
    CFSTR("The partition to be freed could not be read, so it may hold a volume. Nothing was changed.")

// Refuses to free entry k when it holds a volume, with an alert that names it; true when it
// may be freed.
static Boolean EntryMayBeFreed(SInt32 k) {
    char name[256];
    switch (FindVolumeOnEntry(gActiveATADrive, k, name, sizeof name)) {
        case kPartitionHoldsNoVolume: return true;
        case kPartitionHoldsSurveyedVolume: {
            CFStringRef volume = CFStringCreateWithCString(kCFAllocatorDefault, name, GetApplicationTextEncoding());
            Boolean named = volume != NULL && CFStringGetLength(volume) > 0;
            DoMapRefusalAlert(named ? kNamedVolumeKey : kSomeVolumeKey, named ? volume : NULL);
            if (volume != NULL) CFRelease(volume);
            return false;
        }
        case kPartitionHoldsVolumeHeader: DoMapRefusalAlert(kSomeVolumeKey, NULL); return false;
        default: DoMapRefusalAlert(kUnreadableKey, NULL); return false;
    }
}

// Names freed entry k as the map names its free space: "Extra" when another free entry of the
// map is so named (as disk tools name free space), otherwise empty. Other systems' readers
// take a free entry with any other name for a partition.
static void NameAsFreeSpace(SInt32 k) {
    const char* name = "";
    SInt32 entries = (SInt32)MapEntriesOfImage((const UInt8*)gFullPartMapPtr, kMapBlockBytes).count;
    for (SInt32 i = 1; i <= entries; i++) {
        const UInt8* other = MapBlockForReading(i);
        if (i != k && MapBlockHasType(i, "Apple_Free") &&
            strncmp((const char*)other + kPmPartName, "Extra", kPmTextFieldBytes) == 0)
            name = "Extra";
    }
    Ptr slot = MapSlot(k);
    if (slot == NULL) return;
    memset(slot + kPmPartName, 0, kPmTextFieldBytes);
    PutTextField(slot, kPmPartName, name);
}

void FreeLastHFSPartition(void) {
    if (!ReadMapForEditing()) return;

    // Walk back from the map's last entry, as read from the disk. Entry 1 describes the map
    // itself and is never freed.
    for (SInt32 k = (SInt32)MapEntriesOfImage((const UInt8*)gFullPartMapPtr, kMapBlockBytes).count; k > 1; k--) {
        if (!MapBlockHasType(k, "Apple_HFS")) continue;
        if (!EntryMayBeFreed(k)) return;
        PutTextField(MapSlot(k), kPmParType, "Apple_Free");
        NameAsFreeSpace(k);
        CollectFree();
        if (MapAddsOverlap()) {
            DoMapRefusalAlert(kOverlapKey, NULL);
            return;
        }
        ReportHandOver(gActiveATADrive, SubmitPartitionMap(gActiveATADrive), kRevertedKey, NULL);
        return;
    }
    // No Apple_HFS entry from entry 2 on: nothing to revert, and nothing is said.
}
