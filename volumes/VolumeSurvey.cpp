// SPDX-License-Identifier: GPL-2.0-or-later
// The mounted-volume survey: walks every volume the File Manager knows, keeps those whose raw
// device path contains the drive's, and describes each kept volume in one VolumeInfoRecord,
// with the map entry of the drive that holds it as the registry says.
#include <Carbon/Carbon.h>
#include <stdio.h>
#include <string.h>

#include "registry/IOKitUtils.h"
#include "textfmt/TextFormat.h"
#include "volumes/HFSVolume.h"
#include "volumes/VolumeInfo.h"

enum {
    kVolumeInfoWhich = kFSVolInfoFileCount | kFSVolInfoDirCount | kFSVolInfoSizes | kFSVolInfoFSInfo |
                       kFSVolInfoDriveInfo,  // 0xC070
    kVolParmsRequestBytes = 32,              // up to and including vMDeviceID
    kMaxRootDirRequests = 64,                // bound of the root directory walk
    kPathBytes = 1024,
    kNoDeviceNameErr = paramErr  // a successful answer that names no device
};

static_assert(kVolumeInfoWhich == 0xC070, "the survey asks for file and folder counts, sizes, FS and drive info");

// Builds "/dev/r<name>" and "/dev/<name>"; false, with both paths empty, when they do not fit.
static Boolean MakeDevicePaths(VolumeInfoRecord* record, const char* deviceName) {
    int rawLength = snprintf(record->rawDevicePath, sizeof record->rawDevicePath, "/dev/r%s", deviceName);
    int length = snprintf(record->devicePath, sizeof record->devicePath, "/dev/%s", deviceName);
    // snprintf returns the length the whole text needed, so 1024 or more means it was cut: a name
    // of 1017 characters still fits the raw path, one of 1018 does not.
    if (rawLength < 0 || rawLength >= kPathBytes || length < 0 || length >= kPathBytes) {
        record->rawDevicePath[0] = '\0';
        record->devicePath[0] = '\0';
        return false;
    }
    return true;
}

void GetVolRootDirInfo(VolumeInfoRecord* record) {
    if (record == NULL) return;
    DirInfo* dir = &record->rootDirInfo.dirInfo;
    // The loop copies the parent ID into the directory ID, so this zero starts the climb. It also
    // restarts it when FillInVolInfoStruct calls again on a record whose last answer was the root,
    // with parent 1.
    dir->ioDrParID = 0;
    dir->ioNamePtr = record->volumeNamePStr;
    // Climbs from the default directory (ID 0) through the parents that each answer names
    // until the root directory answers; bounded, so a cycle of parents cannot hang it.
    for (int request = 0; request < kMaxRootDirRequests; request++) {
        dir->ioVRefNum = record->vRefNum;
        // With -1 the call describes the directory given by ioDrDirID and uses the name buffer for
        // output only, so volumeNamePStr ends up with the last directory's name.
        dir->ioFDirIndex = -1;
        dir->ioDrDirID = dir->ioDrParID;
        OSErr err = PBGetCatInfoSync(&record->rootDirInfo);
        if (dir->ioDrDirID == fsRtDirID) break;
        if (err != noErr) break;
    }
}

OSErr GetVolvMDeviceID(VolumeInfoRecord* record) {
    if (record == NULL) return paramErr;
    HIOParam* request = &record->volParmsRequest.ioParam;
    request->ioNamePtr = record->volumeNamePStr;
    request->ioVRefNum = record->vRefNum;
    request->ioBuffer = (Ptr)&record->volParms;
    request->ioReqCount = kVolParmsRequestBytes;

    OSErr err = PBHGetVolParmsSync(&record->volParmsRequest);
    const char* deviceName = (const char*)record->volParms.vMDeviceID;
    if (err == noErr && deviceName == NULL) err = kNoDeviceNameErr;
    if (err != noErr) {
        // Emptying both paths keeps a path from an earlier request from matching a drive.
        record->rawDevicePath[0] = '\0';
        record->devicePath[0] = '\0';
        return err;
    }
    MakeDevicePaths(record, deviceName);
    CopyPascalStringToC(record->volumeNamePStr, record->volumeNameCStr);
    return err;
}

