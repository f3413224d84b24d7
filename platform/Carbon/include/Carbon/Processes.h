// SPDX-License-Identifier: GPL-2.0-or-later
// Process Manager.
#ifndef CAPX_PROCESSES_H
#define CAPX_PROCESSES_H

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
} ProcessSerialNumber;

enum { kNoProcess = 0, kSystemProcess = 1, kCurrentProcess = 2 };
enum { procNotFound = -600 };

OSErr GetCurrentProcess(ProcessSerialNumber* PSN);
OSErr SetFrontProcess(const ProcessSerialNumber* PSN);
// Ends the process at once with status 0, without returning.
void ExitToShell(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
