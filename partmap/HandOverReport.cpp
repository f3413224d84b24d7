// SPDX-License-Identifier: GPL-2.0-or-later
// What the user is told after a hand-over: the operation's success alert naming the backup
// the driver made of the map it replaced, or the general failure alert with an explanation
// of the driver's status. The driver names the backup and adds its own note in two string
// properties of its entry, which are read after each hand-over.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <stdio.h>

#include "partmap/MapGuards.h"
#include "shell/Alerts.h"

// Both DoMapRefusalAlert and ReportHandOver use this as the headline, so a failure reads the same
// whether or not a driver status lies behind it; only the explanation under it differs.
#define kUnableToFixKey CFSTR("Sorry, Unable to fix Partition Map on the currently selected drive.")
// Has one %@ for the backup's name, so ReportHandOver passes this key only when the driver named a
// backup and passes NULL otherwise.
#define kBackupKeptKey CFSTR("The former partition map is kept in %@; capx-machine restore puts it back.")

// Joins two texts with a single space, skipping a part that is NULL or empty so that no stray
// space is left. With both parts missing the result is an empty string rather than NULL. The
// caller releases it.
CFStringRef CopyJoinedText(CFStringRef a, CFStringRef b) {
    enum { kJoinedChars = 4096 };
    UniChar text[kJoinedChars];
    CFIndex length = 0;
    CFStringRef parts[2] = {a, b};
    for (CFStringRef part : parts) {
        CFIndex n = part != NULL ? CFStringGetLength(part) : 0;
        if (n == 0) continue;
        if (length > 0 && length < kJoinedChars) text[length++] = ' ';
        // Cuts the part to the room left in the buffer. If the first text has 4000 characters, the
        // space makes 4001 and at most 95 characters of the second are kept.
        if (n > kJoinedChars - length) n = kJoinedChars - length;
        CFStringGetCharacters(part, CFRangeMake(0, n), text + length);
        length += n;
    }
    return CFStringCreateWithCharacters(kCFAllocatorDefault, text, length);
}

// Returns a string the caller must release, or NULL when there is no driver entry, no such
// property, a value that is not a string, or an empty string. Callers can therefore take non-NULL
// to mean that there is text to show.
CFStringRef CopyDriverText(const DriveInfoRecord* drive, CFStringRef key) {
    if (drive == NULL || drive->driverEntry == IO_OBJECT_NULL) return NULL;
    CFTypeRef value = IORegistryEntryCreateCFProperty(drive->driverEntry, key, kCFAllocatorDefault, 0);
    if (value == NULL) return NULL;
    if (CFGetTypeID(value) != CFStringGetTypeID() || CFStringGetLength((CFStringRef)value) == 0) {
        CFRelease(value);
        return NULL;
    }
    return (CFStringRef)value;
}

