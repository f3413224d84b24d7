// SPDX-License-Identifier: GPL-2.0-or-later
// Control, icon and popup-menu helpers.
#ifndef CAPX_SHELL_CONTROLHELPERS_H
#define CAPX_SHELL_CONTROLHELPERS_H

#include <Carbon/Carbon.h>

#include "registry/DriveInfo.h"

// Declares the calls that find window controls by signature and number, fill the drive popup and
// register icons under the four-character codes below.
enum {
    kAppCreator = 'Qvlt',
    kAppIconType = 'icn1',
    kAppLogoIconType = 'icn2',
    kDriveIconType = 'icn3',
    kVolumeIconType = 'icn4'
};

OSStatus GetThisWindowControlRef(WindowRef window, OSType signature, SInt32 number, ControlRef* outControl);
OSStatus GetMainWindowControlRef(OSType signature, SInt32 number, ControlRef* outControl);
void TurnOffControl(OSType signature, SInt32 number);
void TurnOnControl(OSType signature, SInt32 number);
// A null text leaves the control as it is; an empty one clears it.
void SetStatTextControlWCStr(WindowRef window, SInt32 number, const char* text);
void SetStatTextControlWPStr(WindowRef window, SInt32 number, ConstStr255Param text);
void SetNewIconRef(WindowRef window, IconRef iconRef, SInt32 number);
OSErr GetMenuFromThisPopupRef(ControlRef popup, MenuRef* outMenu);
OSStatus AddSeparatorToPopupRef(WindowRef window, SInt32 popupNumber);
// The new item's number is driveIndex + itemsAhead + 1, so itemsAhead must count the items already
// standing before the first drive: index 1 behind 2 items is item 4.
OSStatus AppendPopupWithDriveAndIconPath(WindowRef window, DriveInfoRecord* drive, SInt32 popupNumber,
                                         SInt32 driveIndex, SInt16 itemsAhead, const char* iconPath);
OSStatus SetPopupMenuRefIconFromFullPath(ControlRef popup, UInt16 item, const char* iconPath);
OSStatus RegisterThisIconID(const char* iconPath, OSType iconType, OSType creator, IconRef* outIconRef);
void UnregisterDriveIcons(void);

#endif
