// SPDX-License-Identifier: GPL-2.0-or-later
// The start that the extension and the revert share: the selected drive's map read into the
// image, kept as read, and checked before either edits it.
#include "partmap/MapGuards.h"
#include "partmap/PartitionMap.h"
#include "shell/Alerts.h"

#define kReadFailedKey \
    CFSTR("ReadBytesFromBlock512 Failed. Sorry, Unable to fix Partition Map on the currently selected drive.")

Boolean ReadMapForEditing(void) {
    if (gActiveATADrive == NULL) return false;  // no drive is selected: there is nothing to act on
    SInt16 readError = 0;
    if (!ReadBytesFromDevNodeLBA512(0, kMapImageBytes, gFullPartMapPtr, &readError)) {
        DoStandardLocalizedAlert(kReadFailedKey, NULL, kAlertStopAlert);
        return false;
    }
    RememberMapAsRead();
    return MapMayBeEdited(gActiveATADrive);
}
