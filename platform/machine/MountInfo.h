// SPDX-License-Identifier: GPL-2.0-or-later
// The mount table of a process (mountinfo): one entry a line, as the kernel writes it, read
// by the host machine (its mounted volumes) and by the root-ownership walk (what a file's
// file system is and who could have made it).
#ifndef CAPX_MACHINE_MOUNTINFO_H
#define CAPX_MACHINE_MOUNTINFO_H

#include <string>
#include <vector>

namespace capx::machine {

struct MountEntry {
    int id = -1;  // the mount's ID (statx's stx_mnt_id names the same number)
    int parent = -1;
    std::string devNumber;  // major:minor of the file system
    std::string root;       // the folder of the file system mounted there
    std::string mountPoint;
    std::string options;  // the mount's own options (nosuid, nodev, ...)
    std::string fsType;   // "ext4", "fuse.sshfs", ...
    std::string source;
    std::string superOptions;  // the file system's options
};

// One line of mountinfo: id parent major:minor root mount-point options [optional...] -
// type source super-options. False for a line that is not of that form.
bool ParseMountLine(const std::string& line, MountEntry* mount);

// Every entry of the table at path, in its order (a later mount on the same point hides an
// earlier one); false with *why (strerror) when the file cannot be read.
bool ReadMountTable(const std::string& path, std::vector<MountEntry>* mounts, std::string* why);

// Whether the comma-separated options hold name.
bool HasMountOption(const std::string& options, const std::string& name);

// What root makes of a file system for the files on it (Trust.cpp). A user can make a file
// system that says anything of its files' owners and modes: an image they wrote, mounted by
// the desktop for them (nosuid and nodev, below /media or /run/media), a FUSE file system that
// their program serves, a mount in their home. Such a mount is kDistrusted; a mount that
// carries only nosuid or nodev is kDistrustedForFiles: a block device node may lie there
// (/dev is mounted nosuid), a description or an image may not.
enum class MountTrust { kTrusted, kDistrustedForFiles, kDistrusted };
// *rule says why, in words that follow "the file system mounted at X": "is mounted nosuid ...".
// homes are the ordinary users' homes.
MountTrust JudgeMount(const MountEntry& mount, const std::vector<std::string>& homes, std::string* rule);

}  // namespace capx::machine

#endif
