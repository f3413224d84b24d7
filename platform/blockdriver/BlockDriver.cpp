// SPDX-License-Identifier: GPL-2.0-or-later
// The block-storage driver: serves the registry entries of its four classes and writes the
// partition map image it is handed to blocks 0-63 of its drive, through the writer that
// keeps a backup first and puts the old blocks back whenever the new ones cannot be written,
// flushed and read back equal (MapWriter.h).
//
// The image is written only over the blocks the system read when it made it: devfs tells
// what was last read of blocks 0-63 through the node the system opened for reading, and the
// driver writes that same node (device and inode), only while the medium still holds those
// bytes.
#include "blockdriver/BlockDriver.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "machine/Devfs.h"
#include "machine/Machine.h"
#include "platform/CoreFoundation/CFLocalizedText.h"
#include "platform/blockdriver/DriverProperties.h"
#include "platform/blockdriver/FreedData.h"
#include "platform/blockdriver/MapChecks.h"
#include "platform/blockdriver/MapWriter.h"

namespace capx::blockdriver {

const char* const kDriverClassNames[4] = {
    "com_VexmorUSA_ATA6BlockStorageDriver",
    "com_VexmorSoftwareCorp_driver_VexmorATA6",
    "com_VexmorSoftwareCorp_driver_VexmorATA6b",
    "com_VexmorSoftwareCorp_driver_VexmorATA6c",
};

const char kBackupProperty[] = "PartitionMapBackup";
const char kNoteProperty[] = "PartitionMapNote";
const char kFoundProperty[] = "PartitionMapFound";

namespace {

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
enum class FirstMedium { kNone, kWholeDisk, kNotWholeDisk };

FirstMedium FindFirstMedium(io_registry_entry_t entry, int depth, std::string* name) {
    if (depth > kMaxDepth) return FirstMedium::kNone;
    CFTypeRef bsd = IORegistryEntryCreateCFProperty(entry, CFSTR("BSD Name"), kCFAllocatorDefault, 0);
    if (bsd != nullptr) {
        bool named = StringValue(bsd, name);
        CFRelease(bsd);
        CFTypeRef whole = IORegistryEntryCreateCFProperty(entry, CFSTR("Whole"), kCFAllocatorDefault, 0);
        bool isWhole = whole != nullptr && CFGetTypeID(whole) == CFBooleanGetTypeID() &&
                       CFBooleanGetValue(static_cast<CFBooleanRef>(whole));
        if (whole != nullptr) CFRelease(whole);
        return named && isWhole ? FirstMedium::kWholeDisk : FirstMedium::kNotWholeDisk;
    }
    io_iterator_t children = IO_OBJECT_NULL;
    if (IORegistryEntryGetChildIterator(entry, kIOServicePlane, &children) != KERN_SUCCESS) return FirstMedium::kNone;
    FirstMedium found = FirstMedium::kNone;
    io_registry_entry_t child;
    while (found == FirstMedium::kNone && (child = IOIteratorNext(children)) != IO_OBJECT_NULL) {
        found = FindFirstMedium(child, depth + 1, name);
        IOObjectRelease(child);
    }
    IOObjectRelease(children);
    return found;
}

// The drive's "Product Name" from the entry's "Device Characteristics", for the backup.
std::string ProductName(io_registry_entry_t entry) {
    std::string name;
    CFTypeRef chars = IORegistryEntryCreateCFProperty(entry, CFSTR("Device Characteristics"), kCFAllocatorDefault, 0);
    if (chars != nullptr && CFGetTypeID(chars) == CFDictionaryGetTypeID())
        StringValue(CFDictionaryGetValue(static_cast<CFDictionaryRef>(chars), CFSTR("Product Name")), &name);
    if (chars != nullptr) CFRelease(chars);
    return name;
}

// Refuses (kIOReturnBusy) a map that leaves a partition of the current one without its entry
// while libblkid finds data on its blocks; the drive's "PartitionMapFound" says what for the
// user. A partition whose blocks cannot be probed counts as holding data.
IOReturn CheckFreedPartitions(const Medium& medium, const UInt8* current, const UInt8* image,
                              const std::string& bsdName, std::string* why) {
    for (const LeftPartition& p : PartitionsLeftByMap(current, image)) {
        Signature found;
        ProbeResult probed = ProbeBlocks(medium.fd, medium.sizeBytes, p.start, p.blocks, &found);
        if (probed == ProbeResult::kNothing) continue;
        std::string what = probed == ProbeResult::kFound ? DescribeSignature(found)
                                                         : capx::cf::LocalizedUtf8("data that could not be read");
        SetDriverProperty(bsdName, kFoundProperty, what);
        *why = medium.path + ": map entry " + std::to_string(p.entry) + " (blocks " + std::to_string(p.start) + " to " +
               std::to_string(p.start + p.blocks - 1) + ") holds " +
               (probed == ProbeResult::kFound ? found.type + (found.label.empty() ? "" : " \"" + found.label + "\"")
                                              : std::string("blocks that cannot be probed")) +
               ", so it is not freed";
        return kIOReturnBusy;
    }
    return kIOReturnSuccess;
}

// The kernel's node of the first partition that the image has and the replaced map had not
// (a non-free entry of its own blocks), on the whole-disk block device at path: the node in
// /dev of the partition folder of the disk's sysfs folder that has that number, when it is
// a block device of the kernel's numbers for it. Empty for a disk image, or without a node.
std::string NewPartitionNode(const std::string& path, const UInt8* replaced, const UInt8* image) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    std::vector<LeftPartition> added = PartitionsLeftByMap(image, replaced);
    if (added.empty()) return "";
    const std::string dir = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev));
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string node;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string sub = dir + "/" + e->d_name;
        char text[32] = {};
        FILE* f = fopen((sub + "/partition").c_str(), "re");
        if (f == nullptr) continue;
        size_t n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        if (n == 0 || atoi(text) != added.front().entry) continue;
        char numbers[32] = {};
        f = fopen((sub + "/dev").c_str(), "re");
        if (f == nullptr) continue;
        n = fread(numbers, 1, sizeof numbers - 1, f);
        fclose(f);
        unsigned maj = 0, min = 0;
        struct stat ps;
        std::string candidate = std::string("/dev/") + e->d_name;
        if (n > 0 && sscanf(numbers, "%u:%u", &maj, &min) == 2 && stat(candidate.c_str(), &ps) == 0 &&
            S_ISBLK(ps.st_mode) && ps.st_rdev == makedev(maj, min))
            node = candidate;
        break;
    }
    closedir(d);
    return node;
}

