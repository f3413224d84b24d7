// SPDX-License-Identifier: GPL-2.0-or-later
// The image machine: disk image files and block devices named by CAPX_MACHINE, each a drive
// with the registry stack the host machine gives a disk. Every medium is opened once,
// read-only and non-blocking (a FIFO is refused, never waited on), checked to be a regular
// file or a whole-disk block device, and its blocks 0 to 63 read for the map.
#include "machine/ImageMachine.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "machine/UDisks.h"
#include "platform/machine/HostMachinePrivate.h"

// Our objects' open() is routed through devfs, which would ask for the machine being built.
extern "C" int __real_open(const char* path, int flags, ...);

namespace capx::machine {
namespace {

using host::Disk;
using host::Partition;

const size_t kBlock = 512;
const size_t kHeadBytes = 32768;
const size_t kMaxNameLength = 255;

// Closes the descriptor it holds.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

std::string What(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    return "neither a regular file nor a block device";
}

UInt32 Get32(const std::vector<UInt8>& head, size_t offset) {
    return static_cast<UInt32>(head[offset]) << 24 | static_cast<UInt32>(head[offset + 1]) << 16 |
           static_cast<UInt32>(head[offset + 2]) << 8 | head[offset + 3];
}

bool BlockBegins(const std::vector<UInt8>& head, size_t block, const char* signature) {
    return head[block * kBlock] == signature[0] && head[block * kBlock + 1] == signature[1];
}

// The last component of a path, as a product name: printable, at most 255 bytes.
std::string ProductNameOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    return name;
}

// The map's entries, as the kernel reads them: from entry 1 on, as many as entry 1's map
// count says (at most the 63 blocks of the head), up to the first block that is no entry.
void PartitionsOfMap(Disk* disk) {
    UInt32 count = Get32(disk->head, kBlock + 4);
    if (count > kHeadBytes / kBlock - 1) count = kHeadBytes / kBlock - 1;
    for (UInt32 k = 1; k <= count; k++) {
        if (!BlockBegins(disk->head, k, "PM")) break;
        Partition p;
        p.number = static_cast<int>(k);
        p.name = disk->name + "s" + std::to_string(k);
        p.sectors = Get32(disk->head, k * kBlock + 12);
        p.readOnly = disk->readOnly;
        disk->partitions.push_back(p);
    }
}

// The kernel's name of a whole-disk block device, from sysfs; false with *error for a
// partition or a device sysfs does not know.
bool KernelDiskName(const HostSources& sources, const std::string& given, dev_t rdev, std::string* name,
                    std::string* error) {
    std::string link = sources.sysBlockRoot + "/../dev/block/" + std::to_string(major(rdev)) + ":" +
                       std::to_string(minor(rdev));
    char resolved[PATH_MAX];
    if (realpath(link.c_str(), resolved) == nullptr) {
        *error = given + ": the kernel does not list this block device (" + link + ": " + strerror(errno) + ")";
        return false;
    }
    std::string dir = resolved;
    *name = dir.substr(dir.find_last_of('/') + 1);
    struct stat st;
    if (stat((dir + "/partition").c_str(), &st) == 0) {
        std::string whole = dir.substr(0, dir.find_last_of('/'));
        *error = given + ": is a partition (" + *name + "), not a whole disk; name the whole disk, " + sources.devRoot +
                 "/" + whole.substr(whole.find_last_of('/') + 1);
        return false;
    }
    return true;
}

// One medium of the machine; false with *error naming it and why it is no drive. *images
// counts the image files so far, which are named disk1, disk2, ...
bool ReadMedium(const HostSources& sources, const std::string& given, int* images,
                std::set<std::pair<dev_t, ino_t>>* seen, Disk* disk, std::string* error) {
    if (given.empty()) {
        *error = "CAPX_MACHINE holds an empty path (two ':' in a row, or one at an end)";
        return false;
    }
    char resolved[PATH_MAX];
    if (realpath(given.c_str(), resolved) == nullptr) {
        *error = given + ": " + (errno == ENOENT ? std::string("does not exist") : strerror(errno));
        return false;
    }
    // Told apart before anything is opened, so that a FIFO is never opened at all.
    struct stat st;
    if (stat(resolved, &st) != 0) {
        *error = given + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        *error = given + ": is " + What(st.st_mode) + ", not a disk image or a block device";
        return false;
    }
    Descriptor d;
    d.fd = udisks::OpenForUser(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, __real_open);
    if (d.fd < 0) {
        *error = given + ": cannot be opened for reading: " + strerror(errno);
        return false;
    }
    if (fstat(d.fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) {
        *error = given + ": changed while it was opened";
        return false;
    }
    int flags = fcntl(d.fd, F_GETFL);
    if (flags != -1) fcntl(d.fd, F_SETFL, flags & ~O_NONBLOCK);
    bool device = S_ISBLK(st.st_mode);
    if (!seen->insert({device ? st.st_rdev : st.st_dev, device ? 0 : st.st_ino}).second) {
        *error = given + ": is named twice";
        return false;
    }

    // A partition is told as such before its content is looked at.
    std::string kernelName;
    if (device && !KernelDiskName(sources, given, st.st_rdev, &kernelName, error)) return false;
    UInt64 bytes = 0;
    if (device) {
        if (ioctl(d.fd, BLKGETSIZE64, &bytes) != 0) {
            *error = given + ": the size of the device cannot be had: " + strerror(errno);
            return false;
        }
    } else {
        bytes = static_cast<UInt64>(st.st_size);
    }
    if (bytes < kHeadBytes) {
        *error = given + ": is smaller than 32768 bytes, so it holds no Apple partition map" +
                 (device ? "" : " (and it is no machine description either)");
        return false;
    }
    std::string why;
    if (!host::ReadHeadFrom(d.fd, given, &disk->head, &why)) {
        *error = why;
        return false;
    }
    if (!BlockBegins(disk->head, 1, "PM")) {
        *error = given + ": holds no Apple partition map (block 1 does not begin with \"PM\")" +
                 (device ? "" : " and is no machine description either");
        return false;
    }
    if (device && !BlockBegins(disk->head, 0, "ER")) {
        *error = given + ": holds no Apple partition map (block 0 does not begin with \"ER\")";
        return false;
    }

    if (device) {
        std::vector<UInt8> head = std::move(disk->head);
        if (!host::ReadDisk(sources.sysBlockRoot, kernelName, disk)) {
            *error = given + ": the kernel gives no size for " + kernelName;
            return false;
        }
        disk->head = std::move(head);
        disk->node = resolved;
        return true;
    }
    disk->name = "disk" + std::to_string(++*images);
    disk->sectors = bytes / kBlock;
    disk->productName = ProductNameOf(resolved);
    // Write-protected as the driver sees it: no write permission bit at all.
    disk->readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    disk->node = resolved;
    disk->partitionNodes = false;
    disk->imageKind = "Disk Image";
    PartitionsOfMap(disk);
    return true;
}

}  // namespace

std::vector<std::string> ImagePaths(const std::string& value) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (true) {
        size_t colon = value.find(':', start);
        paths.push_back(value.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return paths;
        start = colon + 1;
    }
}

namespace {

struct Sniffed {
    std::string path;
    int fd = -1;
    struct stat st = {};  // the fstat of fd
};

Sniffed& Kept() {
    static Sniffed kept;
    return kept;
}

void Keep(const std::string& path, int fd, const struct stat& st) {
    Sniffed& kept = Kept();
    if (kept.fd >= 0) close(kept.fd);
    kept.path = path;
    kept.fd = fd;
    kept.st = st;
}

}  // namespace

int TakeSniffedDescription(const std::string& path, struct stat* st) {
    Sniffed& kept = Kept();
    int fd = kept.fd;
    kept.fd = -1;
    if (fd >= 0 && kept.path != path) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0 && st != nullptr) *st = kept.st;
    kept.path.clear();
    return fd;
}

