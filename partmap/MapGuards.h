// SPDX-License-Identifier: GPL-2.0-or-later
// What the extension and the revert check before anything reaches the driver, and how they
// tell the user what the driver answered.
#ifndef CAPX_PARTMAP_MAPGUARDS_H
#define CAPX_PARTMAP_MAPGUARDS_H

#include <Carbon/Carbon.h>

#include "registry/DriveInfo.h"

// The explanation of a map that a hand-over would give overlapping entries.
#define kOverlapKey                                                                                        \
    CFSTR("The new partition map would give the same blocks to two entries; the map's entries may not be " \
          "in disk order. Nothing was written.")

// Refuses, with the general failure alert and an explanation, a map that the operations
// cannot edit soundly: one whose blocks, or whose drive's blocks ("Preferred Block Size" of
// the drive's medium), are not 512 bytes, or whose entries disagree with entry 1's count
// (MapEntriesOfImage). True when the image just read may be edited. A drive without any
// map passes, for the operations to say what they say of it.
Boolean MapMayBeEdited(const DriveInfoRecord* drive);

// The start of both map operations: reads the selected drive's map image into
// gFullPartMapPtr (the read-failure alert when it cannot), keeps it as read for
// MapAddsOverlap, and asks MapMayBeEdited. True when the operation may go on; false when
// there is no selected drive or an alert has said why not.
Boolean ReadMapForEditing(void);

// The logical block size of the drive's medium as the registry gives it, 512 without one.
UInt32 DriveBlockBytes(const DriveInfoRecord* drive);

// Keeps what MapAddsOverlap needs of the image as it was just read: the blocks of its entries.
void RememberMapAsRead(void);

// True when two entries of the image now share a block while the map as read had no such
// pair: an entry whose blocks changed (a merged free entry, a new partition) overlaps
// another. Pairs that overlapped as read (some real maps list overlapping driver entries)
// and are unchanged are left as they are. Entries are the consecutive "PM" blocks from 1.
Boolean MapAddsOverlap(void);

// What the revert finds on the partition of map entry k of the selected drive.
typedef enum {
    kPartitionHoldsNoVolume = 0,
    kPartitionHoldsSurveyedVolume,  // the start-up survey found a volume mounted on it
    kPartitionHoldsVolumeHeader,    // its block 2 begins with 'BD', 'H+' or 'HX'
    kPartitionUnreadable            // its block 2 could not be read
} PartitionVolumeState;

// Looks for a volume on map entry k of the image (its start and count as the image holds
// them) of the given drive: one that the survey found on entry k (its mapEntry), else a
// volume header in the partition's block 2; the name of a surveyed volume goes to name (nameBytes long,
// application text encoding, NUL-terminated).
PartitionVolumeState FindVolumeOnEntry(const DriveInfoRecord* drive, SInt32 k, char* name, UInt32 nameBytes);

// The general failure alert with an explanation key (localized), or with a localized
// format whose "%@" is replaced by value.
void DoMapRefusalAlert(CFStringRef explanationKey, CFStringRef value);

// The alert for the driver's answer to a hand-over: successKey (type 1) with the backup that
// the driver names and then successNote (or none), or the general failure with the
// explanation for the status; the driver's note, when it gives one, ends the explanation.
void ReportHandOver(const DriveInfoRecord* drive, SInt32 status, CFStringRef successKey, CFStringRef successNote);

// A string property that the drive's driver answers on its entry, or null when it has none.
CFStringRef CopyDriverText(const DriveInfoRecord* drive, CFStringRef key);

// A new string: a and b with a space between them; either may be null or empty.
CFStringRef CopyJoinedText(CFStringRef a, CFStringRef b);

// The explanation key for a driver status other than 0 (the general one for a status this
// program does not know); takes a "%@" for the backup where the status needs it.
CFStringRef ExplanationKeyForStatus(SInt32 status, Boolean haveBackup);

#endif
