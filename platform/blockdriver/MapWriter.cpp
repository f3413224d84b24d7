// The writer of blocks 0-63 shared by the driver and capx-machine restore (MapWriter.h).
#include "platform/blockdriver/MapWriter.h"
#include "platform/blockdriver/KernelPartitions.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "machine/Devfs.h"
#include "machine/Machine.h"
#include "machine/UDisks.h"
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

// Writes bytes, flushes them and reads them back equal; false (errno set) otherwise.
bool WriteFlushCompare(int fd, const UInt8* bytes) {
    if (!WriteAll(fd, bytes, kMapBytes) || gIO.fsync(fd) != 0) return false;
    // Drop the cached pages, so that the read comes from the medium where it can.
    posix_fadvise(fd, 0, kMapBytes, POSIX_FADV_DONTNEED);
    std::vector<UInt8> back(kMapBytes);
    if (!ReadAll(fd, back.data(), kMapBytes)) return false;
    if (memcmp(back.data(), bytes, kMapBytes) != 0) {
        errno = EIO;
        return false;
    }
    return true;
}

MapWriteResult Refuse(IOReturn status, const std::string& why) {
    MapWriteResult r;
    r.status = status;
    r.why = why;
    return r;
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
    if (machine::KernelEffectiveUser() != 0) return machine::udisks::OpenForUser(path.c_str(), flags | O_NOFOLLOW, __real_open);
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
    std::vector<UInt8> old(kMapBytes);
    if (!ReadAll(fd, old.data(), kMapBytes))
        return Refuse(kIOReturnIOError, w.path + ": blocks 0-63 cannot be read (fewer than 64 blocks, or a read failed)");
    if (w.check) {
        std::string why;
        IOReturn status = w.check(medium, old.data(), &why);
        if (status != kIOReturnSuccess) return Refuse(status, why);
    }

    BackupRecord record;
    record.bsdName = w.bsdName;
    record.devicePath = w.path;
    record.productName = w.productName;
    record.sizeBytes = medium.sizeBytes;
    record.time = UtcTime(time(nullptr), true);
    record.oldSha256 = Sha256Hex(old.data(), kMapBytes);
    record.newSha256 = Sha256Hex(w.image, kMapBytes);
    MapWriteResult result;
    std::string why;
    if (!StoreBackup(record, old.data(), &result.backupPath, &why)) {
        result.status = kIOReturnNoResources;
        result.why = "no backup of the map of " + w.path + " could be made, so nothing was written: " + why;
        fprintf(stderr, "ReplacePartitionMap: %s\n", result.why.c_str());
        return result;
    }

    if (WriteFlushCompare(fd, w.image)) {
        // The new map is on the medium and the lock still held: the place to tell the kernel
        // of a block device's new partitions.
        result.kernelNote = UpdateKernelPartitionTable(fd);
        return result;
    }
    int writeError = errno;
    if (PutBack(fd, old.data())) {
        result.status = kIOReturnIOError;
        result.why = w.path + ": the new map could not be written (" + strerror(writeError) + "); the old one is in place";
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
    fprintf(stderr, "ReplacePartitionMap: %s\n", result.why.c_str());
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
            return Refuse(kIOReturnNotPermitted, w.path + " is " + machine::NodeKind(st.st_mode) + ", not a disk or disk image");
        IOReturn status = OpenStatus(error);
        std::string why = w.path + (error == ELOOP ? ": reached through a symbolic link, so it is not written"
                                                   : std::string(": ") + strerror(error));
        return Refuse(status, why);
    }
    MapWriteResult result;
    struct stat st;
    Medium medium;
    medium.path = w.path;
    if (fstat(fd, &st) != 0) {
        result = Refuse(kIOReturnIOError, w.path + ": " + strerror(errno));
    } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        result = Refuse(kIOReturnNotPermitted, w.path + " is " + machine::NodeKind(st.st_mode) + ", not a disk or disk image");
    } else if (w.checkNode && (st.st_dev != w.device || st.st_ino != w.inode)) {
        result = Refuse(kIOReturnNotPermitted, w.path + " is no longer the node that was opened when the drive was selected");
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
        } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            result = errno == EWOULDBLOCK
                         ? Refuse(kIOReturnExclusiveAccess, w.path + " is being written by another program right now")
                         : Refuse(kIOReturnIOError, w.path + ": cannot be locked: " + strerror(errno));
        } else {
            medium.sizeBytes = S_ISBLK(st.st_mode) ? static_cast<SInt64>(size) : static_cast<SInt64>(st.st_size);
            result = WriteLocked(fd, w, medium);
        }
    }
    close(fd);  // the lock goes with it
    return result;
}

void SetIOFunctions(const IOFunctions& functions) {
    gIO.pread = functions.pread != nullptr ? functions.pread : kSystemIO.pread;
    gIO.pwrite = functions.pwrite != nullptr ? functions.pwrite : kSystemIO.pwrite;
    gIO.fsync = functions.fsync != nullptr ? functions.fsync : kSystemIO.fsync;
}

void ResetIOFunctions() { gIO = kSystemIO; }

}  // namespace capx::blockdriver
