// SPDX-License-Identifier: GPL-2.0-or-later
// Gestalt: facts about the machine.
#ifndef CAPX_GESTALT_H
#define CAPX_GESTALT_H

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { gestaltSystemVersion = 'sysv', gestaltUndefSelectorErr = -5551 };

// gestaltSystemVersion answers the machine description's SystemVersion (BCD, 0x1028 = 10.2.8).
OSErr Gestalt(OSType selector, SInt32* response);

#ifdef __cplusplus
}
#endif

#endif
