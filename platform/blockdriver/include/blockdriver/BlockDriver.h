// SPDX-License-Identifier: GPL-2.0-or-later
// The ATA-6 block-storage driver stand-in: the registry entries it serves, the one property
// it takes, "ReplacePartitionMap", whose 32768 bytes become blocks 0-63 of the drive, and the
// properties it answers itself on those entries ("PartitionMapBackup", "PartitionMapNote").
// The registry reaches it through the table it registers (InstallDriver).
#ifndef CAPX_BLOCKDRIVER_BLOCKDRIVER_H
#define CAPX_BLOCKDRIVER_BLOCKDRIVER_H

#include <IOKit/IOKitLib.h>

#include "platform/IOKit/IOKitDrivers.h"

namespace capx::blockdriver {

enum { kPartitionMapBytes = 32768 };

// The driver's classes; an entry that conforms to one of them is served by the driver.
extern const char* const kDriverClassNames[4];

bool ServesEntry(io_registry_entry_t entry);

// The driver's table for the registry: its classes, SetProperty and CopyProperty.
const iokit::Driver& DriverTable();
// Registers the table with the registry (iokit::RegisterDriver); the program's start calls it
// before the system runs, and calling it again changes nothing.
void InstallDriver();

// The driver's answer to setting key to value on entry (a live entry handle):
// kIOReturnUnsupported for anything but "ReplacePartitionMap" on an entry it serves. For that
// one, 0 only when the 32768 bytes are written, flushed and read back equal on the drive whose
// whole-disk "BSD Name" lies below the entry, over the very blocks the system last read
// through the node it opened for reading, after a backup of them; otherwise the status that
// says why (IOReturn.h) and the drive as it was, or, when even putting the old blocks back
// failed, kIOReturnDeviceError.
IOReturn SetProperty(io_registry_entry_t entry, CFStringRef key, CFTypeRef value);

// True when the driver answers key on entry itself; then *value is a new reference to its
// value, or null when it has nothing to say.
bool CopyProperty(io_registry_entry_t entry, CFStringRef key, CFTypeRef* value);

}  // namespace capx::blockdriver

#endif
