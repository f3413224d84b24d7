// devfs: the device nodes of the simulated machine. Our objects are linked with
// --wrap=open/--wrap=open64, so every open() they make arrives here first. /dev/<name> and
// /dev/r<name> open the file or block device that the machine's Devices give for <name>; any
// other /dev/ path that is not one of the host's pseudo-devices does not exist; every path
// outside /dev/ goes to the C library untouched.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>

#include "machine/Devfs.h"
#include "machine/Machine.h"

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __real_open64(const char* path, int flags, ...);

namespace capx::machine {
namespace {

// Nodes of the host that hold no disk, which the platform itself may open.
bool IsHostPseudoNode(const char* name) {
    static const char* const kNodes[] = {"null", "zero", "full", "random", "urandom", "tty", "stdin", "stdout", "stderr"};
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

}  // namespace

DevfsRoute RouteDevicePath(const char* path, const Device** device) {
    *device = nullptr;
    if (path == nullptr || strncmp(path, "/dev/", 5) != 0) return DevfsRoute::kPassThrough;
    const char* name = path + 5;
    // A BSD name holds no '/', so a path below a folder of /dev is no device of the machine,
    // and is told without the machine: the demo machine, made on first use, may itself lie
    // below /dev (a state folder in /dev/shm) and is written through here.
    if (strchr(name, '/') != nullptr) return IsHostPseudoNode(name) ? DevfsRoute::kPassThrough : DevfsRoute::kNoSuchNode;
    const Device* d = FindDevice(name);
    if (d == nullptr && name[0] == 'r') d = FindDevice(name + 1);
    if (d != nullptr) {
        *device = d;
        return DevfsRoute::kDevice;
    }
    return IsHostPseudoNode(name) ? DevfsRoute::kPassThrough : DevfsRoute::kNoSuchNode;
}

// Opens a device of the machine as a device node opens: never created, never truncated;
// a write-protected medium opens for reading only.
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
    return large ? __real_open64(device.path.c_str(), flags) : __real_open(device.path.c_str(), flags);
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
