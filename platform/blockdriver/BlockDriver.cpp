// The block-storage driver: serves the registry entries of its four classes and writes the
// partition map image it is handed to blocks 0-63 of its drive. The old 32768 bytes are kept
// and put back whenever the new ones cannot be written, flushed and read back equal, so a
// refused image leaves the drive as it was.
#include "blockdriver/BlockDriver.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "machine/Devfs.h"
#include "machine/Machine.h"
#include "platform/blockdriver/BlockDriverTesting.h"
#include "platform/blockdriver/KernelPartitions.h"

namespace capx::blockdriver {

const char* const kDriverClassNames[4] = {
    "com_VexmorUSA_ATA6BlockStorageDriver",
    "com_VexmorSoftwareCorp_driver_VexmorATA6",
    "com_VexmorSoftwareCorp_driver_VexmorATA6b",
    "com_VexmorSoftwareCorp_driver_VexmorATA6c",
};

namespace {

const IOFunctions kSystemIO = {::pread, ::pwrite, ::fsync};
IOFunctions gIO = kSystemIO;

// Registry nesting is bounded by the machine description; this bounds the walk regardless.
const int kMaxDepth = 256;

bool StringValue(CFTypeRef value, std::string* out) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return false;
    char buffer[256];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer, kCFStringEncodingUTF8))
        return false;
    *out = buffer;
    return true;
}

// The medium the program reads the map from is the first entry at or below the driver's,
// depth first in registry order, that has a "BSD Name". The driver writes to that same medium,
// and only when it says it is a whole disk ("Whole" true): a partition, or an entry that does
// not say what it is, is never written (kIOReturnNoDevice), so that a map read from one
// device can never land on another.
enum class Medium { kNone, kWholeDisk, kNotWholeDisk };

Medium FindFirstMedium(io_registry_entry_t entry, int depth, std::string* name) {
    if (depth > kMaxDepth) return Medium::kNone;
    CFTypeRef bsd = IORegistryEntryCreateCFProperty(entry, CFSTR("BSD Name"), kCFAllocatorDefault, 0);
    if (bsd != nullptr) {
        bool named = StringValue(bsd, name);
        CFRelease(bsd);
        CFTypeRef whole = IORegistryEntryCreateCFProperty(entry, CFSTR("Whole"), kCFAllocatorDefault, 0);
        bool isWhole = whole != nullptr && CFGetTypeID(whole) == CFBooleanGetTypeID() &&
                       CFBooleanGetValue(static_cast<CFBooleanRef>(whole));
        if (whole != nullptr) CFRelease(whole);
        return named && isWhole ? Medium::kWholeDisk : Medium::kNotWholeDisk;
    }
    io_iterator_t children = IO_OBJECT_NULL;
    if (IORegistryEntryGetChildIterator(entry, kIOServicePlane, &children) != KERN_SUCCESS) return Medium::kNone;
    Medium found = Medium::kNone;
    io_registry_entry_t child;
    while (found == Medium::kNone && (child = IOIteratorNext(children)) != IO_OBJECT_NULL) {
        found = FindFirstMedium(child, depth + 1, name);
        IOObjectRelease(child);
    }
    IOObjectRelease(children);
    return found;
}

// Reads or writes all count bytes at offset 0; false on an error or a short transfer.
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
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Puts the old blocks back after a failed replacement.
void Restore(int fd, const UInt8* old, const std::string& path) {
    if (WriteAll(fd, old, kPartitionMapBytes) && gIO.fsync(fd) == 0) return;
    fprintf(stderr, "ReplacePartitionMap: %s: the old blocks 0-63 could not be put back: %s\n", path.c_str(),
            strerror(errno));
}

IOReturn OpenError(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV: return kIOReturnNoDevice;
        case EROFS:
        case EACCES:
        case EPERM: return kIOReturnNotWritable;
        default: return kIOReturnIOError;
    }
}

IOReturn ReplacePartitionMap(io_registry_entry_t entry, CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFDataGetTypeID()) return kIOReturnBadArgument;
    CFDataRef data = static_cast<CFDataRef>(value);
    if (CFDataGetLength(data) != kPartitionMapBytes) return kIOReturnBadArgument;

    std::string bsdName;
    if (FindFirstMedium(entry, 0, &bsdName) != Medium::kWholeDisk) return kIOReturnNoDevice;
    const machine::Device* device = machine::FindDevice(bsdName);
    if (device == nullptr) return kIOReturnNoDevice;
    if (device->readOnly) return kIOReturnNotWritable;

    int fd = machine::OpenDevice(*device, O_RDWR | O_CLOEXEC, false);
    if (fd < 0) return OpenError(errno);

    const UInt8* image = CFDataGetBytePtr(data);
    std::vector<UInt8> old(kPartitionMapBytes), back(kPartitionMapBytes);
    IOReturn status = kIOReturnSuccess;
    if (!ReadAll(fd, old.data(), kPartitionMapBytes)) {
        // A drive smaller than 64 blocks, or one that cannot be read: nothing is written.
        status = kIOReturnIOError;
    } else if (!WriteAll(fd, image, kPartitionMapBytes) || gIO.fsync(fd) != 0) {
        Restore(fd, old.data(), device->path);
        status = kIOReturnIOError;
    } else {
        // Drop the cached pages, so that the read comes from the medium where it can.
        posix_fadvise(fd, 0, kPartitionMapBytes, POSIX_FADV_DONTNEED);
        if (!ReadAll(fd, back.data(), kPartitionMapBytes) || memcmp(back.data(), image, kPartitionMapBytes) != 0) {
            Restore(fd, old.data(), device->path);
            status = kIOReturnIOError;
        } else if (std::string note = UpdateKernelPartitionTable(fd); !note.empty()) {
            fprintf(stderr, "ReplacePartitionMap: %s: %s\n", device->path.c_str(), note.c_str());
        }
    }
    close(fd);
    return status;
}

}  // namespace

bool ServesEntry(io_registry_entry_t entry) {
    for (const char* cls : kDriverClassNames)
        if (IOObjectConformsTo(entry, cls)) return true;
    return false;
}

IOReturn SetProperty(io_registry_entry_t entry, CFStringRef key, CFTypeRef value) {
    if (key == nullptr || !CFEqual(key, CFSTR("ReplacePartitionMap")) || !ServesEntry(entry))
        return kIOReturnUnsupported;
    return ReplacePartitionMap(entry, value);
}

void SetIOFunctions(const IOFunctions& functions) {
    gIO.pread = functions.pread != nullptr ? functions.pread : kSystemIO.pread;
    gIO.pwrite = functions.pwrite != nullptr ? functions.pwrite : kSystemIO.pwrite;
    gIO.fsync = functions.fsync != nullptr ? functions.fsync : kSystemIO.fsync;
}

void ResetIOFunctions() { gIO = kSystemIO; }

}  // namespace capx::blockdriver
