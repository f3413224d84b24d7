// SPDX-License-Identifier: GPL-2.0-or-later
// Putting a backup back: its 32768 bytes become blocks 0-63 of the drive it came from (the
// recorded DevicePath) or of the one named, through the same writer as the driver's, so the
// map it replaces is kept in a backup of its own first.
#ifndef CAPX_BLOCKDRIVER_RESTORE_H
#define CAPX_BLOCKDRIVER_RESTORE_H

#include <IOKit/IOReturn.h>

#include <string>

namespace capx::blockdriver {

struct RestoreResult {
    IOReturn status = kIOReturnSuccess;
    std::string target;      // the drive written (or refused)
    std::string backupPath;  // the backup of the map that was replaced
    std::string why;         // one line when it failed
    std::string kernelNote;  // what the kernel kept of its old table (a block device)
};

// Refuses (nothing written) when the backup does not match its record, when the target is
// neither a regular file nor a block device (kIOReturnNotPermitted, and it is not opened),
// when the target's size is not the recorded one (kIOReturnNoSpace), when the target is the
// record's drive (target empty) and holds no Apple partition map (kIOReturnNotPermitted),
// when the backup's map has an entry past the medium's end (kIOReturnNoSpace), entries whose
// counts disagree or a pair of entries sharing blocks that the target's map does not have
// (kIOReturnBadArgument), or, unless force, when the target's blocks 0-63 are not the map
// written when the backup was made (kIOReturnAborted). Run as root, unless force, it also
// refuses (kIOReturnNotPermitted) a backup whose .apm or record another user owns, and a
// target named that is not the medium of the record's DevicePath.
RestoreResult RestoreBackup(const std::string& backup, const std::string& target, bool force);

}  // namespace capx::blockdriver

#endif
