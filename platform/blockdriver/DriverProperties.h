// SPDX-License-Identifier: GPL-2.0-or-later
// The properties the driver publishes on the entries it serves, per drive (the whole disk's
// BSD name): "PartitionMapBackup" (the backup made for the last hand-over) and
// "PartitionMapNote" (one more line for the user). A new machine starts without them.
#ifndef CAPX_BLOCKDRIVER_DRIVERPROPERTIES_H
#define CAPX_BLOCKDRIVER_DRIVERPROPERTIES_H

#include <string>

namespace capx::blockdriver {

extern const char kBackupProperty[];  // "PartitionMapBackup"
extern const char kNoteProperty[];    // "PartitionMapNote"
extern const char kFoundProperty[];   // "PartitionMapFound": what a refused map would have freed

// Sets key of the drive's entry to text (empty: removes it).
void SetDriverProperty(const std::string& bsdName, const char* key, const std::string& text);
// Removes every property of the drive (at the start of a hand-over).
void ClearDriverProperties(const std::string& bsdName);

}  // namespace capx::blockdriver

#endif