// The caller must have set volumeInfo and rootRef, which the sizes, file-system name, icon and
// journal check rely on.
void FillInVolInfoStruct(VolumeInfoRecord* record, SInt16 vRefNum, Boolean longLabel) {
    if (record == NULL) return;
    record->vRefNum = vRefNum;
    GetVolRootDirInfo(record);
    (void)GetVolvMDeviceID(record);
    // The lookup takes the raw path, so it has to follow the device-name request.
    IOKitGetBSDVolsPrefBlockSize(record->rawDevicePath, &record->preferredBlockSize);
    (void)VolSigWordToCString(&record->volumeInfo, record->fileSystemName);
    record->totalBytes = record->volumeInfo.ioVTotalBytes;
    BytesSInt64ToCStrWLabel((SInt64)record->volumeInfo.ioVTotalBytes, record->totalSizeText, longLabel);
    BytesSInt64ToCStrWLabel((SInt64)record->volumeInfo.ioVFreeBytes, record->freeSizeText, longLabel);

    FSSpec rootSpec;
    SInt16 label = 0;
    memset(&rootSpec, 0, sizeof rootSpec);
    (void)FSGetCatalogInfo(&record->rootRef, kFSCatInfoNone, NULL, NULL, &rootSpec, NULL);
    (void)GetIconRefFromFile(&rootSpec, &record->volumeIcon, &label);

    if (record->volumeInfo.ioVSigWord == kHFSPlusSigWord)
        record->journaled = CheckForHFSJournal(record);
    else
        record->journaled = false;
}

SInt32 GetBSDDrivesVolumes(const char* driveRawDevicePath, VolumeInfoRecord* volumes, Boolean longLabel) {
    XVolumeParam volParam;
    FSVolumeInfoParam infoParam;
    FSVolumeInfo scratchInfo;
    HFSUniStr255 scratchName;
    SInt32 count = 0;

    if (volumes == NULL || driveRawDevicePath == NULL) return 0;
    memset(&volParam, 0, sizeof volParam);
    memset(&infoParam, 0, sizeof infoParam);

    VolumeInfoRecord* record = volumes;
    Boolean recordCleared = false;  // the next record was cleared for the walk
    // The array holds kMaxVolumesPerDrive records: once they are filled the walk stops.
    while (count < kMaxVolumesPerDrive) {
        volParam.ioVolIndex++;
        volParam.ioNamePtr = NULL;
        volParam.ioXVersion = 0;
        if (PBXGetVolInfoSync(&volParam) != noErr) break;
        // The next record is cleared when the walk first looks at a volume in it: a drive
        // without volumes, on a machine without any, touches no page of its array.
        if (!recordCleared) {
            memset(record, 0, sizeof *record);
            recordCleared = true;
        }

        infoParam.ioVRefNum = volParam.ioVRefNum;
        infoParam.volumeIndex = (ItemCount)volParam.ioVolIndex;
        infoParam.whichInfo = kVolumeInfoWhich;
        infoParam.volumeInfo = &scratchInfo;
        infoParam.volumeName = &scratchName;
        infoParam.ref = &record->rootRef;
        if (PBGetVolumeInfoSync(&infoParam) != noErr) break;

        record->vRefNum = infoParam.ioVRefNum;
        GetVolRootDirInfo(record);
        OSErr deviceStatus = GetVolvMDeviceID(record);

        if (strstr(record->rawDevicePath, driveRawDevicePath) != NULL) {
            memcpy(&record->volumeInfo, &volParam, sizeof volParam);
            FillInVolInfoStruct(record, record->vRefNum, longLabel);
            // A map of 32768 bytes has at most 63 entries: a larger ID is none of them.
            SInt32 entry = IOKitGetBSDVolsPartitionID(record->rawDevicePath, driveRawDevicePath);
            record->mapEntry = entry > 0 && entry <= 0xFF ? (UInt8)entry : 0;
            record++;
            count++;
            recordCleared = false;
        } else {
            memset(record, 0, sizeof *record);
        }
        if (deviceStatus != noErr) break;
    }
    return count;
}
