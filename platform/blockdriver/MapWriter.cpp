// SPDX-License-Identifier: GPL-2.0-or-later
// The writer of blocks 0-63 shared by the driver and capx-machine restore (MapWriter.h).
#include "platform/blockdriver/MapWriter.h"
#include "platform/blockdriver/KernelPartitions.h"

#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <libgen.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "machine/Devfs.h"
#include "machine/Machine.h"
#include "machine/UDisks.h"
#include "platform/CoreFoundation/CFInternal.h"
#include "platform/blockdriver/Backups.h"
#include "platform/blockdriver/BlockDriverTesting.h"
#include "platform/blockdriver/Sha256.h"

// The C library's pread: devfs watches our objects' preads for the system's reads of a map,
// and the writer's own reads are none of those.
extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
extern "C" int __real_open(const char* path, int flags, ...);

namespace capx::blockdriver {
namespace {

const size_t kMapBytes = 32768;

// The medium's flush is fdatasync: blocks 0-63 are all that changes, and a time stamp of an
// image file is no part of its map (the blocks a sparse image gains are flushed all the same).
const IOFunctions kSystemIO = {__real_pread, ::pwrite, ::fdatasync};
IOFunctions gIO = kSystemIO;

bool ReadAll(int fd, UInt8* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = gIO.pread(fd, buffer + done, count - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const UInt8* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = gIO.pwrite(fd, buffer + done, count - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads blocks 0-63 as they are on the medium: a block device past its page cache (O_DIRECT,
// with the cached pages dropped first, so that a later read through the cache sees them too),
// since a loop device's cache knows nothing of writes to its backing file. A regular file's
// page cache is the file itself to every path to it, a loop device's included.
bool ReadFromMedium(int fd, bool blockDevice, UInt8* out) {
    if (!blockDevice) return ReadAll(fd, out, kMapBytes);
    posix_fadvise(fd, 0, kMapBytes, POSIX_FADV_DONTNEED);
    int flags = fcntl(fd, F_GETFL);
    void* aligned = nullptr;
    if (flags != -1 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
        bool read = posix_memalign(&aligned, 4096, kMapBytes) == 0 &&
                    ReadAll(fd, static_cast<UInt8*>(aligned), kMapBytes);
        int error = errno;
        fcntl(fd, F_SETFL, flags);
        if (read) memcpy(out, aligned, kMapBytes);
        free(aligned);
        if (read) return true;
        if (error != EINVAL) {
            errno = error;
            return false;
        }
    }
    // No direct I/O on this device: its cached pages are gone, so the read comes from it.
    return ReadAll(fd, out, kMapBytes);
}

// ---- One lock per medium. A medium can be reached by several nodes: a loop device and the
// file behind it, a partition and its whole disk, two device nodes of one device. Every
// writer locks the node it writes and every other node of the medium that it can open, each
// by its inode, in one order (device and inode numbers), so that two writers reaching one
// medium by two paths always meet at the first lock of that order.

struct LockNode {
    dev_t device;
    ino_t inode;
    int fd;      // the node, open for the lock
    bool owned;  // opened here, closed with the lock
};

// The kernel's name of the block device rdev (sysfs), and the name of its whole disk when it
// is a partition (else empty).
bool KernelNames(dev_t rdev, std::string* name, std::string* wholeDisk) {
    std::string link = "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    char resolved[PATH_MAX];
    if (realpath(link.c_str(), resolved) == nullptr) return false;
    std::string dir = resolved;
    *name = dir.substr(dir.find_last_of('/') + 1);
    wholeDisk->clear();
    struct stat st;
    if (stat((dir + "/partition").c_str(), &st) == 0) {
        std::string parent = dir.substr(0, dir.find_last_of('/'));
        *wholeDisk = parent.substr(parent.find_last_of('/') + 1);
    }
    return true;
}

void AddNode(std::vector<LockNode>* nodes, int fd, bool owned, const struct stat* known = nullptr) {
    struct stat st;
    if (known != nullptr) {
        st = *known;
    } else if (fstat(fd, &st) != 0) {
        if (owned) close(fd);
        return;
    }
    for (const LockNode& n : *nodes) {
        if (n.device == st.st_dev && n.inode == st.st_ino) {
            if (owned) close(fd);
            return;
        }
    }
    nodes->push_back({st.st_dev, st.st_ino, fd, owned});
}

// Opens /dev/NAME for its lock when it is the block device numbered rdev; -1 otherwise.
int OpenDeviceNodeNumbered(const std::string& name, dev_t rdev) {
    if (name.find('/') != std::string::npos) return -1;
    // openat: the kernel's own node, never one the machine's device folder stands in for.
    int fd = openat(AT_FDCWD, ("/dev/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens /dev/NAME for its lock when it is the block device the kernel calls so; -1 otherwise.
int OpenDeviceNode(const std::string& name, dev_t* rdev) {
    if (name.find('/') != std::string::npos) return -1;
    // The kernel's numbers of the device ("MAJOR:MINOR"), one read of its attribute.
    char numbers[32] = {};
    int attribute = openat(AT_FDCWD, ("/sys/class/block/" + name + "/dev").c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = attribute >= 0 ? read(attribute, numbers, sizeof numbers - 1) : -1;
    if (attribute >= 0) close(attribute);
    unsigned maj = 0, min = 0;
    if (n <= 0 || sscanf(numbers, "%u:%u", &maj, &min) != 2) return -1;
    int fd = OpenDeviceNodeNumbered(name, makedev(maj, min));
    if (fd >= 0 && rdev != nullptr) *rdev = makedev(maj, min);
    return fd;
}

// True when name is a whole loop device's ("loop" and its number), not one of its partitions.
bool IsWholeLoopName(const char* name) {
    if (strncmp(name, "loop", 4) != 0 || name[4] == '\0') return false;
    for (const char* c = name + 4; *c != '\0'; c++)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// A line "MAJOR MINOR BLOCKS NAME" of the kernel's table of block devices: the numbers and the
// name; false for any other line (the heading, a blank one).
bool ParseTableLine(const char* line, unsigned* maj, unsigned* min, std::string* name) {
    unsigned long numbers[3];
    const char* at = line;
    for (unsigned long& n : numbers) {
        while (*at == ' ' || *at == '\t') at++;
        if (*at < '0' || *at > '9') return false;
        char* end = nullptr;
        errno = 0;
        n = strtoul(at, &end, 10);
        if (errno != 0 || (*end != ' ' && *end != '\t')) return false;
        at = end;
    }
    while (*at == ' ' || *at == '\t') at++;
    size_t length = strcspn(at, " \t\r");
    if (length == 0 || numbers[0] > UINT_MAX || numbers[1] > UINT_MAX) return false;
    *maj = static_cast<unsigned>(numbers[0]);
    *min = static_cast<unsigned>(numbers[1]);
    name->assign(at, length);
    return true;
}

// The kernel's table of block devices and their partitions (tests name another).
const char* gBlockDeviceTable = "/proc/partitions";

// Calls found(name, rdev) for every loop device that has a size: the table lists only devices
// of a size above 0, so that unbound loop devices cost nothing (a loop device of size 0 takes
// no map either). False when the table cannot be read: the caller looks through /sys/block
// instead.
template <typename Found>
bool ForEachSizedLoopDevice(const char* table, Found found) {
    int fd = openat(AT_FDCWD, table, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Lines of "MAJOR MINOR BLOCKS NAME" after a heading. A line cut by the buffer's end is
    // kept for the next read; one longer than the buffer names no loop device and is skipped.
    char buffer[4096];
    size_t kept = 0;
    bool skipping = false, ok = true;
    for (;;) {
        ssize_t got = read(fd, buffer + kept, sizeof buffer - 1 - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        size_t bytes = kept + static_cast<size_t>(got);
        buffer[bytes] = '\0';
        char* line = buffer;
        for (;;) {
            char* end = static_cast<char*>(memchr(line, '\n', bytes - static_cast<size_t>(line - buffer)));
            if (end == nullptr && got > 0) break;  // the rest of the line comes with the next read
            if (end != nullptr) *end = '\0';
            unsigned maj = 0, min = 0;
            std::string name;
            if (!skipping && ParseTableLine(line, &maj, &min, &name) && IsWholeLoopName(name.c_str()))
                found(name, makedev(maj, min));
            skipping = false;
            if (end == nullptr) break;
            line = end + 1;
        }
        if (got == 0) break;
        kept = bytes - static_cast<size_t>(line - buffer);
        if (kept == sizeof buffer - 1) {
            kept = 0;
            skipping = true;
        }
        memmove(buffer, line, kept);
    }
    close(fd);
    return ok;
}

// The backing file's device and inode of the loop device open as fd; false when it is no
// bound loop device.
bool LoopBacking(int fd, dev_t* device, ino_t* inode) {
    struct loop_info64 info;
    memset(&info, 0, sizeof info);
    if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return false;
    *device = static_cast<dev_t>(info.lo_device);
    *inode = static_cast<ino_t>(info.lo_inode);
    return true;
}

// Every node of the medium open as fd (fstat st) that a writer may reach it by.
std::vector<LockNode> NodesOfMedium(int fd, const struct stat& st) {
    std::vector<LockNode> nodes;
    AddNode(&nodes, fd, false, &st);
    if (S_ISBLK(st.st_mode)) {
        std::string name, whole;
        if (!KernelNames(st.st_rdev, &name, &whole)) return nodes;
        int own = OpenDeviceNode(name, nullptr);
        if (own >= 0) AddNode(&nodes, own, true);
        // A partition is reached through its whole disk as well; the disk is what a loop
        // device's file backs.
        int disk = whole.empty() ? -1 : OpenDeviceNode(whole, nullptr);
        if (disk >= 0) AddNode(&nodes, disk, true);
        dev_t backingDevice = 0;
        ino_t backingInode = 0;
        std::string loopName = whole.empty() ? name : whole;
        if (LoopBacking(disk >= 0 ? disk : fd, &backingDevice, &backingInode)) {
            char path[PATH_MAX] = {};
            FILE* f = fopen(("/sys/class/block/" + loopName + "/loop/backing_file").c_str(), "re");
            bool named = f != nullptr && fgets(path, sizeof path, f) != nullptr;
            if (f != nullptr) fclose(f);
            if (named) {
                path[strcspn(path, "\n")] = '\0';
                int file = openat(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                struct stat fs;
                if (file >= 0 && fstat(file, &fs) == 0 && S_ISREG(fs.st_mode) && fs.st_dev == backingDevice &&
                    fs.st_ino == backingInode)
                    AddNode(&nodes, file, true);
                else if (file >= 0)
                    close(file);
            }
        }
    } else if (S_ISREG(st.st_mode)) {
        // The loop devices this file backs.
        auto addIfBacked = [&](int loop) {
            if (loop < 0) return;
            dev_t backingDevice = 0;
            ino_t backingInode = 0;
            if (LoopBacking(loop, &backingDevice, &backingInode) && backingDevice == st.st_dev &&
                backingInode == st.st_ino)
                AddNode(&nodes, loop, true);
            else
                close(loop);
        };
        bool listed = ForEachSizedLoopDevice(
            gBlockDeviceTable, [&](const std::string& name, dev_t rdev) { addIfBacked(OpenDeviceNodeNumbered(name, rdev)); });
        DIR* d = listed ? nullptr : opendir("/sys/block");
        while (d != nullptr) {
            struct dirent* e = readdir(d);
            if (e == nullptr) break;
            if (!IsWholeLoopName(e->d_name)) continue;
            struct stat bound;
            if (stat(("/sys/block/" + std::string(e->d_name) + "/loop").c_str(), &bound) != 0) continue;
            addIfBacked(OpenDeviceNode(e->d_name, nullptr));
        }
        if (d != nullptr) closedir(d);
    }
    std::sort(nodes.begin(), nodes.end(), [](const LockNode& a, const LockNode& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    return nodes;
}

void ReleaseNodes(std::vector<LockNode>* nodes) {
    for (const LockNode& n : *nodes) {
        flock(n.fd, LOCK_UN);
        if (n.owned) close(n.fd);
    }
    nodes->clear();
}

// Takes every node's lock in order. A lock held by someone else is waited for a little (the
// system's device manager holds a shared one for a moment while it probes a disk that has
// just changed); one still held then is another writer's: kIOReturnExclusiveAccess.
IOReturn LockNodes(std::vector<LockNode>* nodes, const std::string& path, std::string* why) {
    const int kTries = 200;  // 10 ms apart: about two seconds
    for (const LockNode& n : *nodes) {
        int tries = 0;
        while (flock(n.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                *why = path + ": cannot be locked: " + strerror(errno);
                return kIOReturnIOError;
            }
            if (++tries >= kTries) {
                *why = path + " is being written by another program right now";
                return kIOReturnExclusiveAccess;
            }
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    return kIOReturnSuccess;
}

// Writes bytes, flushes them and reads them back equal; false (errno set) otherwise.
bool WriteFlushCompare(int fd, const UInt8* bytes) {
    if (!WriteAll(fd, bytes, kMapBytes) || gIO.fsync(fd) != 0) return false;
    // Drop the cached pages, so that the read comes from the medium where it can.
    posix_fadvise(fd, 0, kMapBytes, POSIX_FADV_DONTNEED);
    std::unique_ptr<UInt8[]> back(new UInt8[kMapBytes]);  // filled by the read, not cleared first
    if (!ReadAll(fd, back.get(), kMapBytes)) return false;
    if (memcmp(back.get(), bytes, kMapBytes) != 0) {
        errno = EIO;
        return false;
    }
    return true;
}

[[gnu::cold]] MapWriteResult Refuse(IOReturn status, const std::string& why) {
    MapWriteResult r;
    r.status = status;
    r.why = why;
    return r;
}

// A map of 512-byte blocks is sound only on a medium of 512-byte logical blocks, and only
// when its driver descriptor (block 0 signed "ER") says 512 too: elsewhere the blocks the map
// counts are not the ones the kernel and other readers count. *why names both sizes. Every
// write takes this check, the driver's and capx-machine restore's alike.
bool BlockSizesRefused(int fd, bool blockDevice, const UInt8* image, const std::string& path, std::string* why) {
    int logical = 512;
    if (blockDevice && ioctl(fd, BLKSSZGET, &logical) != 0) {
        *why = path + ": its logical block size cannot be had: " + strerror(errno);
        return true;
    }
    // A descriptor that names no size at all (0) says nothing against 512.
    unsigned mapBlock = image[0] == 'E' && image[1] == 'R' ? (unsigned(image[2]) << 8 | image[3]) : 512u;
    if (mapBlock == 0) mapBlock = 512;
    if (logical == 512 && mapBlock == 512) return false;
    *why = path + ": the map is made for blocks of " + std::to_string(mapBlock) +
           " bytes and the medium has logical blocks of " + std::to_string(logical) +
           " bytes; only maps of 512-byte blocks on media of 512-byte blocks are written";
    return true;
}

IOReturn OpenStatus(int error) {
    switch (error) {
        case ELOOP:
        case EISDIR: return kIOReturnNotPermitted;
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM: return kIOReturnNoDevice;
        case EROFS:
        case EACCES:
        case EPERM: return kIOReturnNotWritable;
        default: return kIOReturnIOError;
    }
}

// Opens path for writing without following a symbolic link at its last component and, for
// root, at any component. -1 with errno when it cannot.
int OpenWithoutLinks(const std::string& path, int flags) {
    // An ordinary user's block device that they may not open is opened through udisks2.
    if (machine::KernelEffectiveUser() != 0)
        return machine::udisks::OpenForUser(path.c_str(), flags | O_NOFOLLOW, __real_open);
    int dir = open(path.size() > 0 && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    size_t at = 0;
    for (;;) {
        while (at < path.size() && path[at] == '/') at++;
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) break;
        std::string part = path.substr(at, slash - at);
        at = slash + 1;
        int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            struct stat st;
            int error = errno;
            if (fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
            close(dir);
            errno = error;
            return -1;
        }
        close(dir);
        dir = next;
    }
    std::string last = path.substr(at);
    int fd = last.empty() ? (errno = EISDIR, -1) : openat(dir, last.c_str(), flags | O_NOFOLLOW);
    int error = errno;
    close(dir);
    errno = error;
    return fd;
}

// Puts the old blocks back after a failed replacement; true when they are on the medium again.
bool PutBack(int fd, const UInt8* old) { return WriteFlushCompare(fd, old); }

MapWriteResult WriteLocked(int fd, const MapWrite& w, const Medium& medium) {
    std::unique_ptr<UInt8[]> old(new UInt8[kMapBytes]);  // filled by the read, not cleared first
    if (!ReadFromMedium(fd, medium.blockDevice, old.get()))
        return Refuse(kIOReturnIOError,
                      w.path + ": blocks 0-63 cannot be read (fewer than 64 blocks, or a read failed)");
    if (w.check) {
        std::string why;
        IOReturn status = w.check(medium, old.get(), &why);
        if (status != kIOReturnSuccess) return Refuse(status, why);
    }

    BackupRecord record;
    record.bsdName = w.bsdName;
    record.devicePath = w.path;
    record.productName = w.productName;
    record.sizeBytes = medium.sizeBytes;
    record.time = UtcTime(time(nullptr), true);
    Sha256HexPair(old.get(), w.image, kMapBytes, &record.oldSha256, &record.newSha256);
    MapWriteResult result;
    std::string why;
    if (!StoreBackup(record, old.get(), &result.backupPath, &why)) {
        result.status = kIOReturnNoResources;
        result.why = "no backup of the map of " + w.path + " could be made, so nothing was written: " + why;
        fprintf(stderr, "%s: ReplacePartitionMap: %s\n", capx::cf::ProgramName(), result.why.c_str());
        return result;
    }

    if (WriteFlushCompare(fd, w.image)) {
        // The new map is on the medium and the lock still held: the place to tell the kernel
        // of a block device's new partitions (an image has none for it to know).
        if (medium.blockDevice) result.kernelNote = UpdateKernelPartitionTable(fd);
        return result;
    }
    int writeError = errno;
    if (PutBack(fd, old.get())) {
        result.status = kIOReturnIOError;
        result.why = w.path + ": the new map could not be written (" + strerror(writeError) +
                     "); the old one is in place";
        return result;
    }
    int putBackError = errno;
    result.status = kIOReturnDeviceError;
    // The record says what is on the medium now, so that restore accepts it without --force,
    // and still refuses it once something else has changed it.
    std::vector<UInt8> now(kMapBytes);
    std::string ignored;
    bool recorded = ReadAll(fd, now.data(), kMapBytes);
    if (recorded) {
        record.newSha256 = Sha256Hex(now.data(), kMapBytes);
        recorded = UpdateBackupRecord(result.backupPath, record, &ignored);
    }
    result.why = w.path + ": the new map could not be written (" + strerror(writeError) +
                 ") and the old blocks 0-63 could not be put back (" + strerror(putBackError) +
                 "): the partition map may be damaged; capx-machine restore " + (recorded ? "" : "--force ") +
                 result.backupPath + " puts the old map back";
    fprintf(stderr, "%s: ReplacePartitionMap: %s\n", capx::cf::ProgramName(), result.why.c_str());
    return result;
}

}  // namespace

MapWriteResult WriteMap(const MapWrite& w) {
    if (w.image == nullptr) return Refuse(kIOReturnBadArgument, "no map to write");
    // Not waiting for a FIFO's other end or a drive's medium; known to be a medium, it blocks.
    int fd = OpenWithoutLinks(w.path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat st;
        if (error == ENXIO && lstat(w.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
            return Refuse(kIOReturnNotPermitted,
                          w.path + " is " + machine::NodeKind(st.st_mode) + ", not a disk or disk image");
        IOReturn status = OpenStatus(error);
        std::string why = w.path + (error == ELOOP ? ": reached through a symbolic link, so it is not written"
                                                   : std::string(": ") + strerror(error));
        return Refuse(status, why);
    }
    MapWriteResult result;
    struct stat st;
    Medium medium;
    medium.path = w.path;
    medium.fd = fd;
    if (fstat(fd, &st) != 0) {
        result = Refuse(kIOReturnIOError, w.path + ": " + strerror(errno));
    } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        result = Refuse(kIOReturnNotPermitted,
                        w.path + " is " + machine::NodeKind(st.st_mode) + ", not a disk or disk image");
    } else if (w.checkNode && (st.st_dev != w.device || st.st_ino != w.inode)) {
        result = Refuse(kIOReturnNotPermitted,
                        w.path + " is no longer the node that was opened when the drive was selected");
    } else {
        int flags = fcntl(fd, F_GETFL);
        int readOnly = 0;
        UInt64 size = 0;
        medium.blockDevice = S_ISBLK(st.st_mode);
        if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            result = Refuse(kIOReturnIOError, w.path + ": " + strerror(errno));
        } else if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
            result = Refuse(kIOReturnNotWritable, w.path + " is write-protected (no write permission)");
        } else if (S_ISBLK(st.st_mode) && ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly != 0) {
            result = Refuse(kIOReturnNotWritable, w.path + " is write-protected (read-only block device)");
        } else if (S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &size) != 0) {
            result = Refuse(kIOReturnIOError, w.path + ": its size cannot be had: " + strerror(errno));
        } else if (BlockSizesRefused(fd, S_ISBLK(st.st_mode), w.image, w.path, &result.why)) {
            result.status = kIOReturnUnsupported;
        } else {
            std::vector<LockNode> nodes = NodesOfMedium(fd, st);
            std::string why;
            IOReturn locked = LockNodes(&nodes, w.path, &why);
            if (locked != kIOReturnSuccess) {
                result = Refuse(locked, why);
            } else {
                medium.sizeBytes = S_ISBLK(st.st_mode) ? static_cast<SInt64>(size) : static_cast<SInt64>(st.st_size);
                result = WriteLocked(fd, w, medium);
                result.regularFile = S_ISREG(st.st_mode);
            }
            ReleaseNodes(&nodes);
        }
    }
    close(fd);
    return result;
}

void SetIOFunctions(const IOFunctions& functions) {
    gIO.pread = functions.pread != nullptr ? functions.pread : kSystemIO.pread;
    gIO.pwrite = functions.pwrite != nullptr ? functions.pwrite : kSystemIO.pwrite;
    gIO.fsync = functions.fsync != nullptr ? functions.fsync : kSystemIO.fsync;
}

void ResetIOFunctions() { gIO = kSystemIO; }

bool SizedLoopDevicesIn(const char* table, std::vector<std::pair<std::string, dev_t>>* found) {
    found->clear();
    return ForEachSizedLoopDevice(table, [&](const std::string& name, dev_t rdev) { found->push_back({name, rdev}); });
}

void SetBlockDeviceTableForTesting(const char* table) { gBlockDeviceTable = table != nullptr ? table : "/proc/partitions"; }

std::vector<std::pair<dev_t, ino_t>> NodesLockedForWriting(const std::string& path) {
    std::vector<std::pair<dev_t, ino_t>> locked;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return locked;
    if (fstat(fd, &st) == 0) {
        std::vector<LockNode> nodes = NodesOfMedium(fd, st);
        for (const LockNode& n : nodes) locked.push_back({n.device, n.inode});
        ReleaseNodes(&nodes);
    }
    close(fd);
    return locked;
}

}  // namespace capx::blockdriver