// template with each "%@" replaced by value.
std::string FillAll(std::string text, const std::string& value) {
    for (size_t at = 0; (at = text.find("%@", at)) != std::string::npos; at += value.size()) text.replace(at, 2, value);
    return text;
}

// For the user (localized), after a map that adds a partition: the partition's device node
// and how a volume is made on it, or that a disk image (regularFile: the node written was a
// regular file) gives it none. Empty when the map adds no partition, or the kernel made no
// node for it (its note says why).
std::string NewPartitionNote(const std::string& path, bool regularFile, const UInt8* replaced, const UInt8* image) {
    if (PartitionsLeftByMap(image, replaced).empty()) return "";
    if (regularFile)
        return capx::cf::LocalizedUtf8(
            "The new partition has no device node here, as a disk image has none; losetup -P -f --show IMAGE gives "
            "it one, on which mkfs.hfsplus -v NAME (from hfsprogs) makes an HFS Plus volume named NAME.");
    std::string node = NewPartitionNode(path, replaced, image);
    if (node.empty()) return "";
    return FillAll(capx::cf::LocalizedUtf8("The new partition is the device %@ here: mkfs.hfsplus -v NAME %@ (from "
                                           "hfsprogs) makes an HFS Plus volume named NAME on it."),
                   node);
}

// The driver's own properties, per drive, for the machine of this generation.
struct Published {
    unsigned generation = 0;
    std::map<std::string, std::map<std::string, std::string>> byDrive;
};

Published& ThePublished() {
    static Published published;
    if (published.generation != machine::Generation()) {
        published.byDrive.clear();
        published.generation = machine::Generation();
    }
    return published;
}

