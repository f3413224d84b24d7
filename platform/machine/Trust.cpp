// SPDX-License-Identifier: GPL-2.0-or-later
// What the privileged copy trusts, and whether a copy needs privileges at all.
//
// The privileged copy is the process that runs as root on behalf of an ordinary user: its
// real user is root and pkexec (PKEXEC_UID) or sudo (SUDO_UID) started it. It runs only on
// the host's disks or on files that root alone controls: the file and every folder above it
// owned by root and writable by no one else, so that no ordinary user can change, replace
// or redirect what it reads and writes, on a file system that no user can have made.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "machine/Machine.h"
#include "platform/machine/HostMachinePrivate.h"
#include "platform/machine/MountInfo.h"

extern "C" int __real_open(const char* path, int flags, ...);

namespace capx::machine {
namespace {

bool SetInEnvironment(const char* name) {
    const char* v = getenv(name);
    return v != nullptr && v[0] != '\0';
}

std::string Octal(mode_t mode) {
    char buffer[8];
    snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
    return buffer;
}

// Why an existing node may not be trusted: not root's, or writable by group or others.
// A block device may be writable by its group (the system's disk group): only root
// makes nodes in /dev.
std::string Untrusted(const struct stat& st, bool blockDeviceAllowed) {
    if (st.st_uid != 0) return "it belongs to user " + std::to_string(st.st_uid) + ", not to root";
    bool block = S_ISBLK(st.st_mode);
    mode_t forbidden = block && blockDeviceAllowed ? S_IWOTH : (S_IWGRP | S_IWOTH);
    if ((st.st_mode & forbidden) != 0) return "others may write to it (mode " + Octal(st.st_mode) + ")";
    return "";
}

// Whether path lies at or below folder (both absolute, without "." or "..").
bool AtOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// UID_MIN and UID_MAX of login.defs: the IDs of the system's ordinary users.
void OrdinaryUserIds(const std::string& loginDefs, uid_t* low, uid_t* high) {
    *low = 1000;
    *high = 60000;
    FILE* f = fopen(loginDefs.c_str(), "re");
    if (f == nullptr) return;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        char key[32];
        unsigned long value = 0;
        if (sscanf(line, " %31s %lu", key, &value) != 2 || value > 0x7fffffffUL) continue;
        if (strcmp(key, "UID_MIN") == 0) *low = static_cast<uid_t>(value);
        if (strcmp(key, "UID_MAX") == 0) *high = static_cast<uid_t>(value);
    }
    fclose(f);
}

std::vector<std::string> OrdinaryUsersHomes(const TrustSources& sources) {
    if (sources.userHomes) return *sources.userHomes;
    uid_t low = 0, high = 0;
    OrdinaryUserIds(sources.loginDefsPath, &low, &high);
    std::vector<std::string> homes;
    setpwent();
    while (struct passwd* pw = getpwent()) {
        if (pw->pw_uid == 0 || pw->pw_uid < low || pw->pw_uid > high || pw->pw_dir == nullptr) continue;
        std::string home = pw->pw_dir;
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        if (home.size() > 1 && home[0] == '/') homes.push_back(home);
    }
    endpwent();
    return homes;
}

// The mount that holds path (resolved, without links), as the kernel names it or, failing
// that, the last mount of its device whose mount point lies above it; null when none does.
const MountEntry* MountOf(const std::string& path, const struct stat& st, const std::vector<MountEntry>& mounts,
                          bool byMountId) {
    struct statx sx;
    if (byMountId && statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID) != 0) {
        for (const MountEntry& m : mounts)
            if (m.id >= 0 && static_cast<unsigned long long>(m.id) == sx.stx_mnt_id) return &m;
        return nullptr;
    }
    std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const MountEntry* found = nullptr;
    for (const MountEntry& m : mounts) {
        if (m.devNumber != device || !AtOrBelow(path, m.mountPoint)) continue;
        if (found == nullptr || m.mountPoint.size() >= found->mountPoint.size()) found = &m;
    }
    return found;
}

}  // namespace

