// SPDX-License-Identifier: GPL-2.0-or-later
// How a driver of the platform plugs into the I/O registry: a table of the classes whose
// entries it serves and of the functions that take property writes and answer the driver's
// own properties on those entries. The registry calls no driver by name; a driver registers
// its table before the system runs (the program's start, a test's fixture).
#ifndef CAPX_IOKIT_IOKITDRIVERS_H
#define CAPX_IOKIT_IOKITDRIVERS_H

#include <IOKit/IOKitLib.h>
#include <stddef.h>

namespace capx::iokit {

struct Driver {
    // The classes of the entries the driver serves: an entry that conforms to one of them.
    const char* const* classNames;
    size_t classCount;
    // The answer to setting key (never null) to value on an entry the driver serves (a live
    // entry handle); null: kIOReturnUnsupported.
    IOReturn (*setProperty)(io_registry_entry_t entry, CFStringRef key, CFTypeRef value);
    // True when the driver answers key (never null) on an entry it serves itself; then *value
    // is a new reference to its value, or null when it has nothing to say. Null: the entry's
    // own table answers every key.
    bool (*copyProperty)(io_registry_entry_t entry, CFStringRef key, CFTypeRef* value);
};

// Makes driver (which outlives the process's use of it, its table unchanged while it is
// registered) the handler of the entries of its classes, ahead of any driver registered
// before it; registering it again changes nothing.
void RegisterDriver(const Driver* driver);
// Takes driver out of the registry's tables; an unknown driver changes nothing.
void UnregisterDriver(const Driver* driver);

}  // namespace capx::iokit

#endif
