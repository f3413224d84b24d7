// SPDX-License-Identifier: GPL-2.0-or-later
// Process Manager: the current process, bringing it to the front, and ending it.
#include <stdio.h>
#include <stdlib.h>

#include "platform/Carbon/UIModelPrivate.h"

extern "C" {

OSErr GetCurrentProcess(ProcessSerialNumber* PSN) {
    if (PSN == nullptr) return paramErr;
    PSN->highLongOfPSN = 0;
    PSN->lowLongOfPSN = kCurrentProcess;
    return noErr;
}

OSErr SetFrontProcess(const ProcessSerialNumber* PSN) {
    if (PSN == nullptr) return paramErr;
    if (PSN->highLongOfPSN != 0 || PSN->lowLongOfPSN != kCurrentProcess) return procNotFound;
    capx::carbon::TheModel().front = true;
    if (auto f = capx::carbon::CurrentBackend().processToFront) f();
    return noErr;
}

void ExitToShell(void) {
    // What was printed (alerts in the console) reaches its reader before the process ends.
    fflush(stdout);
    fflush(stderr);
    exit(0);
}

}  // extern "C"
