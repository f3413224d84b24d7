// SPDX-License-Identifier: GPL-2.0-or-later
// Interface Builder nib services: windows and menu bars from the bundle's "<name>.nib".
#ifndef CAPX_IBCARBONRUNTIME_H
#define CAPX_IBCARBONRUNTIME_H

#include <Carbon/MacWindows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares a create, use and dispose sequence: a nib reference obtained by name is passed to the
// calls that build a window or menu bar from a named object, then given to DisposeNibReference.
typedef UInt32 IBNibRef;

enum {
    kIBCarbonRuntimeCantFindNibFile = -10960,
    kIBCarbonRuntimeObjectNotOfRequestedType = -10961,
    kIBCarbonRuntimeCantFindObject = -10962
};

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef);
void DisposeNibReference(IBNibRef inNibRef);
OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow);
OSStatus SetMenuBarFromNib(IBNibRef inNibRef, CFStringRef inName);

#ifdef __cplusplus
}
#endif

#endif
