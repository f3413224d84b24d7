// SPDX-License-Identifier: GPL-2.0-or-later
// The two windows, their event handlers and drive selection.
#ifndef CAPX_SHELL_WINDOWS_H
#define CAPX_SHELL_WINDOWS_H

#include <Carbon/Carbon.h>

extern WindowRef gMainWindowRef;
extern WindowRef gAboutWindow;
extern IBNibRef gMainNibRef;
extern char gPathToUnknownIcon[1024];
extern char gPathToAppIcon[1024];
extern char gPathToAllIcons[1024];
extern IconRef gUnknownDriveIconRef;
extern IconRef gUnknownVolumeIconRef;
extern IconRef gCurrentDriveIconRef;
extern const EventTypeSpec gAppEventList[3];   // the application handler's events
extern const EventTypeSpec gWindEventList[2];  // the main window handler's events

OSStatus CreateAllWindows(void);
OSStatus DoAppCommandProcess(EventHandlerCallRef callRef, EventRef event, void* userData);
OSStatus MainWindowEventHandler(EventHandlerCallRef callRef, EventRef event, void* userData);
OSStatus AboutWindowEventHandler(EventHandlerCallRef callRef, EventRef event, void* userData);
void DoPopupMenuSelection(ControlRef popup);
void UpdateSelectedDriveInfo(void);
// Shows the selected drive's partition layout as read now; empty without a selection.
void UpdateSelectedDriveLayout(void);

#endif
