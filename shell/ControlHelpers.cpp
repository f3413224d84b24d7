// SPDX-License-Identifier: GPL-2.0-or-later
// Control, icon and popup-menu helpers: the small operations through which the program
// reaches the controls of its windows, the drive popup's menu and the icon registry.
// Controls are looked up by ControlID each time; no control reference is kept.
#include "shell/ControlHelpers.h"

#include <string.h>

#include "shell/Windows.h"

enum { kPathBufferBytes = 1024 };

// Makes a file URL from a NUL-terminated path held in a 1024-byte buffer. A path without
// its NUL inside the buffer names no file; an empty path gives no URL either.
static CFURLRef CreateURLFromPathCStr(const char* path) {
    if (path == NULL) return NULL;
    size_t length = strnlen(path, kPathBufferBytes);
    if (length == 0 || length >= kPathBufferBytes) return NULL;
    return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, (const UInt8*)path, (CFIndex)length, false);
}

// The file reference of a path: false when the path gives no URL or no file exists there.
static Boolean GetFSRefFromPathCStr(const char* path, FSRef* outRef) {
    CFURLRef url = CreateURLFromPathCStr(path);
    if (url == NULL) return false;
    Boolean found = CFURLGetFSRef(url, outRef);
    CFRelease(url);
    return found;
}

OSStatus GetThisWindowControlRef(WindowRef window, OSType signature, SInt32 number, ControlRef* outControl) {
    ControlID controlID;
    controlID.signature = signature;
    controlID.id = number;
    return GetControlByID(window, &controlID, outControl);
}

OSStatus GetMainWindowControlRef(OSType signature, SInt32 number, ControlRef* outControl) {
    return GetThisWindowControlRef(gMainWindowRef, signature, number, outControl);
}

void TurnOffControl(OSType signature, SInt32 number) {
    ControlRef control = 0;
    if (GetMainWindowControlRef(signature, number, &control) != noErr) return;
    DeactivateControl(control);
    Draw1Control(control);
}

void TurnOnControl(OSType signature, SInt32 number) {
    ControlRef control = 0;
    if (GetMainWindowControlRef(signature, number, &control) != noErr) return;
    ActivateControl(control);
    Draw1Control(control);
}

void SetStatTextControlWCStr(WindowRef window, SInt32 number, const char* text) {
    ControlRef control = 0;
    if (text == NULL) return;
    if (GetThisWindowControlRef(window, kControlKindStaticText, number, &control) != noErr || control == 0) return;
    SetControlData(control, kControlEntireControl, kControlStaticTextTextTag, (Size)strlen(text), text);
    Draw1Control(control);
}

void SetStatTextControlWPStr(WindowRef window, SInt32 number, ConstStr255Param text) {
    ControlRef control = 0;
    if (text == NULL) return;
    if (GetThisWindowControlRef(window, kControlKindStaticText, number, &control) != noErr || control == 0) return;
    SetControlData(control, kControlEntireControl, kControlStaticTextTextTag, (Size)text[0], text + 1);
    Draw1Control(control);
}

void SetNewIconRef(WindowRef window, IconRef iconRef, SInt32 number) {
    ControlRef control = 0;
    if (GetThisWindowControlRef(window, kControlKindIcon, number, &control) != noErr) return;
    ControlButtonContentInfo content;
    memset(&content, 0, sizeof content);
    content.contentType = kControlContentIconRef;
    content.u.iconRef = iconRef;
    if (SetControlData(control, kControlIconPart, kControlIconContentTag, (Size)sizeof content, &content) == noErr)
        Draw1Control(control);
}

OSErr GetMenuFromThisPopupRef(ControlRef popup, MenuRef* outMenu) {
    Size actualSize = 0;
    return (OSErr)GetControlData(popup, kControlEntireControl, kControlPopupButtonMenuHandleTag, (Size)sizeof(MenuRef),
                                 outMenu, &actualSize);
}

OSStatus AddSeparatorToPopupRef(WindowRef window, SInt32 popupNumber) {
    ControlRef popup = 0;
    MenuRef menu = 0;
    OSStatus status = GetThisWindowControlRef(window, kControlKindPopupButton, popupNumber, &popup);
    if (status != noErr) return status;
    status = GetMenuFromThisPopupRef(popup, &menu);
    if (status != noErr) return status;
    return AppendMenuItemTextWithCFString(menu, NULL, kMenuItemAttrSeparator, 1, NULL);
}

