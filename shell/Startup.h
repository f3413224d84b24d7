// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up, privilege elevation and shutdown.
#ifndef CAPX_SHELL_STARTUP_H
#define CAPX_SHELL_STARTUP_H

#include <Carbon/Carbon.h>
#include <Security/Authorization.h>

extern OSErr OSErr1;
extern AuthorizationRef gAuthorizationRef;

// The program: returns the process's exit status.
SInt32 CapacityExtenderMain(int argc, char** argv);
void Initialize(void);
SInt32 MyGetExecutablePath(char* buffer, UInt32* bufferSize);
Boolean getPathForFile(CFStringRef fileName, char* outPath);  // outPath: 1024 bytes
// After the event loop: closes the raw device when it is open (above 0) and removes the four
// icon registrations.
void Shutdown(void);

#endif
