// SPDX-License-Identifier: GPL-2.0-or-later
// The mounted-volume survey: one VolumeInfoRecord per volume that lies on a drive.
#ifndef CAPX_VOLUMES_VOLUMEINFO_H
#define CAPX_VOLUMES_VOLUMEINFO_H

#include <Carbon/Carbon.h>

enum { kMaxVolumesPerDrive = 64 };

typedef struct VolumeInfoRecord {
    char rawDevicePath[1024];  // "/dev/r" + device name, empty when none was learnt
    char devicePath[1024];     // "/dev/" + device name
    char totalSizeText[256];
    char freeSizeText[256];
    char fileSystemName[256];  // localized, application text encoding
    Str255 volumeNamePStr;     // name of the root directory: the volume's name
    char volumeNameCStr[256];
    CInfoPBRec rootDirInfo;          // the root directory walk's last answer (dirInfo)
    HParamBlockRec volParmsRequest;  // the device-name request (ioParam)
    GetVolParmsInfoBuffer volParms;  // its answer; vMDeviceID is the device name
    XVolumeParam volumeInfo;
    UInt64 totalBytes;
    SInt64 preferredBlockSize;
    FSRef rootRef;
    IconRef volumeIcon;
    SInt16 vRefNum;
    Boolean journaled;
    // The drive's map entry that holds the volume (the registry's "Partition ID" of its
    // medium), 0 when the registry gives none; in the record's last byte, which was padding,
    // so that the drive table keeps its size.
    UInt8 mapEntry;
} VolumeInfoRecord;

// Fills volumes[0, count) with the volumes on the drive, from the first record on, and returns
// count. The array is taken as cleared (the drive table is cleared when it is made): each
// record the walk looks at a volume in is cleared first, and one it does not keep is cleared
// again; the records after it are not touched.
SInt32 GetBSDDrivesVolumes(const char* driveRawDevicePath, VolumeInfoRecord* volumes, Boolean longLabel);
void FillInVolInfoStruct(VolumeInfoRecord* record, SInt16 vRefNum, Boolean longLabel);
void GetVolRootDirInfo(VolumeInfoRecord* record);
OSErr GetVolvMDeviceID(VolumeInfoRecord* record);
// Writes the localized file-system name into dest (256 bytes); returns the kind number.
SInt16 VolSigWordToCString(const XVolumeParam* volumeInfo, char* dest);

#endif
