// SPDX-License-Identifier: GPL-2.0-or-later
// capx-machine restore and capx-machine backups.
//
//   capx-machine restore [--force] BACKUP [DEVICE-OR-IMAGE]
//       writes the backup (its .apm or .plist) back to the drive it came from, or to the one
//       named, when that drive's size is the recorded one and its map is the one the record
//       says was written there (--force skips this second check). The map it replaces is kept
//       in a backup of its own; what is written is flushed and read back. A map the driver
//       would not write is refused, a target that is no file or block device never opened;
//       as root, another user's backup or a target other than the recorded drive needs --force.
//   capx-machine backups
//       lists the backups, newest first: file, time, BSD name, drive, product name.
#include "tools/BackupCommands.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/blockdriver/Backups.h"
#include "platform/blockdriver/Restore.h"
#include "tools/ToolMessages.h"

namespace capx::tools {

int Restore(int argc, char** argv) {
    bool force = false;
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--force") == 0)
            force = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return Fail(std::string("restore: unknown option ") + argv[i] +
                        " (usage: restore [--force] BACKUP [DEVICE-OR-IMAGE])");
        else
            words.push_back(argv[i]);
    }
    if (words.empty() || words.size() > 2)
        return Fail("usage: capx-machine restore [--force] BACKUP [DEVICE-OR-IMAGE]");
    blockdriver::RestoreResult r = blockdriver::RestoreBackup(words[0], words.size() == 2 ? words[1] : "", force);
    if (r.status != kIOReturnSuccess) return Fail("restore: " + r.why);
    printf("restored %s to %s; the map it replaced is kept in %s\n", words[0].c_str(), r.target.c_str(),
           r.backupPath.c_str());
    if (!r.kernelNote.empty()) printf("%s\n", r.kernelNote.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}

int ListBackups() {
    blockdriver::BackupOwner owner;
    std::string why;
    if (!blockdriver::FindBackupOwner(&owner, &why)) return Fail("backups: " + why);
    std::vector<blockdriver::ListedBackup> backups;
    if (!blockdriver::ListBackups(owner.folder, &backups, &why)) return Fail("backups: " + why);
    if (backups.empty()) Say("no backups in " + owner.folder);
    for (const blockdriver::ListedBackup& b : backups) {
        std::string product = b.record.productName;  // ATA names come padded with spaces
        while (!product.empty() && product.back() == ' ') product.pop_back();
        if (b.hasRecord)
            printf("%s  %s  %s  %s  \"%s\"\n", b.path.c_str(), b.record.time.c_str(), b.record.bsdName.c_str(),
                   b.record.devicePath.c_str(), product.c_str());
        else
            printf("%s  (no readable record beside it)\n", b.path.c_str());
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace capx::tools
