// SPDX-License-Identifier: GPL-2.0-or-later
// The dynamic linker: symbols by name, and the running executable's path.
#ifndef CAPX_DYLD_H
#define CAPX_DYLD_H

#include <stdint.h>

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __NSSymbol* NSSymbol;

// Symbol names carry the platform's leading underscore ("__NSGetExecutablePath").
bool NSIsSymbolNameDefined(const char* symbolName);
NSSymbol NSLookupAndBindSymbol(const char* symbolName);
void* NSAddressOfSymbol(NSSymbol symbol);

// 0 and the real path of the running executable; -1 when *bufsize is too small, with the
// size needed (the path and its NUL) stored in *bufsize.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif

#endif
