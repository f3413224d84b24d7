// SPDX-License-Identifier: GPL-2.0-or-later
// The drive record and the drive table: everything the program knows about each drive.
#ifndef CAPX_REGISTRY_DRIVEINFO_H
#define CAPX_REGISTRY_DRIVEINFO_H

#include <Carbon/Carbon.h>
#include <IOKit/IOKitLib.h>

#include "volumes/VolumeInfo.h"

enum {
    kMaxDrives = 63,              // records in the drive table
    kDriveTableBytes = 0xEDC800,  // the block start-up allocates for it
    kItemsAheadOfDrives = 2       // popup item 1 and the separator: record i is item i + 3
};

typedef struct DriveInfoRecord {
    char rawDevicePath[1024];  // "/dev/r" + BSD name; empty without a BSD name
    char mediaIconFullPath[1024];
    char sizeText[256];  // empty when the device size is 0
    Str255 productNamePStr;
    char productNameCStr[256];
    Str255 interfaceInfoPStr;  // interface and location, length-prefixed
    VolumeInfoRecord volumes[kMaxVolumesPerDrive];
    SInt64 deviceSizeBytes;  // 0 when the registry gives none
    SInt16 volumeCount;
    io_service_t driverEntry;  // held for the life of the program
} DriveInfoRecord;

static_assert(kMaxDrives * sizeof(DriveInfoRecord) <= kDriveTableBytes, "the drive table's block holds 63 records");

extern DriveInfoRecord* gSavedDriveInfoArray;
extern DriveInfoRecord* gActiveATADrive;

#endif
