// Putting a backup back (Restore.h).
#include "platform/blockdriver/Restore.h"

#include <vector>

#include "platform/blockdriver/Backups.h"
#include "platform/blockdriver/MapWriter.h"
#include "platform/blockdriver/Sha256.h"

namespace capx::blockdriver {

RestoreResult RestoreBackup(const std::string& backup, const std::string& target, bool force) {
    RestoreResult result;
    BackupRecord record;
    std::vector<UInt8> old;
    std::string apm;
    if (!ReadBackup(backup, &record, &old, &apm, &result.why)) {
        result.status = kIOReturnBadArgument;
        return result;
    }
    if (Sha256Hex(old.data(), old.size()) != record.oldSha256) {
        result.status = kIOReturnBadArgument;
        result.why = apm + " does not hold the map its record describes (its SHA-256 differs from OldSHA256)";
        return result;
    }
    result.target = target.empty() ? record.devicePath : target;

    MapWrite w;
    w.path = result.target;
    w.image = old.data();
    w.bsdName = record.bsdName;
    w.productName = record.productName;
    w.check = [&](const Medium& medium, const UInt8* current, std::string* why) -> IOReturn {
        if (medium.sizeBytes != record.sizeBytes) {
            *why = medium.path + " holds " + std::to_string(medium.sizeBytes) + " bytes, but the backup was made of a drive of " +
                   std::to_string(record.sizeBytes) + " bytes";
            return kIOReturnNoSpace;
        }
        // A record names its drive, but the record is only a file in a user's folder: a drive
        // it names is written only while it holds an Apple partition map (block 0 'ER' or
        // block 1 'PM'); any other target must be named by whoever restores.
        bool holdsMap = (current[0] == 'E' && current[1] == 'R') || (current[512] == 'P' && current[513] == 'M');
        if (target.empty() && !holdsMap) {
            *why = medium.path + ", the drive the record names, holds no Apple partition map; name it after the backup "
                                 "to restore the backup to it anyway";
            return kIOReturnNotPermitted;
        }
        std::string now = Sha256Hex(current, old.size());
        if (!force && now != record.newSha256) {
            *why = "the map on " + medium.path + " is not the one written when the backup was made (its SHA-256 is " + now +
                   ", the record's NewSHA256 " + record.newSha256 + "); --force writes the backup anyway";
            return kIOReturnAborted;
        }
        return kIOReturnSuccess;
    };
    MapWriteResult written = WriteMap(w);
    result.status = written.status;
    result.backupPath = written.backupPath;
    result.why = written.why;
    result.kernelNote = written.kernelNote;
    return result;
}

}  // namespace capx::blockdriver
