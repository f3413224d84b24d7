// SPDX-License-Identifier: GPL-2.0-or-later
// Window Manager: visibility, order, titles and the window's event target.
#include "platform/Carbon/UIModelPrivate.h"

using namespace capx::carbon;

namespace {

// Keeps each window's visibility, stacking order and title in the shared model, and tells the
// current backend after a change to one of them. Each call first resolves its handle, so a handle
// that gives no window changes nothing. Order numbers come from one counter in the model, so the
// window shown or selected last holds the highest.
const OSStatus kErrInvalidWindowRef = -5600;

// A backend may leave windowChanged unset; the model then changes without a notice.
void Changed(WindowRef window) {
    if (auto f = capx::carbon::CurrentBackend().windowChanged) f(window);
}

}  // namespace

extern "C" {

void ShowWindow(WindowRef window) {
    Window* w = GetWindow(window);
    if (w == nullptr) return;
    // Only a hidden window takes a new number: with the counter at 5 it gets 6, and showing it
    // again leaves it at 6, in its place.
    if (!w->visible) w->order = ++TheModel().nextOrder;
    w->visible = true;
    Changed(window);
}

void HideWindow(WindowRef window) {
    Window* w = GetWindow(window);
    if (w == nullptr) return;
    w->visible = false;
    Changed(window);
}

void SelectWindow(WindowRef window) {
    Window* w = GetWindow(window);
    if (w == nullptr) return;
    w->order = ++TheModel().nextOrder;
    Changed(window);
}

Boolean IsWindowVisible(WindowRef window) {
    Window* w = GetWindow(window);
    return w != nullptr && w->visible;
}

void DisposeWindow(WindowRef window) {
    Window* w = GetWindow(window);
    if (w == nullptr) return;
    // Hidden and reported before live is cleared, so the backend is told while the window still
    // counts as live.
    w->visible = false;
    Changed(window);
    for (ControlRef c : w->controls) {
        if (Control* control = GetControl(c)) control->live = false;
    }
    // The window may have moved if the backend added windows; look it up again.
    if (Window* again = GetWindow(window)) again->live = false;
}

OSStatus SetWindowTitleWithCFString(WindowRef inWindow, CFStringRef inString) {
    Window* w = GetWindow(inWindow);
    if (w == nullptr) return kErrInvalidWindowRef;
    if (inString == nullptr) return paramErr;
    w->title = Utf8FromCFString(inString);
    Changed(inWindow);
    return noErr;
}

// On success the caller owns the new string and must release it.
OSStatus CopyWindowTitleAsCFString(WindowRef inWindow, CFStringRef* outString) {
    Window* w = GetWindow(inWindow);
    if (w == nullptr) return kErrInvalidWindowRef;
    if (outString == nullptr) return paramErr;
    *outString = CFStringCreateWithCString(kCFAllocatorDefault, w->title.c_str(), kCFStringEncodingUTF8);
    return *outString != nullptr ? static_cast<OSStatus>(noErr) : static_cast<OSStatus>(memFullErr);
}

EventTargetRef GetWindowEventTarget(WindowRef inWindow) {
    long i = HandleIndex(inWindow, kObjWindow);
    if (GetWindow(inWindow) == nullptr) return 0;
    // The window at index 0 gives target number 1, index 3 gives 4, so number 0 never stands for a
    // window.
    return MakeHandle(kObjTarget, static_cast<size_t>(i) + 1);
}

void SetPortWindowPort(WindowRef window) {
    // There is no drawing port here; the backends draw each window themselves.
}

// The role is checked first, so a bad role answers paramErr even with a bad window. A later call
// for the same role replaces the window.
OSStatus SetWindowRole(WindowRef inWindow, OSType inRole) {
    if (inRole != kWindowRoleMain && inRole != kWindowRoleAbout) return paramErr;
    if (GetWindow(inWindow) == nullptr) return kErrInvalidWindowRef;
    Model& m = TheModel();
    (inRole == kWindowRoleMain ? m.mainWindow : m.aboutWindow) = inWindow;
    return noErr;
}

}  // extern "C"
