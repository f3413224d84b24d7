// SPDX-License-Identifier: GPL-2.0-or-later
// The backups of replaced partition maps: before blocks 0-63 of a drive are replaced, the
// 32768 bytes they held are kept in the backups folder of the user who started the program,
// ${XDG_STATE_HOME:-$HOME/.local/state}/capacity-extender/backups/, as
// <BSD name>-<UTC yyyymmddThhmmssZ>.apm beside <same stem>.plist, which records the drive
// and the SHA-256 sums of the old and the new map. Files and folders are made as that user
// (folder 0700, files 0600), never through a symbolic link, never over an earlier backup,
// and flushed with their folder before anything is written to the drive.
#ifndef CAPX_BLOCKDRIVER_BACKUPS_H
#define CAPX_BLOCKDRIVER_BACKUPS_H

#include <MacTypes.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace capx::blockdriver {

// What a backup's property list records.
struct BackupRecord {
    std::string bsdName;      // BSDName
    std::string devicePath;   // DevicePath: the file or block device written
    std::string productName;  // ProductName
    SInt64 sizeBytes = 0;     // SizeBytes: the medium's size
    std::string time;         // Time: UTC, ISO 8601 (2026-12-18T19:40:05Z)
    std::string oldSha256;    // OldSHA256: of the 32768 bytes kept (lowercase hex)
    std::string newSha256;    // NewSHA256: of the 32768 bytes written in their place
};

// Whose backups folder this process uses, and where it is. A process of root started through
// pkexec or sudo works for the user in PKEXEC_UID, else SUDO_UID (home from the password
// database); any other process for itself (HOME). XDG_STATE_HOME counts when absolute.
struct BackupOwner {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string folder;
};
bool FindBackupOwner(BackupOwner* owner, std::string* why);

// Keeps old (32768 bytes) with record in the owner's folder; *path is the .apm file's full
// path. False with *why when it cannot, and then nothing of it is left behind.
bool StoreBackup(const BackupRecord& record, const UInt8* old, std::string* path, std::string* why);

// Rewrites the record of the backup at apmPath (one that StoreBackup made in the owner's
// folder), whole or not at all.
bool UpdateBackupRecord(const std::string& apmPath, const BackupRecord& record, std::string* why);

// Reads a backup named by its .apm or its .plist: the record and the 32768 bytes.
bool ReadBackup(const std::string& path, BackupRecord* record, std::vector<UInt8>* old, std::string* apmPath,
                std::string* why);
// The same, with the owners of the two files as read (the descriptors read from).
struct BackupOwners {
    uid_t apm = 0;
    uid_t record = 0;
    std::string recordPath;  // the .plist
};
bool ReadBackup(const std::string& path, BackupRecord* record, std::vector<UInt8>* old, std::string* apmPath,
                std::string* why, BackupOwners* owners);

// Every .apm file of the folder with its record (hasRecord false when the .plist is missing
// or unreadable), newest first.
struct ListedBackup {
    std::string path;
    bool hasRecord = false;
    BackupRecord record;
    struct timespec written = {};  // the file's modification time
};
bool ListBackups(const std::string& folder, std::vector<ListedBackup>* backups, std::string* why);

// t in UTC as yyyymmddThhmmssZ (iso false) or yyyy-mm-ddThh:mm:ssZ (iso true).
std::string UtcTime(time_t t, bool iso);

}  // namespace capx::blockdriver

#endif