IOReturn ReplacePartitionMap(io_registry_entry_t entry, CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFDataGetTypeID()) return kIOReturnBadArgument;
    CFDataRef data = static_cast<CFDataRef>(value);
    if (CFDataGetLength(data) != kPartitionMapBytes) return kIOReturnBadArgument;

    std::string bsdName;
    if (FindFirstMedium(entry, 0, &bsdName) != FirstMedium::kWholeDisk) return kIOReturnNoDevice;
    ClearDriverProperties(bsdName);
    const machine::Device* device = machine::FindDevice(bsdName);
    if (device == nullptr) return kIOReturnNoDevice;
    if (device->readOnly) return kIOReturnNotWritable;

    // The node the system opened at selection, and the map it read through it. A node the
    // system never opened matches no node.
    machine::MapRead seen = machine::LastMapRead(device->path);

    const UInt8* image = CFDataGetBytePtr(data);
    MapWrite w;
    w.path = device->path;
    w.image = image;
    w.checkNode = true;
    w.device = seen.opened ? seen.device : 0;
    w.inode = seen.opened ? seen.inode : 0;
    w.bsdName = bsdName;
    w.productName = ProductName(entry);
    w.check = [&](const blockdriver::Medium& medium, const UInt8* current, std::string* why) -> IOReturn {
        if (!seen.read || seen.bytes == nullptr || seen.bytes->size() != kPartitionMapBytes ||
            memcmp(current, seen.bytes->data(), kPartitionMapBytes) != 0) {
            *why = medium.path + ": blocks 0-63 changed since the map was read";
            return kIOReturnAborted;
        }
        if (EntryPastEnd(image, medium.sizeBytes, why)) return kIOReturnNoSpace;
        return CheckFreedPartitions(medium, current, image, bsdName, why);
    };
    // The map that was replaced: the check passes only when it is the one read at selection.
    bool checked = false;
    auto check = w.check;
    w.check = [&](const blockdriver::Medium& medium, const UInt8* current, std::string* why) -> IOReturn {
        IOReturn status = check(medium, current, why);
        checked = status == kIOReturnSuccess;
        return status;
    };
    MapWriteResult result = WriteMap(w);
    std::string note;
    if (result.status == kIOReturnSuccess && checked)
        note = NewPartitionNote(device->path, result.regularFile, seen.bytes->data(), image);
    if (!result.kernelNote.empty()) note += (note.empty() ? "" : " ") + result.kernelNote;
    result.kernelNote = note;
    if (!result.backupPath.empty()) SetDriverProperty(bsdName, kBackupProperty, result.backupPath);
    if (!result.kernelNote.empty()) SetDriverProperty(bsdName, kNoteProperty, result.kernelNote);
    return result.status;
}

bool IsDriverKey(CFStringRef key, std::string* name) {
    if (key == nullptr) return false;
    for (const char* k : {kBackupProperty, kNoteProperty, kFoundProperty}) {
        CFStringRef candidate = CFStringCreateWithCString(kCFAllocatorDefault, k, kCFStringEncodingUTF8);
        bool same = CFEqual(candidate, key);
        CFRelease(candidate);
        if (same) {
            *name = k;
            return true;
        }
    }
    return false;
}

}  // namespace

void SetDriverProperty(const std::string& bsdName, const char* key, const std::string& text) {
    auto& drive = ThePublished().byDrive[bsdName];
    if (text.empty())
        drive.erase(key);
    else
        drive[key] = text;
}

void ClearDriverProperties(const std::string& bsdName) { ThePublished().byDrive.erase(bsdName); }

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

bool CopyProperty(io_registry_entry_t entry, CFStringRef key, CFTypeRef* value) {
    *value = nullptr;
    std::string name;
    if (!IsDriverKey(key, &name) || !ServesEntry(entry)) return false;
    std::string bsdName;
    if (FindFirstMedium(entry, 0, &bsdName) != FirstMedium::kWholeDisk) return true;
    const auto& byDrive = ThePublished().byDrive;
    auto drive = byDrive.find(bsdName);
    if (drive == byDrive.end()) return true;
    auto it = drive->second.find(name);
    if (it != drive->second.end())
        *value = CFStringCreateWithCString(kCFAllocatorDefault, it->second.c_str(), kCFStringEncodingUTF8);
    return true;
}

const iokit::Driver& DriverTable() {
    static const iokit::Driver table = {kDriverClassNames, sizeof kDriverClassNames / sizeof kDriverClassNames[0],
                                        SetProperty, CopyProperty};
    return table;
}

void InstallDriver() { iokit::RegisterDriver(&DriverTable()); }

}  // namespace capx::blockdriver