// The keys returned are constant strings that the caller must not release. Their placeholders have
// to agree with the value ReportHandOver picks: the busy key takes what was found, the device
// error key takes the backup twice, and the default key takes the status in hex.
CFStringRef ExplanationKeyForStatus(SInt32 status, Boolean haveBackup) {
    switch (status) {
        case kIOReturnBadArgument:
            return CFSTR("The driver takes a partition map of exactly 32768 bytes and refused this one.");
        case kIOReturnNoDevice:
            return CFSTR("The driver found no whole disk to write to: the drive has no device, or the medium below "
                         "the driver is not a whole disk.");
        case kIOReturnNotWritable:
            return CFSTR("The drive is write-protected, so its partition map cannot be changed.");
        case kIOReturnIOError:
            return CFSTR("A read or write error occurred on the drive. Its partition map is as it was before.");
        case kIOReturnNoSpace:
            return CFSTR("The new partition map reaches past the end of the drive: the drive is smaller than it "
                         "reports. Nothing was written.");
        case kIOReturnExclusiveAccess:
            return CFSTR("Another copy of Capacity Extender is changing this drive's partition map. Nothing was "
                         "written; try again when it is done.");
        case kIOReturnAborted:
            return CFSTR("The drive's partition map changed after it was read here. Nothing was written; try again.");
        case kIOReturnNotPermitted:
            return CFSTR("The drive's device is not the one that was selected. Nothing was written; select the drive "
                         "again.");
        case kIOReturnBusy: return CFSTR("The partition to be freed holds %@. Nothing was changed.");
        case kIOReturnNoResources: return CFSTR("The partition map could not be backed up, so nothing was written.");
        case kIOReturnDeviceError:
            // Without a backup the text must have no %@, since there is no name to fill it with.
            if (haveBackup)
                return CFSTR("Writing failed and the former partition map could not be put back: the drive's partition "
                             "map may be damaged. The map it replaced is kept in %@; the command capx-machine restore "
                             "%@ puts it back.");
            return CFSTR("Writing failed and the former partition map could not be put back: the drive's partition "
                         "map may be damaged.");
        case kIOReturnUnsupported: return CFSTR("The driver does not support writing this drive's partition map.");
        default: return CFSTR("The driver refused the new partition map (status %@).");
    }
}

// The caller keeps ownership of value; only the explanation made here is released.
void DoMapRefusalAlert(CFStringRef explanationKey, CFStringRef value) {
    CFStringRef explanation = CopyLocalizedExplanation(explanationKey, value, NULL);
    DoStandardAlertWithExplanation(kUnableToFixKey, explanation, kAlertStopAlert);
    if (explanation != NULL) CFRelease(explanation);
}

void ReportHandOver(const DriveInfoRecord* drive, SInt32 status, CFStringRef successKey, CFStringRef successNote) {
    CFStringRef backup = CopyDriverText(drive, CFSTR("PartitionMapBackup"));
    CFStringRef note = CopyDriverText(drive, CFSTR("PartitionMapNote"));
    CFStringRef explanation = NULL;
    if (status == kIOReturnSuccess) {
        CFStringRef notes = CopyJoinedText(successNote, note);
        explanation = CopyLocalizedExplanation(backup != NULL ? kBackupKeptKey : NULL, backup, notes);
        DoStandardAlertWithExplanation(successKey, explanation, kAlertNoteAlert);
        if (notes != NULL) CFRelease(notes);
    } else {
        CFStringRef key = ExplanationKeyForStatus(status, backup != NULL);
        // Stays the value only for kIOReturnDeviceError, where the map may be damaged and the
        // backup is needed; the branches below replace it for every other failure.
        CFStringRef value = backup;
        CFStringRef statusText = NULL;
        if (status == kIOReturnBusy) {
            // The driver says what it found on the partition; without its word, that it holds data.
            statusText = CopyDriverText(drive, CFSTR("PartitionMapFound"));
            // The fallback is a constant, so statusText stays NULL and the release at the end
            // skips it.
            value = statusText != NULL ? statusText : CFSTR("data");
        } else if (status != kIOReturnDeviceError) {
            char hex[16];
            // The cast prints a negative status as its eight hex digits: -1 gives 0xFFFFFFFF. Only
            // the default explanation has a place for this text.
            snprintf(hex, sizeof hex, "0x%08X", (unsigned)status);
            statusText = CFStringCreateWithCString(kCFAllocatorDefault, hex, kCFStringEncodingASCII);
            value = statusText;
        }
        explanation = CopyLocalizedExplanation(key, value, note);
        DoStandardAlertWithExplanation(kUnableToFixKey, explanation, kAlertStopAlert);
        // Releases statusText and not value, because value may be the constant or the backup,
        // which is released below.
        if (statusText != NULL) CFRelease(statusText);
    }
    if (explanation != NULL) CFRelease(explanation);
    if (backup != NULL) CFRelease(backup);
    if (note != NULL) CFRelease(note);
}
