// SPDX-License-Identifier: GPL-2.0-or-later
// The scratch folder, the environment and the invariant check of the fuzz targets.
#include "fuzz/FuzzSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capx::fuzz {
namespace {

// The nftw callback: remove() unlinks a file and takes away an empty folder alike. Its -1 on
// failure is non-zero, which ends the walk there and leaves the rest of the tree.
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveScratch() { RemoveTree(Scratch()); }

}  // namespace

// Takes a printf-style message and never returns. If nothing has called Scratch() yet, the call
// below makes the folder just to delete it again.
void Fail(const char* format, ...) {
    fprintf(stderr, "INVARIANT: ");
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fprintf(stderr, "\n");
    fflush(stderr);
    // abort() runs no atexit handler: the scratch folder goes first.
    RemoveTree(Scratch());
    abort();
}

// The first call makes the folder and points the process environment at it; later calls return the
// same path. Code that reads HOME, XDG_STATE_HOME or the CAPX_ variables must therefore run after
// a first call.
const std::string& Scratch() {
    static const std::string dir = [] {
        struct stat st;
        // Prefers /dev/shm, held in memory, when it is a writable folder. TMPDIR counts only as an
        // absolute path: with TMPDIR=work the base is /tmp.
        const char* base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                               ? "/dev/shm"
                               : (getenv("TMPDIR") != nullptr && getenv("TMPDIR")[0] == '/' ? getenv("TMPDIR")
                                                                                            : "/tmp");
        std::string pattern = std::string(base) + "/capx-fuzz-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so from here on pattern holds the real folder
        // name.
        if (mkdtemp(pattern.data()) == nullptr) {
            fprintf(stderr, "cannot make a scratch folder under %s: %s\n", base, strerror(errno));
            abort();
        }
        std::string home = pattern + "/home";
        mkdir(home.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
        setenv("CAPX_UI", "headless", 1);
        // A machine without drives until a target loads its own: a path under /dev/ reaches
        // devfs, which would otherwise write the demo machine on first use.
        std::string machine = pattern + "/empty-machine.plist";
        FILE* f = fopen(machine.c_str(), "wb");
        if (f == nullptr ||
            fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n", f) < 0 ||
            fclose(f) != 0)
            abort();
        setenv("CAPX_MACHINE", machine.c_str(), 1);
        return pattern;
    }();
    // Registered after dir is constructed: exit runs handlers and static destructors in reverse
    // order, so RemoveScratch still finds the string alive.
    static const bool registered = atexit(RemoveScratch) == 0;
    (void)registered;
    return dir;
}

void WriteFileBytes(const std::string& path, const void* bytes, size_t count) {
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f != nullptr && (count == 0 || fwrite(bytes, 1, count, f) == count);
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, since buffered bytes may fail only when flushed.
    if (f != nullptr) ok = fclose(f) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "%s: cannot be written: %s\n", path.c_str(), strerror(errno));
        abort();
    }
}

// The arguments enter the XML unescaped, so they must hold no & or <. bsdName appears twice, on
// the media entry and as the Devices key that leads to imagePath, and the two must match. Size is
// fixed at 274877906944 bytes, 536870912 blocks of 512, whatever the image file holds.
std::string OneDriveMachine(const char* driverClass, const char* bsdName, const char* imagePath) {
    std::string cls = driverClass, bsd = bsdName;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>Registry</key><dict>"
           "<key>IORegistryEntryName</key><string>Root</string>"
           "<key>IOObjectClass</key><string>IORegistryEntry</string>"
           "<key>IORegistryEntryChildren</key><array><dict>"
           "<key>IORegistryEntryName</key><string>ata-4@1F000</string>"
           "<key>IOObjectClass</key><string>AppleKeyLargoATA</string>"
           "<key>IORegistryEntryChildren</key><array><dict>"
           "<key>IORegistryEntryName</key><string>" +
           cls +
           "</string>"
           "<key>IOObjectClass</key><string>" +
           cls +
           "</string>"
           "<key>Device Characteristics</key><dict><key>Product Name</key><string>Fuzz Drive</string></dict>"
           "<key>Protocol Characteristics</key><dict><key>Physical Interconnect</key><string>ATA</string></dict>"
           "<key>IORegistryEntryChildren</key><array><dict>"
           "<key>IORegistryEntryName</key><string>Fuzz Drive Media</string>"
           "<key>IOObjectClass</key><string>IOMedia</string>"
           "<key>BSD Name</key><string>" +
           bsd +
           "</string>"
           "<key>Size</key><integer>274877906944</integer>"
           "<key>Whole</key><true/>"
           "<key>Preferred Block Size</key><integer>512</integer>"
           "</dict></array></dict></array></dict></array></dict>\n"
           "<key>Devices</key><dict><key>" +
           bsd + "</key><string>" + imagePath +
           "</string></dict>\n"
           "</dict></plist>\n";
}

// FTW_DEPTH visits a folder after its contents, as remove() refuses one that is not empty.
// FTW_PHYS keeps the walk from following symbolic links, so a link goes and its target stays.
void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace capx::fuzz
