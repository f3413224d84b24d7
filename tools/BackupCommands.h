// SPDX-License-Identifier: GPL-2.0-or-later
// capx-machine's commands for the backups of replaced partition maps.
#ifndef CAPX_TOOLS_BACKUPCOMMANDS_H
#define CAPX_TOOLS_BACKUPCOMMANDS_H

namespace capx::tools {

// restore [--force] BACKUP [DEVICE-OR-IMAGE]: args are the words after "restore".
int Restore(int argc, char** argv);
// backups: lists the backups of the invoking user, newest first.
int ListBackups();

}  // namespace capx::tools

#endif