bool NamesImages(const std::string& value) {
    struct stat st;
    // One path that is not there is a description that cannot be read, as its reader says.
    if (stat(value.c_str(), &st) != 0) return value.find(':') != std::string::npos;
    if (!S_ISREG(st.st_mode)) return true;
    Descriptor d;
    d.fd = __real_open(value.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (d.fd < 0) return false;  // the description reader says why it cannot be read
    if (fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    unsigned char start[64];
    ssize_t n = pread(d.fd, start, sizeof start, 0);
    if (n <= 0) return false;  // an empty file: no description, as its reader says
    size_t i = 0;
    if (n >= 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF) i = 3;
    while (i < static_cast<size_t>(n) && strchr(" \t\r\n", start[i]) != nullptr) i++;
    bool description = (i < static_cast<size_t>(n) && start[i] == '<') || (n >= 6 && memcmp(start, "bplist", 6) == 0);
    if (description) {
        Keep(value, d.fd, st);
        d.fd = -1;
    }
    return !description;
}

CFDictionaryRef DescribeImageMachine(const std::vector<std::string>& paths, const HostSources& sources,
                                     std::vector<std::string>* notes, std::string* error) {
    std::vector<Disk> disks;
    std::set<std::pair<dev_t, ino_t>> seen;
    int images = 0;
    for (const std::string& path : paths) {
        Disk disk;
        if (!ReadMedium(sources, path, &images, &seen, &disk, error)) return nullptr;
        disks.push_back(std::move(disk));
    }
    // Volumes lie only on devices: an image's partitions have no nodes that could be mounted.
    std::vector<Disk> devices;
    for (const Disk& disk : disks)
        if (disk.partitionNodes) devices.push_back(disk);
    std::vector<host::HostVolume> volumes;
    if (!devices.empty()) volumes = host::MountedVolumes(sources, devices, notes);
    return host::DescribeDisks(disks, sources.devRoot, volumes, sources.systemRoot);
}

bool LoadImageMachine(const std::string& value, Machine* out, std::vector<std::string>* notes, std::string* error) {
    std::vector<std::string> paths = ImagePaths(value);
    CFDictionaryRef description = DescribeImageMachine(paths, host::SourcesInUse(), notes, error);
    if (description == nullptr) return false;
    char resolved[PATH_MAX];
    std::string file = realpath(paths[0].c_str(), resolved) != nullptr ? resolved : paths[0];
    bool loaded = LoadDescription(description, file, out, error);
    CFRelease(description);
    if (!loaded) *error = value + ": " + *error;
    return loaded;
}

}  // namespace capx::machine
