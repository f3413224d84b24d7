// SPDX-License-Identifier: GPL-2.0-or-later
// Putting a backup back (Restore.h).
//
// A backup is two files in a user's folder, so restore checks what it writes as the driver
// checks what the system hands over: entries inside the medium, counts that agree, no pair of
// entries sharing blocks that the map it replaces did not already have. The target is looked
// at (fstatat, no open) before the writer opens it: a character device named as the drive,
// by the record or on the command line, is never opened. Root restores only root's own
// backups onto the drive they were made of, unless --force says otherwise.
#include "platform/blockdriver/Restore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <vector>

#include "machine/Devfs.h"
#include "machine/Machine.h"
#include "platform/blockdriver/Backups.h"
#include "platform/blockdriver/MapChecks.h"
#include "platform/blockdriver/MapWriter.h"
#include "platform/blockdriver/Sha256.h"

namespace capx::blockdriver {
namespace {

std::string UserName(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    std::string number = "user " + std::to_string(uid);
    return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) + " (" + number + ")" : number;
}

// Why path may not be opened as a medium ("" when it may be, or when it does not exist and
// the writer says so): only a regular file or a block device, also at the end of a link.
std::string NotAMedium(const std::string& path) {
    struct stat st;
    if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
    if (S_ISLNK(st.st_mode) && fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return "";
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return "";
    return path + " is " + machine::NodeKind(st.st_mode) + ", not a disk or disk image; it is not opened";
}

// Whether a and b name one medium: the same file, or block device nodes of the same device.
bool SameMedium(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

RestoreResult Refused(IOReturn status, const std::string& target, const std::string& why) {
    RestoreResult r;
    r.status = status;
    r.target = target;
    r.why = why;
    return r;
}

}  // namespace

RestoreResult RestoreBackup(const std::string& backup, const std::string& target, bool force) {
    RestoreResult result;
    BackupRecord record;
    std::vector<UInt8> old;
    std::string apm;
    BackupOwners owners;
    if (!ReadBackup(backup, &record, &old, &apm, &result.why, &owners)) {
        result.status = kIOReturnBadArgument;
        return result;
    }
    if (Sha256Hex(old.data(), old.size()) != record.oldSha256) {
        result.status = kIOReturnBadArgument;
        result.why = apm + " does not hold the map its record describes (its SHA-256 differs from OldSHA256)";
        return result;
    }
    result.target = target.empty() ? record.devicePath : target;

    const bool asRoot = machine::KernelEffectiveUser() == 0;
    if (asRoot && !force) {
        // Root takes a map and the drive it goes to only from files that root owns: a user
        // can write any map and any drive into a backup of their own.
        for (const auto& [file, owner] : {std::pair{apm, owners.apm}, std::pair{owners.recordPath, owners.record}}) {
            if (owner != 0)
                return Refused(kIOReturnNotPermitted, result.target,
                               file + " belongs to " + UserName(owner) +
                                   ", not to root, who restores only backups of root's own; check what it holds and "
                                   "restore it with --force");
        }
        if (!target.empty() && !SameMedium(target, record.devicePath))
            return Refused(kIOReturnNotPermitted, result.target,
                           "the backup was made of " + record.devicePath + ", and " + target +
                               " is another drive or image; --force writes it to " + target + " anyway");
    }
    if (std::string why = NotAMedium(result.target); !why.empty())
        return Refused(kIOReturnNotPermitted, result.target, why);

    MapWrite w;
    w.path = result.target;
    w.image = old.data();
    w.bsdName = record.bsdName;
    w.productName = record.productName;
    w.check = [&](const Medium& medium, const UInt8* current, std::string* why) -> IOReturn {
        if (medium.sizeBytes != record.sizeBytes) {
            *why = medium.path + " holds " + std::to_string(medium.sizeBytes) +
                   " bytes, but the backup was made of a drive of " + std::to_string(record.sizeBytes) + " bytes";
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
        // The map itself, whatever --force says: one the driver would write.
        std::string fault;
        IOReturn status = kIOReturnSuccess;
        if (EntryPastEnd(old.data(), medium.sizeBytes, &fault))
            status = kIOReturnNoSpace;
        else if (CountsDisagree(old.data(), &fault) || AddsOverlap(old.data(), current, &fault))
            status = kIOReturnBadArgument;
        if (status != kIOReturnSuccess) {
            *why = apm + " holds a map that the driver would not write: " + fault +
                   (status == kIOReturnBadArgument && fault.find("share blocks") != std::string::npos
                        ? ", which the map on " + medium.path + " does not have"
                        : "");
            return status;
        }
        std::string now = Sha256Hex(current, old.size());
        if (!force && now != record.newSha256) {
            *why = "the map on " + medium.path + " is not the one written when the backup was made (its SHA-256 is " +
                   now + ", the record's NewSHA256 " + record.newSha256 + "); --force writes the backup anyway";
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
