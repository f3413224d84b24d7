// SPDX-License-Identifier: GPL-2.0-or-later
// What tests read from the I/O registry stand-in, and the failures they can ask it to give.
// Counters start at 0 whenever the plane is rebuilt for a newly loaded machine.
#ifndef CAPX_IOKIT_IOKITTESTING_H
#define CAPX_IOKIT_IOKITTESTING_H

#include <IOKit/IOKitLib.h>

namespace capx::iokit {

// Releases of handles that held no reference (each also reported on standard error).
int ReleaseFaultCount();
// References held, over every handle of the plane.
int OutstandingReferences();
// Iterators the plane keeps: those still referenced (a released one is gone).
int KeptIterators();

// Failures to answer until ClearFailures (status 0: no failure).
struct Failures {
    bool serviceMatching = false;           // IOServiceMatching answers null
    kern_return_t createIterator = 0;       // IORegistryCreateIterator
    kern_return_t masterPort = 0;           // IOMasterPort
    kern_return_t getMatchingServices = 0;  // IOServiceGetMatchingServices
};
void SetFailures(const Failures& failures);
void ClearFailures();
const Failures& CurrentFailures();

}  // namespace capx::iokit

#endif
