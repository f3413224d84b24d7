// SPDX-License-Identifier: GPL-2.0-or-later
// Window Manager.
#ifndef CAPX_MACWINDOWS_H
#define CAPX_MACWINDOWS_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 WindowRef;
typedef WindowRef WindowPtr;
typedef UInt32 EventTargetRef;

void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
// Brings the window to the front.
void SelectWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
void DisposeWindow(WindowRef window);
OSStatus SetWindowTitleWithCFString(WindowRef inWindow, CFStringRef inString);
OSStatus CopyWindowTitleAsCFString(WindowRef inWindow, CFStringRef* outString);
EventTargetRef GetWindowEventTarget(WindowRef inWindow);
// QuickDraw: makes the window's port the current port.
void SetPortWindowPort(WindowRef window);

// What a window is to the interfaces of the platform that name windows by what they are
// rather than show them all (the console's show, map, close and about, the end of its input):
// the application tells the platform which of its windows is its main window and which its
// About window. Without a main window named, the first window that is no alert stands for it.
enum { kWindowRoleMain = 'main', kWindowRoleAbout = 'abou' };
// paramErr for a role of neither kind, errInvalidWindowRef (-5600) for no live window.
OSStatus SetWindowRole(WindowRef inWindow, OSType inRole);

#ifdef __cplusplus
}
#endif

#endif
