// SPDX-License-Identifier: GPL-2.0-or-later
// Theme cursors. The pointer itself belongs to the backend's window system; the model keeps
// the cursor the program asked for.
#include "platform/Carbon/UIModelPrivate.h"

extern "C" {

OSStatus SetThemeCursor(ThemeCursor inCursor) {
    capx::carbon::TheModel().cursor = inCursor;
    return noErr;
}

void InitCursor(void) { capx::carbon::TheModel().cursor = kThemeArrowCursor; }

}  // extern "C"
