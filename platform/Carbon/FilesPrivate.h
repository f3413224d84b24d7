// SPDX-License-Identifier: GPL-2.0-or-later
// File Manager internals: the table of mounted volumes that every volume call answers from.
#ifndef CAPX_CARBON_FILESPRIVATE_H
#define CAPX_CARBON_FILESPRIVATE_H

#include <Carbon/Files.h>

#include <string>
#include <vector>

namespace capx::carbon {

// One mounted volume as the machine describes it. Names are in the application's text
// encoding (Mac Roman), as the File Manager hands them out.
struct MountedVolume {
    std::string name;  // Mac Roman, at most 255 bytes
    UniChar unicodeName[255];
    UInt16 unicodeLength;
    std::string device;  // BSD name, for example disk1s9; empty for a volume without one
    UInt16 fsID;
    UInt16 sigWord;
    UInt64 totalBytes;
    UInt64 freeBytes;
    SInt16 vRefNum;  // -1, -2, ... in the order the machine lists the volumes
};

// The volumes of the current machine description. The table is rebuilt when the machine
// changes; the strings of an entry (vMDeviceID points into one) stay valid until then.
const std::vector<MountedVolume>& MountedVolumes();

// The volume with this reference number, or null.
const MountedVolume* FindVolumeByRefNum(SInt16 vRefNum);

// Converts a UTF-8 name from the machine description into a MountedVolume's two names; a
// colon in it becomes a slash.
void SetVolumeNames(MountedVolume* volume, const std::string& utf8Name);

// Tests: when set, PBGetCatInfoSync answers through this function instead (a File Manager
// that never reaches the root directory, for example). Null restores the usual answers.
typedef OSErr (*CatInfoAnswer)(CInfoPBRec* paramBlock);
void SetCatInfoAnswerForTesting(CatInfoAnswer answer);

}  // namespace capx::carbon

#endif
