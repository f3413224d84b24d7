// SPDX-License-Identifier: GPL-2.0-or-later
// devfs: the device nodes of the simulated machine. Our objects are linked with
// --wrap=open/--wrap=open64, so every open() they make arrives here first. /dev/<name> and
// /dev/r<name> open the file or block device that the machine's Devices give for <name>; any
// other /dev/ path that is not one of the host's pseudo-devices does not exist; every path
// outside /dev/ goes to the C library untouched.
//
// They are linked with --wrap=pread/--wrap=pread64 too: a read of blocks 0-63 through a
// descriptor that devfs opened read-only is remembered (per device path), so that the driver
// writes a new map only over the one the system read when it made it.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "machine/Devfs.h"
#include "machine/Machine.h"
#include "machine/UDisks.h"
#include "platform/CoreFoundation/CFInternal.h"

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __real_open64(const char* path, int flags, ...);
extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
extern "C" ssize_t __real_pread64(int fd, void* buffer, size_t count, off64_t offset);

namespace capx::machine {
namespace {

const size_t kMapBytes = 32768;  // blocks 0-63

// Nodes of the host that hold no disk, which the platform itself may open.
bool IsHostPseudoNode(const char* name) {
    static const char* const kNodes[] = {"null", "zero",  "full",   "random", "urandom",
                                         "tty",  "stdin", "stdout", "stderr"};
    for (const char* n : kNodes)
        if (strcmp(name, n) == 0) return true;
    // "fd/../sda" would leave the folder for a disk.
    if (strstr(name, "..") != nullptr) return false;
    static const char* const kFolders[] = {"fd/", "pts/", "shm/"};
    for (const char* f : kFolders)
        if (strncmp(name, f, strlen(f)) == 0) return true;
    return false;
}

bool NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// The read-only descriptors devfs handed out, and what was read through them.
struct Opened {
    std::string path;
    dev_t device;
    ino_t inode;
};
struct Reads {
    std::mutex lock;
    std::map<int, Opened> descriptors;
    std::map<std::string, MapRead> byPath;
};

Reads& TheReads() {
    static Reads* reads = new Reads;  // used by preads until the very end of the process
    return *reads;
}

void Remember(int fd, const std::string& path, const struct stat& st) {
    Reads& r = TheReads();
    std::lock_guard<std::mutex> hold(r.lock);
    r.descriptors[fd] = Opened{path, st.st_dev, st.st_ino};
    MapRead& m = r.byPath[path];
    m.opened = true;
    if (!m.read) {
        m.device = st.st_dev;
        m.inode = st.st_ino;
    }
}

// After a read of count bytes at offset through fd: blocks 0-63 read whole through one of
// our read-only descriptors are kept. The descriptor is checked to be the node it was
// opened on, as its number may have been closed and given to another file since.
void NoteRead(int fd, const void* buffer, ssize_t got, off64_t offset) {
    if (offset != 0 || got < static_cast<ssize_t>(kMapBytes)) return;
    Reads& r = TheReads();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.descriptors.find(fd);
    if (it == r.descriptors.end()) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != it->second.device || st.st_ino != it->second.inode) {
        r.descriptors.erase(it);
        return;
    }
    MapRead& m = r.byPath[it->second.path];
    m.read = true;
    m.device = st.st_dev;
    m.inode = st.st_ino;
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    // The same bytes read again (the system reads the map more than once) are not copied
    // again; bytes that differ go into a new buffer when a caller still holds the old one.
    if (m.bytes != nullptr && m.bytes->size() == kMapBytes && memcmp(m.bytes->data(), bytes, kMapBytes) == 0) return;
    m.bytes = std::make_shared<const std::vector<unsigned char>>(bytes, bytes + kMapBytes);
}

}  // namespace

const char* NodeKind(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFBLK: return "a block device";
        case S_IFCHR: return "a character device";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        case S_IFDIR: return "a folder";
        case S_IFLNK: return "a symbolic link";
        default: return "a node of unknown type";
    }
}

