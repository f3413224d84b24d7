// SPDX-License-Identifier: GPL-2.0-or-later
// The Carbon layer's own part of its user-interface model: the 32-bit handles every object is
// reached through, making objects, and the event dispatch. What the backends see of the
// model is in UIBackend.h.
#ifndef CAPX_CARBON_UIMODELPRIVATE_H
#define CAPX_CARBON_UIMODELPRIVATE_H

#include "platform/Carbon/UIBackend.h"

namespace capx::carbon {

// A handle is the object's kind in the top byte and its index + 1 below it; 0 is no object.
enum ObjectKind : UInt32 {
    kObjWindow = 1,
    kObjControl,
    kObjMenu,
    kObjDialog,
    kObjEvent,
    kObjHandler,
    kObjTarget,
    kObjNib,
    kObjIconRef,
    kObjIconFamily,
    kObjIconSuite
};

inline UInt32 MakeHandle(ObjectKind kind, size_t index) {
    return (static_cast<UInt32>(kind) << 24) | static_cast<UInt32>(index + 1);
}
// The table index of a handle of this kind, or -1 when the handle is of another kind or null.
inline long HandleIndex(UInt32 handle, ObjectKind kind) {
    if ((handle >> 24) != static_cast<UInt32>(kind) || (handle & 0xFFFFFFu) == 0) return -1;
    return static_cast<long>((handle & 0xFFFFFFu) - 1);
}

WindowRef NewWindow(const std::string& nibName, const std::string& title, SInt32 width, SInt32 height);
ControlRef NewControl(WindowRef owner, const Control& proto);
MenuRef NewMenu(const std::string& title);

// Text conversions for display: a CFString and Mac Roman bytes as UTF-8.
std::string Utf8FromCFString(CFStringRef s);
std::string Utf8FromMacRoman(const UInt8* bytes, size_t length);

// Event dispatch: sends an event of this class and kind with its direct object to a target,
// through the handlers installed there (newest first), then up to the application, then the
// standard handling. Answers the status of the handler that took it, or eventNotHandledErr.
OSStatus SendEvent(EventTargetRef target, UInt32 eventClass, UInt32 eventKind, EventParamType directType,
                   const void* direct, UInt32 directSize);

}  // namespace capx::carbon

#endif
