// SPDX-License-Identifier: GPL-2.0-or-later
// I/O Kit status codes.
#ifndef CAPX_IORETURN_H
#define CAPX_IORETURN_H

#include <MacTypes.h>

// Gives I/O Kit calls one signed status type under two interchangeable names, with zero for
// success and a distinct negative code for each failure.
typedef int kern_return_t;
typedef kern_return_t IOReturn;

#define KERN_SUCCESS 0
#define kIOReturnSuccess 0
// The literal is too large for a signed int and would be unsigned without the cast; as an IOReturn
// it becomes -536870212, so test for failure with != 0, not > 0.
#define kIOReturnError ((IOReturn)0xE00002BC)
#define kIOReturnNoMemory ((IOReturn)0xE00002BD)
#define kIOReturnNoResources ((IOReturn)0xE00002BE)
#define kIOReturnNoDevice ((IOReturn)0xE00002C0)
#define kIOReturnBadArgument ((IOReturn)0xE00002C2)
#define kIOReturnExclusiveAccess ((IOReturn)0xE00002C5)
#define kIOReturnUnsupported ((IOReturn)0xE00002C7)
#define kIOReturnIOError ((IOReturn)0xE00002CA)
#define kIOReturnNotWritable ((IOReturn)0xE00002CF)
#define kIOReturnBusy ((IOReturn)0xE00002D5)
#define kIOReturnNoSpace ((IOReturn)0xE00002DB)
#define kIOReturnNotPermitted ((IOReturn)0xE00002E2)
#define kIOReturnDeviceError ((IOReturn)0xE00002E9)
#define kIOReturnAborted ((IOReturn)0xE00002EB)
#define kIOReturnNotFound ((IOReturn)0xE00002F0)
#define kIOReturnInvalid ((IOReturn)0xE0000001)

#endif