OSStatus AppendPopupWithDriveAndIconPath(WindowRef window, DriveInfoRecord* drive, SInt32 popupNumber,
                                         SInt32 driveIndex, SInt16 itemsAhead, const char* iconPath) {
    ControlRef popup = 0;
    MenuRef menu = 0;
    if (drive == NULL) return paramErr;
    OSStatus status = GetThisWindowControlRef(window, kControlKindPopupButton, popupNumber, &popup);
    if (status != noErr) return status;
    status = GetMenuFromThisPopupRef(popup, &menu);
    if (status != noErr) return status;
    AppendMenu(menu, drive->productNamePStr);
    // The new item's number is computed: the popup holds driveIndex + itemsAhead items before it.
    SInt32 item = driveIndex + itemsAhead + 1;
    SetControl32BitMaximum(popup, item);
    return SetPopupMenuRefIconFromFullPath(popup, (UInt16)item, iconPath);
}

// The icon files that popup items were given, with their file references: the drives of a
// machine share a few icon files, and a file found for an earlier item is not looked up again.
enum { kItemIconFiles = 4 };
static struct {
    char path[kPathBufferBytes];
    FSRef ref;
} sItemIconFiles[kItemIconFiles];
static int sItemIconFilesNext;  // the entry to be replaced next once all are used

// The file reference of an item's icon file: false when the path gives no URL or no file.
static Boolean GetItemIconFSRef(const char* path, FSRef* outRef) {
    if (path == NULL) return false;
    size_t length = strnlen(path, kPathBufferBytes);
    if (length == 0 || length >= kPathBufferBytes) return false;
    for (int i = 0; i < kItemIconFiles; i++) {
        if (strcmp(sItemIconFiles[i].path, path) == 0) {
            *outRef = sItemIconFiles[i].ref;
            return true;
        }
    }
    if (!GetFSRefFromPathCStr(path, outRef)) return false;
    memcpy(sItemIconFiles[sItemIconFilesNext].path, path, length + 1);
    sItemIconFiles[sItemIconFilesNext].ref = *outRef;
    sItemIconFilesNext = (sItemIconFilesNext + 1) % kItemIconFiles;
    return true;
}

// Steps 2 to 6 of giving a menu item the icon family of a file: 0 when the file is missing,
// the reading or converting status when it cannot be read, else the menu's own answer.
// *outRefused tells whether the menu refused the suite.
static OSStatus SetMenuItemIconFromFile(MenuRef menu, UInt16 item, const char* path, Boolean* outRefused) {
    FSRef fileRef;
    IconFamilyHandle family = 0;
    IconSuiteRef suite = 0;
    *outRefused = false;
    if (!GetItemIconFSRef(path, &fileRef)) return noErr;
    OSStatus status = ReadIconFromFSRef(&fileRef, &family);
    if (status != noErr) return status;
    status = IconFamilyToIconSuite(family, kSelectorAllAvailableData, &suite);
    if (status != noErr) return status;
    status = SetMenuItemIconHandle(menu, item, kMenuIconSuiteType, suite);
    *outRefused = (status != noErr);
    return status;
}

OSStatus SetPopupMenuRefIconFromFullPath(ControlRef popup, UInt16 item, const char* iconPath) {
    MenuRef menu = 0;
    Boolean refused = false;
    OSStatus status = GetMenuFromThisPopupRef(popup, &menu);
    if (status != noErr) return status;
    status = SetMenuItemIconFromFile(menu, item, iconPath, &refused);
    // The unknown-device icon is tried only when the menu refused the drive's own icon.
    if (refused) status = SetMenuItemIconFromFile(menu, item, gPathToUnknownIcon, &refused);
    return status;
}

OSStatus RegisterThisIconID(const char* iconPath, OSType iconType, OSType creator, IconRef* outIconRef) {
    FSRef fileRef;
    if (outIconRef == NULL) return paramErr;
    *outIconRef = 0;
    CFURLRef url = CreateURLFromPathCStr(iconPath);
    if (url == NULL) return noSuchIconErr;
    Boolean found = CFURLGetFSRef(url, &fileRef);
    CFRelease(url);
    // A missing icon file is replaced by the unknown-device icon, under the requested type.
    if (!found && !GetFSRefFromPathCStr(gPathToUnknownIcon, &fileRef)) return noSuchIconErr;
    OSStatus status = RegisterIconRefFromFSRef(creator, iconType, &fileRef, outIconRef);
    if (status != noErr) *outIconRef = 0;
    return status;
}

void UnregisterDriveIcons(void) {
    // Both references hold the one registration (Qvlt, icn3); at most one is set.
    if (gUnknownDriveIconRef != 0) {
        UnregisterIconRef(kAppCreator, kDriveIconType);
        gUnknownDriveIconRef = 0;
        return;
    }
    if (gCurrentDriveIconRef != 0) {
        UnregisterIconRef(kAppCreator, kDriveIconType);
        gCurrentDriveIconRef = 0;
    }
}
