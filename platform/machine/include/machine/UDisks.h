// SPDX-License-Identifier: GPL-2.0-or-later
// Block devices that the user cannot open themselves, opened by udisks2 on the system bus
// (org.freedesktop.UDisks2.Block.OpenDevice), which asks polkit, and through it the desktop's
// agent or, for the console on a terminal, pkttyagent, whether the user may. The calls go through GIO's D-Bus
// client, which is opened (dlopen) the first time udisks2 is asked anything: a run that opens
// its devices itself never loads it.
#ifndef CAPX_MACHINE_UDISKS_H
#define CAPX_MACHINE_UDISKS_H

#include <sys/stat.h>

#include <string>

namespace capx::machine::udisks {

// Whether udisks2 answers on the system bus: its name has an owner, or the bus starts it.
bool Reachable();

// Opens the block device node (the result of stat on it) through udisks2 with the access
// mode of flags (O_RDONLY "r", O_WRONLY "w", O_RDWR "rw") and those of O_EXCL, O_SYNC,
// O_DIRECT and O_NONBLOCK it carries; the descriptor is close-on-exec. Checked to be the node
// asked for. -1 with errno (EACCES when the authorisation was refused) and *why, one line.
int OpenBlockDevice(const struct stat& node, int flags, std::string* why);

// Whether fd was opened through udisks2 (and is still the node it was opened on).
bool OpenedThrough(int fd);

// Asks udisks2 to have the kernel read the partition map of the whole disk (device number
// disk) again. False with *why when udisks2 refused or failed.
bool Rescan(dev_t disk, std::string* why);

// Whether every device this user is kept from is a block device that udisks2 can open for
// them: then no privileged copy is needed. False when one is a regular file or udisks2 does
// not answer.
bool ServesEveryKeptOutDevice();

// What the user is told when a device cannot be opened through udisks2 (the authorisation
// refused, or udisks2 failing): set by the user interface; the default writes one line on
// standard error.
// open(path, flags) as realOpen does it, and, when that is refused (EACCES, EPERM) to an
// ordinary user and path is a block device, through udisks2; a refusal of udisks2 is told
// through the refusal handler, and errno is EACCES. Flags needing a mode (O_CREAT) are not
// for this call.
int OpenForUser(const char* path, int flags, int (*realOpen)(const char*, int, ...));

using RefusalHandler = void (*)(const std::string& path, const std::string& why);
void SetRefusalHandler(RefusalHandler handler);

}  // namespace capx::machine::udisks

#endif
