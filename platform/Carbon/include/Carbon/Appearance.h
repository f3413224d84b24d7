// SPDX-License-Identifier: GPL-2.0-or-later
// Cursors.
#ifndef CAPX_APPEARANCE_H
#define CAPX_APPEARANCE_H

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the theme cursor numbers and two calls that set the cursor, one taking such a number.
typedef UInt32 ThemeCursor;
enum { kThemeArrowCursor = 0, kThemeWatchCursor = 7 };

OSStatus SetThemeCursor(ThemeCursor inCursor);
// The arrow cursor.
void InitCursor(void);

#ifdef __cplusplus
}
#endif

#endif
