// SPDX-License-Identifier: GPL-2.0-or-later
// The two windows from the nib "main", their icons and event handlers, and drive selection:
// a choice in the drive popup opens the drive's raw device node read-only and shows the drive.
#include "shell/Windows.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "partmap/PartitionMap.h"
#include "registry/DriveInfo.h"
#include "shell/Alerts.h"
#include "shell/ControlHelpers.h"

enum {
    kPathBufferBytes = 1024,
    kFirstDriveItem = kItemsAheadOfDrives + 1,  // popup item of record 0
    kMinimumDriveBlocks = 0x0FFFFFFF            // 128 GB in 512-byte blocks
};

WindowRef gMainWindowRef = 0;
WindowRef gAboutWindow = 0;
IBNibRef gMainNibRef = 0;
char gPathToUnknownIcon[1024];
char gPathToAppIcon[1024];
char gPathToAllIcons[1024];
IconRef gUnknownDriveIconRef = 0;
IconRef gUnknownVolumeIconRef = 0;
IconRef gCurrentDriveIconRef = 0;

const EventTypeSpec gAppEventList[3] = {
    {kEventClassCommand, kEventCommandProcess},
    {kEventClassApplication, kEventAppActivated},
    {kEventClassApplication, kEventAppDeactivated},
};
const EventTypeSpec gWindEventList[2] = {
    {kEventClassWindow, kEventWindowClose},
    {kEventClassControl, kEventControlHit},
};
static const EventTypeSpec gAboutEventList[1] = {
    {kEventClassWindow, kEventWindowClose},
};

// dest = gPathToAllIcons + fileName, in a 1024-byte buffer. A path that does not fit counts
// as absent: dest is left empty and the result is false.
static Boolean FormIconPath(char* dest, const char* fileName) {
    int length = snprintf(dest, kPathBufferBytes, "%s%s", gPathToAllIcons, fileName);
    if (length < 0 || length >= kPathBufferBytes) {
        dest[0] = '\0';
        return false;
    }
    return true;
}

OSStatus CreateAllWindows(void) {
    char logoPath[kPathBufferBytes];
    IconRef iconRef = 0;

    CreateWindowFromNib(gMainNibRef, CFSTR("MainWindow"), &gMainWindowRef);
    CreateWindowFromNib(gMainNibRef, CFSTR("AboutWindow"), &gAboutWindow);
    // The platform's console works on these two windows and presses these controls.
    SetWindowRole(gMainWindowRef, kWindowRoleMain);
    SetWindowRole(gAboutWindow, kWindowRoleAbout);
    static const ControlID kDrivePopup = {kControlKindPopupButton, 1};
    static const ControlID kExtendButton = {kControlKindPushButton, 1};
    static const ControlID kRevertButton = {kControlKindPushButton, 2};
    SetCommandControlID(CFSTR("select"), &kDrivePopup);
    SetCommandControlID(CFSTR("extend"), &kExtendButton);
    SetCommandControlID(CFSTR("revert"), &kRevertButton);
    ShowWindow(gMainWindowRef);
    SetPortWindowPort(gMainWindowRef);

    // gPathToUnknownIcon is still empty here, so these two have no fallback icon.
    if (RegisterThisIconID(gPathToAppIcon, kAppIconType, kAppCreator, &iconRef) == noErr)
        SetNewIconRef(gAboutWindow, iconRef, 1);
    if (FormIconPath(logoPath, "AppLogo.icns") &&
        RegisterThisIconID(logoPath, kAppLogoIconType, kAppCreator, &iconRef) == noErr)
        SetNewIconRef(gMainWindowRef, iconRef, 2);

    if (FormIconPath(gPathToUnknownIcon, "unknownDevice.icns")) {
        if (RegisterThisIconID(gPathToUnknownIcon, kDriveIconType, kAppCreator, &gUnknownDriveIconRef) == noErr)
            SetNewIconRef(gMainWindowRef, gUnknownDriveIconRef, 3);
        if (RegisterThisIconID(gPathToUnknownIcon, kVolumeIconType, kAppCreator, &gUnknownVolumeIconRef) == noErr)
            SetNewIconRef(gMainWindowRef, gUnknownVolumeIconRef, 4);
    }

    TurnOffControl(kControlKindPushButton, 1);
    TurnOffControl(kControlKindPushButton, 2);

    InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(DoAppCommandProcess), 3, gAppEventList, NULL,
                        NULL);
    InstallEventHandler(GetWindowEventTarget(gMainWindowRef), NewEventHandlerUPP(MainWindowEventHandler), 2,
                        gWindEventList, NULL, NULL);
    return InstallEventHandler(GetWindowEventTarget(gAboutWindow), NewEventHandlerUPP(AboutWindowEventHandler), 1,
                               gAboutEventList, (void*)(uintptr_t)gAboutWindow, NULL);
}

OSStatus DoAppCommandProcess(EventHandlerCallRef callRef, EventRef event, void* userData) {
    UInt32 eventClass = GetEventClass(event);
    UInt32 eventKind = GetEventKind(event);

    if (eventClass == kEventClassCommand && eventKind == kEventCommandProcess) {
        HICommand command;
        memset(&command, 0, sizeof command);
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, NULL, sizeof command, NULL, &command);
        if (command.commandID == kHICommandAbout) {
            ShowWindow(gAboutWindow);
            SelectWindow(gAboutWindow);
            return noErr;
        }
        return eventNotHandledErr;  // left to the standard handler
    }
    if (eventClass == kEventClassApplication && (eventKind == kEventAppActivated || eventKind == kEventAppDeactivated))
        return noErr;
    return eventNotHandledErr;
}