MountTrust JudgeMount(const MountEntry& m, const std::vector<std::string>& homes, std::string* rule) {
    const std::string& type = m.fsType;
    if (type == "fuse" || type == "fuseblk" || type.compare(0, 5, "fuse.") == 0) {
        *rule = "is a FUSE file system (" + type + "), which a program serves";
        return MountTrust::kDistrusted;
    }
    for (const char* media : {"/media", "/run/media"}) {
        if (AtOrBelow(m.mountPoint, media) && m.mountPoint != media) {
            *rule = std::string("is mounted below ") + media + ", where removable media are mounted for users";
            return MountTrust::kDistrusted;
        }
    }
    for (const std::string& home : homes) {
        if (AtOrBelow(m.mountPoint, home)) {
            *rule = m.mountPoint == home ? "is a user's home" : "is mounted below " + home + ", a user's home";
            return MountTrust::kDistrusted;
        }
    }
    for (const char* option : {"nodev", "nosuid"}) {
        if (HasMountOption(m.options, option)) {
            *rule = std::string("is mounted ") + option + ", as removable media and users' own mounts are";
            return MountTrust::kDistrustedForFiles;
        }
    }
    rule->clear();
    return MountTrust::kTrusted;
}

bool IsPrivilegedCopy() { return getuid() == 0 && (SetInEnvironment("PKEXEC_UID") || SetInEnvironment("SUDO_UID")); }

static std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) parts.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

bool CheckRootOwned(const std::string& path, bool blockDeviceAllowed, std::string* canonical, std::string* why) {
    return CheckRootOwned(path, blockDeviceAllowed, canonical, why, TrustSources());
}

bool CheckRootOwned(const std::string& path, bool blockDeviceAllowed, std::string* canonical, std::string* why,
                    const TrustSources& sources) {
    if (path.empty() || path[0] != '/') {
        *why = "is not an absolute path";
        return false;
    }
    std::vector<MountEntry> mounts;
    std::string error;
    if (!ReadMountTable(sources.mountInfoPath, &mounts, &error)) {
        *why = "the mount table " + sources.mountInfoPath + " cannot be read (" + error +
               "), so the file systems on the way cannot be told";
        return false;
    }
    const std::vector<std::string> homes = OrdinaryUsersHomes(sources);
    // A name on a mount that only a block device may lie on: named once the walk ends, unless
    // it ends at a block device.
    std::string forFilesOnly;
    // Why the mount of a name (which passed the owner checks) is not trusted; "" when it is.
    auto mountReason = [&](const std::string& name, const struct stat& st) -> std::string {
        const MountEntry* m = MountOf(name.empty() ? "/" : name, st, mounts, sources.byMountId);
        if (m == nullptr) return "its mount is not in the mount table " + sources.mountInfoPath;
        std::string rule;
        MountTrust trust = JudgeMount(*m, homes, &rule);
        if (trust == MountTrust::kTrusted) return "";
        std::string reason = "it lies on the file system mounted at " + m->mountPoint + " (" + m->fsType + " from " +
                             m->source + "), which " + rule + "; root trusts no file system a user may have made";
        if (trust == MountTrust::kDistrusted) return reason;
        if (forFilesOnly.empty()) forFilesOnly = (name.empty() ? "/" : name) + ": " + reason;
        return "";
    };
    // The path is walked from "/" one name at a time. Each folder on the way must be root's
    // and writable by root alone before a name inside it is looked at, so that no one else can
    // change what the name stands for; a symbolic link is followed only when root made it
    // (it lies in such a folder, so no one else can replace it).
    struct stat st;
    if (lstat("/", &st) != 0 || !Untrusted(st, false).empty()) {
        *why = "its folder /: " + Untrusted(st, false);
        return false;
    }
    if (std::string reason = mountReason("", st); !reason.empty()) {
        *why = "its folder /: " + reason;
        return false;
    }
    std::vector<std::string> pending = Components(path);
    std::reverse(pending.begin(), pending.end());  // the next name at the back
    std::string done;                              // the resolved path so far ("" is "/")
    int links = 0;
    while (!pending.empty()) {
        std::string name = pending.back();
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            done = done.substr(0, done.find_last_of('/') == std::string::npos ? 0 : done.find_last_of('/'));
            continue;
        }
        std::string next = done + "/" + name;
        if (lstat(next.c_str(), &st) != 0) {
            *why = next + ": " + strerror(errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0) {
                *why = next + " is a symbolic link of user " + std::to_string(st.st_uid) + ", not of root";
                return false;
            }
            if (std::string reason = mountReason(next, st); !reason.empty()) {
                *why = "its link " + next + ": " + reason;
                return false;
            }
            char target[PATH_MAX];
            ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
            if (n <= 0 || ++links > 40) {
                *why = next + ": the symbolic link cannot be followed";
                return false;
            }
            target[n] = '\0';
            if (target[0] == '/') done.clear();
            std::vector<std::string> more = Components(target);
            for (auto it = more.rbegin(); it != more.rend(); ++it) pending.push_back(*it);
            continue;
        }
        bool last = pending.empty();
        if (!last && !S_ISDIR(st.st_mode)) {
            *why = next + " is not a folder";
            return false;
        }
        if (last && !S_ISREG(st.st_mode) && !(blockDeviceAllowed && S_ISBLK(st.st_mode))) {
            *why = blockDeviceAllowed ? "is neither a regular file nor a block device" : "is not a regular file";
            return false;
        }
        std::string reason = Untrusted(st, blockDeviceAllowed);
        if (reason.empty()) reason = mountReason(next, st);
        if (!reason.empty()) {
            *why = last ? reason : "its folder " + next + ": " + reason;
            return false;
        }
        done = next;
    }
    // The walk may end on ".." (a folder): what it ends at is looked at again.
    if (done.empty() || lstat(done.c_str(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || (blockDeviceAllowed && S_ISBLK(st.st_mode)))) {
        *why = blockDeviceAllowed ? "is neither a regular file nor a block device" : "is not a regular file";
        return false;
    }
    if (!forFilesOnly.empty() && !S_ISBLK(st.st_mode)) {
        *why = forFilesOnly;
        return false;
    }
    *canonical = done;
    return true;
}

