// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a description's file: a regular file (the privileged copy: one that root owns),
// at most 1 GiB, into the property list it holds. A large one is read through a window that
// moves on as it is parsed, so that its text and the objects made of it are not in memory at
// once; what the objects may take is bounded per byte of the document.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/CoreFoundation/CFXMLPropertyList.h"
#include "platform/machine/DescriptionParts.h"

namespace capx::machine::description {
namespace {

const size_t kMaxFileBytes = size_t{1} << 30;
const char kTooLarge[] = "is larger than 1 GiB";

// The bytes of the open file (its fstat st, or null when that failed), at most kMaxFileBytes,
// into text (the data that is then parsed, so that the file is in memory once); false with
// *error. The data is sized to the file at the start and grows only if the file does while it
// is read.
bool ReadAll(int fd, const struct stat* st, CFMutableDataRef text, std::string* error) {
    size_t length = 65536;
    if (st != nullptr && st->st_size > static_cast<off_t>(kMaxFileBytes)) {
        *error = kTooLarge;  // told by its size, before a byte of it is read
        return false;
    }
    const size_t size = st != nullptr && st->st_size > 0 ? static_cast<size_t>(st->st_size) : 0;
    if (size > 0) length = size + 1;
    size_t have = 0;
    CFDataSetLength(text, static_cast<CFIndex>(length));
    for (;;) {
        if (have == length) {
            length += 65536;
            CFDataSetLength(text, static_cast<CFIndex>(length));
        }
        ssize_t n = read(fd, CFDataGetMutableBytePtr(text) + have, length - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("cannot be read: ") + strerror(errno);
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
        if (have > kMaxFileBytes) {
            *error = kTooLarge;
            return false;
        }
        // A read that ends short at the size the fstat gave is the end of the file: no further
        // read is needed to be told so.
        if (have == size && have < length) break;
    }
    CFDataSetLength(text, static_cast<CFIndex>(have));
    return true;
}

// A large description is read through a window that moves on as it is parsed, so that its
// text and the objects made of it are not in memory at once. Null when the file is small, or
// not read this way (binary, a NUL or a character reference, a value longer than the window, a
// fault, or a file that changes size while it is read): it is then read whole, which answers
// for it (from the offset the file had, which is put back).
const off_t kStreamFrom = 1 << 20;

CFTypeRef ReadLargeXML(int fd, const struct stat& st) {
    if (st.st_size < kStreamFrom || st.st_size > static_cast<off_t>(kMaxFileBytes)) return nullptr;
    // The large arrays that loading makes and frees (the reader's, the Devices table's sort)
    // are mapped and unmapped each: the allocator would otherwise raise its threshold for
    // mapping to the largest freed, and keep later ones on its heap after they are freed.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    off_t was = lseek(fd, 0, SEEK_CUR);
    if (was < 0 || lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    CFTypeRef plist = cf::ReadXMLPropertyListStream(fd, static_cast<size_t>(st.st_size));
    if (plist == nullptr && lseek(fd, was, SEEK_SET) != was) return nullptr;
    return plist;
}

}  // namespace

CFTypeRef ReadPropertyList(std::string* file, std::string* error, int sniffed, const struct stat* sniffedStat) {
    int fd = -1;
    const bool privileged = IsPrivilegedCopy();
    struct stat st;
    bool known = false;  // st holds the open file's fstat
    if (sniffed >= 0 && privileged) {
        close(sniffed);  // the privileged copy opens the file its own way, below
        sniffed = -1;
    }
    if (sniffed >= 0) {
        fd = sniffed;
        if (sniffedStat != nullptr) {
            st = *sniffedStat;
            known = true;
        }
    } else if (privileged) {
        std::string canonical, why;
        fd = OpenRootOwned(*file, &canonical, &why);
        if (fd < 0) {
            *error = "the privileged copy runs only on a description that root owns, and this one is not: " + why;
            return nullptr;
        }
        *file = canonical;
    } else {
        // Not waiting on a FIFO: only a regular file is read.
        fd = open(file->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            *error = "is not a regular file";
            return nullptr;
        }
        if (fd < 0) {
            *error = std::string("cannot be read: ") + strerror(errno);
            return nullptr;
        }
        known = true;
    }
    if (!known) known = fstat(fd, &st) == 0;
    if (CFTypeRef plist = known ? ReadLargeXML(fd, st) : nullptr) {
        close(fd);
        return plist;
    }
    CFHolder data(CFDataCreateMutable(kCFAllocatorDefault, 0));
    bool read = ReadAll(fd, known ? &st : nullptr, static_cast<CFMutableDataRef>(const_cast<void*>(data.ref)), error);
    close(fd);
    if (!read) return nullptr;
    CFStringRef why = nullptr;
    CFTypeRef plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, static_cast<CFDataRef>(data.ref),
                                                      kCFPropertyListImmutable, &why);
    if (plist == nullptr) {
        *error = "is not a property list";
        if (why != nullptr) {
            *error += ": " + Text(why);
            CFRelease(why);
        }
    }
    return plist;
}

}  // namespace capx::machine::description
