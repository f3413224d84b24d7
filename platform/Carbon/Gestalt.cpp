// SPDX-License-Identifier: GPL-2.0-or-later
// Gestalt: the facts about the machine that the system asks for. Only the system version is
// known; it comes from the machine description.
#include <Carbon/Gestalt.h>

#include "machine/Machine.h"

extern "C" OSErr Gestalt(OSType selector, SInt32* response) {
    if (selector != gestaltSystemVersion) return gestaltUndefSelectorErr;
    if (response == nullptr) return paramErr;
    *response = capx::machine::Current().systemVersion;
    return noErr;
}
