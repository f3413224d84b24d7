// SPDX-License-Identifier: GPL-2.0-or-later
// The icon of a file system object named by an FSSpec: a mounted volume's root directory
// answers the generic volume icon of Icon Services.
#include <Carbon/Files.h>
#include <Carbon/Icons.h>

#include "platform/Carbon/FilesPrivate.h"

extern "C" OSErr GetIconRefFromFile(const FSSpec* theFile, IconRef* theIconRef, SInt16* theLabel) {
    if (theFile == nullptr || theIconRef == nullptr) return paramErr;
    const capx::carbon::MountedVolume* v = capx::carbon::FindVolumeByRefNum(theFile->vRefNum);
    if (v == nullptr) return nsvErr;
    // Only the root directory (the child of fsRtParID named after the volume) is known here.
    bool isRoot = theFile->parID == fsRtParID || (theFile->parID == fsRtDirID && theFile->name[0] == 0);
    if (!isRoot) return fnfErr;

    OSErr err = GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericHardDiskIcon, theIconRef);
    if (err == noErr && theLabel != nullptr) *theLabel = 0;
    return err;
}