DevfsRoute RouteDevicePath(const char* path, const Device** device) {
    *device = nullptr;
    if (path == nullptr || strncmp(path, "/dev/", 5) != 0) return DevfsRoute::kPassThrough;
    const char* name = path + 5;
    // A BSD name holds no '/', so a path below a folder of /dev is no device of the machine,
    // and is told without the machine: the demo machine, made on first use, may itself lie
    // below /dev (a state folder in /dev/shm) and is written through here.
    if (strchr(name, '/') != nullptr)
        return IsHostPseudoNode(name) ? DevfsRoute::kPassThrough : DevfsRoute::kNoSuchNode;
    const Device* d = FindDevice(name);
    if (d == nullptr && name[0] == 'r') d = FindDevice(name + 1);
    if (d != nullptr) {
        *device = d;
        return DevfsRoute::kDevice;
    }
    return IsHostPseudoNode(name) ? DevfsRoute::kPassThrough : DevfsRoute::kNoSuchNode;
}

// Opens a device of the machine as a device node opens: never created, never truncated;
// a write-protected medium opens for reading only; only a medium is opened at all.
int OpenDevice(const Device& device, int flags, bool large) {
    if (device.readOnly && ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0)) {
        errno = EROFS;
        return -1;
    }
    flags &= ~(O_CREAT | O_TRUNC);
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EISDIR;
        return -1;
    }
    // Without O_NONBLOCK a FIFO would wait here for a writer, for ever.
    const char* path = device.path.c_str();
    // A block device the user may not open is opened through udisks2.
    int fd = udisks::OpenForUser(path, flags | O_NONBLOCK, large ? __real_open64 : __real_open);
    struct stat st = {};
    if (fd < 0) {
        int error = errno;
        if (error == ENXIO && stat(path, &st) == 0 && S_ISSOCK(st.st_mode))
            fprintf(stderr, "%s: %s is %s, not a disk or disk image; it is not opened\n", capx::cf::ProgramName(), path,
                    NodeKind(st.st_mode));
        errno = error;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        fprintf(stderr, "%s: %s is %s, not a disk or disk image; it is not opened\n", capx::cf::ProgramName(), path,
                NodeKind(st.st_mode));
        close(fd);
        errno = error;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) {
        int now = fcntl(fd, F_GETFL);
        if (now == -1 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
    }
    if ((flags & O_ACCMODE) == O_RDONLY) Remember(fd, device.path, st);
    return fd;
}

MapRead LastMapRead(const std::string& devicePath) {
    Reads& r = TheReads();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.byPath.find(devicePath);
    return it == r.byPath.end() ? MapRead() : it->second;
}

}  // namespace capx::machine

namespace {

int Open(const char* path, int flags, int mode, bool large) {
    using namespace capx::machine;
    const Device* device = nullptr;
    switch (RouteDevicePath(path, &device)) {
        case DevfsRoute::kDevice: return OpenDevice(*device, flags, large);
        case DevfsRoute::kNoSuchNode: errno = ENOENT; return -1;
        case DevfsRoute::kPassThrough: break;
    }
    if (NeedsMode(flags)) return large ? __real_open64(path, flags, mode) : __real_open(path, flags, mode);
    return large ? __real_open64(path, flags) : __real_open(path, flags);
}

}  // namespace

extern "C" int __wrap_open(const char* path, int flags, ...) {
    int mode = 0;
    if (capx::machine::NeedsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    return Open(path, flags, mode, false);
}

extern "C" int __wrap_open64(const char* path, int flags, ...) {
    int mode = 0;
    if (capx::machine::NeedsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    return Open(path, flags, mode, true);
}

// What a read brought is noted for the descriptor; the caller sees the read's own errno.
static ssize_t Noted(int fd, const void* buffer, ssize_t got, off64_t offset) {
    if (got > 0) {
        int error = errno;
        capx::machine::NoteRead(fd, buffer, got, offset);
        errno = error;
    }
    return got;
}

extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
    return Noted(fd, buffer, __real_pread(fd, buffer, count, offset), offset);
}

extern "C" ssize_t __wrap_pread64(int fd, void* buffer, size_t count, off64_t offset) {
    return Noted(fd, buffer, __real_pread64(fd, buffer, count, offset), offset);
}