int OpenRootOwned(const std::string& path, std::string* canonical, std::string* why) {
    std::string real;
    if (!CheckRootOwned(path, false, &real, why)) return -1;
    struct stat before;
    if (lstat(real.c_str(), &before) != 0) {
        *why = std::string("cannot be read: ") + strerror(errno);
        return -1;
    }
    int fd = __real_open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot be read: ") + strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino || !S_ISREG(st.st_mode) ||
        !Untrusted(st, false).empty()) {
        close(fd);
        *why = "changed while it was being opened";
        return -1;
    }
    *canonical = real;
    return fd;
}

std::string StateHome() {
    if (IsPrivilegedCopy()) {
        // Root's own folder: the caller's XDG_STATE_HOME and HOME name the user's folders.
        struct passwd* pw = getpwuid(0);
        std::string home = pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' ? pw->pw_dir : "/root";
        return home + "/.local/state";
    }
    const char* xdg = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state";
    return "";
}

namespace {

// Whether this user is kept from a node it would have to open: for reading, and for writing
// too unless the medium is write-protected. A node that does not exist keeps no one out.
bool KeptOut(const std::string& path, bool readOnly, struct stat* st) {
    *st = {};
    if (stat(path.c_str(), st) != 0) return errno == EACCES;
    // A regular file without any write permission is a write-protected medium, for root too.
    bool write = !readOnly && !(S_ISREG(st->st_mode) && (st->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0);
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | (write ? W_OK : 0), AT_EACCESS) == 0) return false;
    return errno == EACCES || errno == EPERM;
}

}  // namespace

uid_t KernelEffectiveUser() {
    uid_t real = 0, effective = 0, saved = 0;
    getresuid(&real, &effective, &saved);
    return effective;
}

bool KeptOutNodes(std::vector<KeptOutNode>* nodes) {
    nodes->clear();
    auto ask = [&](const std::string& path, bool readOnly) {
        KeptOutNode n{path, {}};
        if (KeptOut(path, readOnly, &n.st)) nodes->push_back(n);
    };
    const char* env = getenv("CAPX_MACHINE");
    if (env != nullptr && strcmp(env, "host") == 0) {
        // The host's whole disks: any that this user cannot open keeps the machine from them.
        std::vector<std::string> names;
        std::string error;
        if (!host::ListBlockDevices("/sys/block", &names, &error)) return true;
        for (const std::string& name : names) {
            host::Disk disk;
            if (host::ReadDisk("/sys/block", name, &disk)) ask("/dev/" + name, disk.readOnly);
        }
        return true;
    }
    const Machine& m = Current();
    // A description this user may not read belongs to someone who runs it for them.
    if (m.keptFromUser) return false;
    // A node that many names give (a registry's media on one image) is asked about once for
    // each way it is opened.
    std::unordered_set<std::string_view> asked[2];
    for (const auto& [name, device] : m.devices)
        if (asked[device.readOnly].insert(device.path).second) ask(device.path, device.readOnly);
    return true;
}

bool UserCanUseEveryDevice() {
    std::vector<KeptOutNode> kept;
    return KeptOutNodes(&kept) && kept.empty();
}

}  // namespace capx::machine
