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

#ifdef __cplusplus
}
#endif

#endif
