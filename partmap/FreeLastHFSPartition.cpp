// Reverting an extension: the last Apple_HFS entry of the map (from entry 2 on) becomes free
// space again, joins the free entries beside it, and the image goes to the driver. Block 0
// keeps the block count read from the disk. Only the entry's type changes; its name, start,
// counts and status stay, so a later extension can recreate the same partition.
#include "partmap/MapFields.h"
#include "partmap/PartitionMap.h"
#include "shell/Alerts.h"

#define kReadFailedKey \
    CFSTR("ReadBytesFromBlock512 Failed. Sorry, Unable to fix Partition Map on the currently selected drive.")
#define kRevertedKey \
    CFSTR("The Extended Partition has been reverted. Please click on the Extend Capacity Now Button.")
#define kUnableToFixKey CFSTR("Sorry, Unable to fix Partition Map on the currently selected drive.")

void FreeLastHFSPartition(void) {
    SInt16 readError = 0;
    if (!ReadBytesFromDevNodeLBA512(0, kMapImageBytes, gFullPartMapPtr, &readError)) {
        DoStandardLocalizedAlert(kReadFailedKey, NULL, kAlertStopAlert);
        return;
    }

    // Walk back from the entry that entry 1's count names, as read from the disk. Entry 1
    // describes the map itself and is never freed.
    for (SInt32 k = (SInt32)MapCountOfEntry1(); k > 1; k--) {
        if (!MapBlockHasType(k, "Apple_HFS"))
            continue;
        PutTextField(MapSlot(k), kPmParType, "Apple_Free");
        CollectFree();
        if (SubmitPartitionMap(gActiveATADrive) == 0)
            DoStandardLocalizedAlert(kRevertedKey, NULL, kAlertNoteAlert);
        else
            DoStandardLocalizedAlert(kUnableToFixKey, NULL, kAlertStopAlert);
        return;
    }
    // No Apple_HFS entry from entry 2 on: nothing to revert, and nothing is said.
}