OSStatus MainWindowEventHandler(EventHandlerCallRef callRef, EventRef event, void* userData) {
    UInt32 eventClass = GetEventClass(event);
    UInt32 eventKind = GetEventKind(event);

    if (eventClass == kEventClassWindow && eventKind == kEventWindowClose) {
        // The window stays; shutdown follows when the event loop returns.
        QuitApplicationEventLoop();
        return noErr;
    }
    if (eventClass == kEventClassControl && eventKind == kEventControlHit) {
        ControlRef control = 0;
        ControlKind kind = {0, 0};
        ControlID controlID = {0, 0};
        GetEventParameter(event, kEventParamDirectObject, typeControlRef, NULL, sizeof control, NULL, &control);
        GetControlKind(control, &kind);
        OSStatus status = GetControlID(control, &controlID);
        if (status != noErr) controlID.id = 0;  // an unread ID names no push button

        if (kind.kind == kControlKindPushButton) {
            // Without a selected drive the buttons are inactive, and a hit that comes all the
            // same reaches no drive.
            if (gActiveATADrive != NULL && controlID.id == 1)
                FixPartitionMap();
            else if (gActiveATADrive != NULL && controlID.id == 2)
                FreeLastHFSPartition();
            // What the click left on the disk, when the program goes on running.
            if (controlID.id == 1 || controlID.id == 2) UpdateSelectedDriveLayout();
        } else if (kind.kind == kControlKindPopupButton) {
            DoPopupMenuSelection(control);
        }
        return status;
    }
    return eventNotHandledErr;
}

OSStatus AboutWindowEventHandler(EventHandlerCallRef callRef, EventRef event, void* userData) {
    if (GetEventKind(event) == kEventWindowClose) {
        // Only hidden, so the about command shows the same window again.
        HideWindow((WindowRef)(uintptr_t)userData);
        return noErr;
    }
    return eventNotHandledErr;
}

// Records in use: those that have an item in the popup behind its own item and the separator.
static SInt32 CountDriveRecordsInPopup(ControlRef popup) {
    MenuRef menu = 0;
    if (GetMenuFromThisPopupRef(popup, &menu) != noErr) return 0;
    SInt32 records = (SInt32)CountMenuItems(menu) - kItemsAheadOfDrives;
    if (records < 0) return 0;
    return records > kMaxDrives ? kMaxDrives : records;
}

// The popup shows "Select a drive" again, and the window and the buttons agree with it: no
// drive is selected, its descriptor is closed, the texts and the layout are empty, both
// buttons inactive and the drive icon the unknown one.
static void DeselectDrive(ControlRef popup) {
    SetControlValue(popup, 1);
    if (gUnixReadFileRef > 0) close(gUnixReadFileRef);
    gUnixReadFileRef = -1;
    gActiveATADrive = NULL;
    TurnOffControl(kControlKindPushButton, 1);
    TurnOffControl(kControlKindPushButton, 2);
    for (SInt32 text = 1; text <= 3; text++) SetStatTextControlWCStr(gMainWindowRef, text, "");
    UnregisterDriveIcons();
    // A missing unknown-device icon leaves gUnknownDriveIconRef null, and icon 3 gets null.
    if (gPathToUnknownIcon[0] != '\0')
        RegisterThisIconID(gPathToUnknownIcon, kDriveIconType, kAppCreator, &gUnknownDriveIconRef);
    SetNewIconRef(gMainWindowRef, gUnknownDriveIconRef, 3);
    UpdateSelectedDriveLayout();
}

void DoPopupMenuSelection(ControlRef popup) {
    SInt16 index = (SInt16)(GetControlValue(popup) - kFirstDriveItem);

    // Item 1, the separator or a value past the last drive's item names no record.
    if (gSavedDriveInfoArray == NULL || index < 0 || index >= CountDriveRecordsInPopup(popup)) {
        DeselectDrive(popup);
        return;
    }
    DriveInfoRecord* record = &gSavedDriveInfoArray[index];

    // The count the map would hold, saturated, so that a drive of 2 TiB or more still passes.
    if (DriveBlockCountForMap(record->deviceSizeBytes) < kMinimumDriveBlocks) {
        DoStandardLocalizedAlert(CFSTR("Please select a drive greater than 128 Gigabytes in size."), NULL, 0);
        DeselectDrive(popup);
        return;
    }

    // The descriptor of the earlier selection is closed before the new open replaces it.
    if (gUnixReadFileRef > 0) close(gUnixReadFileRef);
    gUnixReadFileRef = open(record->rawDevicePath, O_RDONLY);
    if (gUnixReadFileRef == -1) {
        DeselectDrive(popup);
        return;
    }

    gActiveATADrive = record;
    UpdateSelectedDriveInfo();
    UpdateSelectedDriveLayout();
    TurnOnControl(kControlKindPushButton, 1);
    TurnOnControl(kControlKindPushButton, 2);
}

void UpdateSelectedDriveInfo(void) {
    DriveInfoRecord* record = gActiveATADrive;
    if (record == NULL) return;

    SetStatTextControlWPStr(gMainWindowRef, 1, record->interfaceInfoPStr);
    SetStatTextControlWCStr(gMainWindowRef, 2, record->sizeText);
    SetStatTextControlWCStr(gMainWindowRef, 3, record->rawDevicePath);

    UnregisterDriveIcons();
    // A failed registration leaves gCurrentDriveIconRef null, and icon 3 gets the null reference.
    RegisterThisIconID(record->mediaIconFullPath, kDriveIconType, kAppCreator, &gCurrentDriveIconRef);
    SetNewIconRef(gMainWindowRef, gCurrentDriveIconRef, 3);
}
