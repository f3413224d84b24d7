// SPDX-License-Identifier: GPL-2.0-or-later
// Memory Manager: pointer blocks and holding memory resident.
#ifndef CAPX_MACMEMORY_H
#define CAPX_MACMEMORY_H

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Null when the block cannot be had; MemError then answers memFullErr. A block of 128 KiB or
// more is a mapping of its own, whose pages are allocated as they are first touched, ending
// within 16 bytes of a page that no access may reach.
Ptr NewPtr(Size byteCount);
Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p);
OSErr MemError(void);
// Locks the range into physical memory (mlock); 0 when it is held.
OSErr HoldMemory(void* address, unsigned long count);
OSErr UnholdMemory(void* address, unsigned long count);
void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount);
// Sets byteCount bytes at destPtr to zero. Inside a block of 128 KiB or more (a mapping of its
// own) the whole pages are given back to the system, so that a page never touched stays
// untouched; elsewhere a page piece that already reads as zero is not written.
void BlockZero(void* destPtr, Size byteCount);

#ifdef __cplusplus
}
#endif

#endif
