// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine: the host's whole disks that carry an Apple partition map, read from sysfs
// and from the first 32768 bytes of each disk (opened read-only), described as drives of the
// block-storage driver with registry stacks like a Mac's; their partitions as Devices and the
// mounted ones as Volumes. The description goes through the same loader as a file's.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "machine/Devfs.h"
#include "machine/HostMachine.h"
#include "machine/UDisks.h"
#include "platform/machine/DemoMachinePrivate.h"
#include "platform/machine/HostMachinePrivate.h"

// Our objects' open() is routed through devfs, which would ask for the machine being built.
extern "C" int __real_open(const char* path, int flags, ...);

namespace capx::machine {
namespace {

using host::Disk;

const char kIconFolder[] = "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources";

const HostSources* gTestSources = nullptr;

// ---- The first blocks of a disk.

// Reads blocks 0 to 63 of node; false with *why (empty when nothing is worth saying: no medium).
bool ReadHead(const std::string& node, std::vector<UInt8>* head, std::string* why) {
    // Opened without waiting for a medium to come; read as usual.
    // A disk the user may not open is opened through udisks2.
    int fd = udisks::OpenForUser(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, __real_open);
    if (fd < 0) {
        *why = errno == ENOMEDIUM ? "" : node + " cannot be opened for reading: " + strerror(errno);
        return false;
    }
    // Only a disk is read: a FIFO, a socket or a character device in its place is passed by.
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        *why = node + " is " + NodeKind(st.st_mode) + ", not a disk; it is not read";
        close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    bool read = host::ReadHeadFrom(fd, node, head, why);
    close(fd);
    return read;
}

// ---- This machine's sources.

bool StatvfsSizes(const std::string& mountPoint, SInt64* totalBytes, SInt64* freeBytes) {
    struct statvfs s;
    if (statvfs(mountPoint.c_str(), &s) != 0) return false;
    UInt64 unit = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
    if (unit == 0 || s.f_blocks > static_cast<UInt64>(INT64_MAX) / unit) return false;
    *totalBytes = static_cast<SInt64>(s.f_blocks * unit);
    *freeBytes = static_cast<SInt64>(std::min<UInt64>(s.f_bavail, s.f_blocks) * unit);
    return true;
}

// The drive icons under the state folder, written when missing; the folder that stands for
// "/" for them, or empty when they cannot be had.
std::string HostIconRoot() {
    // Root's own state folder in the privileged copy, never the user's.
    std::string state = StateHome();
    if (state.empty()) return "";
    const std::string root = state + "/capacity-extender/host/SystemRoot";
    const std::string folder = root + kIconFolder;
    const struct {
        const char* file;
        demo::DriveLook look;
    } icons[] = {{"Internal.icns", demo::DriveLook::Internal}, {"External.icns", demo::DriveLook::External}};
    for (const auto& icon : icons) {
        std::string path = folder + "/" + icon.file;
        if (access(path.c_str(), R_OK) == 0) continue;
        std::string error;
        std::string part = path + ".part";
        if (!demo::MakeFolders(folder, &error) || !demo::WriteFile(part, demo::DriveIconFamily(icon.look), &error) ||
            rename(part.c_str(), path.c_str()) != 0)
            return "";
    }
    return root;
}

}  // namespace

HostSources ThisHostSources() {
    HostSources s;
    s.volumeSizes = StatvfsSizes;
    s.systemRoot = HostIconRoot();
    return s;
}

CFDictionaryRef DescribeHostMachine(const HostSources& sources, std::vector<std::string>* notes, std::string* error) {
    std::vector<std::string> names;
    if (!host::ListBlockDevices(sources.sysBlockRoot, &names, error)) return nullptr;

    std::vector<Disk> disks;
    for (const std::string& name : names) {
        Disk disk;
        if (!host::ReadDisk(sources.sysBlockRoot, name, &disk)) continue;
        std::string why;
        if (!ReadHead(host::NodePath(sources.devRoot, name), &disk.head, &why)) {
            if (!why.empty()) notes->push_back(name + ": skipped: " + why);
            continue;
        }
        if (host::CarriesPartitionMap(disk.head)) disks.push_back(std::move(disk));
    }

    std::vector<host::HostVolume> volumes = host::MountedVolumes(sources, disks, notes);
    return host::DescribeDisks(disks, sources.devRoot, volumes, sources.systemRoot);
}

HostSources host::SourcesInUse() { return gTestSources != nullptr ? *gTestSources : ThisHostSources(); }

bool LoadHostMachine(Machine* out, std::vector<std::string>* notes, std::string* error) {
    HostSources sources = host::SourcesInUse();
    CFDictionaryRef description = DescribeHostMachine(sources, notes, error);
    if (description == nullptr) return false;
    bool loaded = LoadDescription(description, sources.sysBlockRoot, out, error);
    CFRelease(description);
    return loaded;
}

void SetHostSourcesForTesting(const HostSources* sources) {
    static HostSources copy;
    if (sources != nullptr) copy = *sources;
    gTestSources = sources != nullptr ? &copy : nullptr;
}

}  // namespace capx::machine
