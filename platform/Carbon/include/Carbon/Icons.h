// SPDX-License-Identifier: GPL-2.0-or-later
// Icon Services: icon registrations, icon families from .icns files, volume icons.
#ifndef CAPX_ICONS_H
#define CAPX_ICONS_H

#include <Carbon/Files.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 IconRef;
typedef UInt32 IconFamilyHandle;
typedef Handle IconSuiteRef;
typedef UInt32 IconSelectorValue;

enum { kSelectorAllAvailableData = (IconSelectorValue)0xFFFFFFFF };
enum { noSuchIconErr = -2581, invalidIconRefErr = -2580 };
enum { kOnSystemDisk = -32768 };
enum { kSystemIconsCreator = 'macs', kGenericHardDiskIcon = 'hdsk', kGenericFolderIcon = 'fldr' };

OSErr RegisterIconRefFromFSRef(OSType creator, OSType iconType, const FSRef* iconFile, IconRef* theIconRef);
OSErr UnregisterIconRef(OSType creator, OSType iconType);
OSErr GetIconRef(SInt16 vRefNum, OSType creator, OSType iconType, IconRef* theIconRef);
OSErr ReleaseIconRef(IconRef theIconRef);
// An error when the file is not an icon family (.icns).
OSErr ReadIconFromFSRef(const FSRef* ref, IconFamilyHandle* iconFamily);
OSErr IconFamilyToIconSuite(IconFamilyHandle iconFamily, IconSelectorValue whichIcons, IconSuiteRef* iconSuite);
OSErr GetIconRefFromFile(const FSSpec* theFile, IconRef* theIconRef, SInt16* theLabel);

#ifdef __cplusplus
}
#endif

#endif
