// SPDX-License-Identifier: GPL-2.0-or-later
// Fixtures for the host machine's tests: a fake /sys/block with its device folders, /dev with
// device nodes as small files and a mountinfo in a temporary folder; loading it as
// CAPX_MACHINE=host; reading the registry as the system does.
#ifndef CAPX_TESTS_SUPPORT_HOSTMACHINEFIXTURE_H
#define CAPX_TESTS_SUPPORT_HOSTMACHINEFIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include "machine/HostMachine.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

namespace capx::hosttest {

namespace machine = capx::machine;
using capx::test::ApmEntry;
using capx::test::ApmMap;

// Builds a scratch folder tree that mimics the kernel's block-device files, makes the process load
// it as its machine, and reads the resulting registry back as plain text and numbers. A test fills
// the HostTree with disks, partitions, nodes and mounts, then calls LoadHost, which passes the
// tree's paths to the machine code and reloads it. The tree has to be filled first, because the
// reload happens inside that call. Afterwards Services finds entries, and the Search helpers turn
// their properties into values with fixed markers for what is missing, so that DriveFacts can join
// them into one comparable line.
inline constexpr char kDriverClass[] = "com_VexmorUSA_ATA6BlockStorageDriver";
// The parents flag turns the recursive search towards the root; without it the same search goes
// down through the children. Either way the starting entry itself is looked at first.
inline constexpr IOOptionBits kUp = kIORegistryIterateRecursively | kIORegistryIterateParents;
inline constexpr IOOptionBits kDown = kIORegistryIterateRecursively;

// Calls mkdir on each prefix that ends before a slash, then on the whole path: "a/b" gives "a" and
// "a/b". Starting at 1 skips the empty prefix of an absolute path. Results are ignored because
// most prefixes already exist; a real failure shows up when a file is opened below.
inline void MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// The path needs a slash, since everything before the last one is created as the folder. An
// existing file is replaced. The assertion returns from this function only, so a caller carries on
// after a failure that gtest has recorded.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    MakeFolders(path.substr(0, path.find_last_of('/')));
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Built from the iterators, so zero bytes inside the block survive; a C-string conversion would
// stop at the first one.
inline std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Blocks 0 to 63 with the map's own entry first, then the given entries.
inline std::string MapHead(std::vector<ApmEntry> entries) {
    ApmMap map;
    map.blockCount = 488397168;
    map.entries.push_back(capx::test::MapEntry());
    for (const ApmEntry& e : entries) map.entries.push_back(e);
    return AsText(capx::test::BuildApmHead(map));
}

ApmEntry HFS(const std::string& name, uint32_t start, uint32_t blocks) {
    ApmEntry e;
    e.type = "Apple_HFS";
    e.name = name;
    e.start = start;
    e.blocks = blocks;
    return e;
}

// BuildMixedTree fills this with designated initializers, which must follow the declaration order,
// so moving a field breaks those callers.
struct DiskSpec {
    std::string name = "";
    // Counted in 512-byte units whatever blockSize says, as the kernel does for its size file:
    // 488397168 * 512 = 250059350016 bytes.
    UInt64 sectors = 488397168;  // 250 GB
    std::string device = "";     // the device folder under <tree>/devices; empty: no device link
    std::string vendor = "";
    std::string model = "";
    std::string rev = "";
    bool removable = false;
    bool readOnly = false;
    UInt32 blockSize = 512;
};

// A fake /sys/block with its device folders, /dev with device nodes as small files, and a
// mountinfo, in a fresh temporary folder.
class HostTree {
public:
    HostTree() {
        MakeFolders(Sys());
        MakeFolders(Dev());
        // An empty table exists from the start, so a tree without mounts still has a file to read.
        WriteBytes(Path("mountinfo"), "");
    }
    std::string Path(const std::string& name) const { return dir_.Path(name); }
    std::string Sys() const { return Path("sys/block"); }
    std::string Dev() const { return Path("dev"); }

    // The path is relative to the temporary folder, not to sys/block. The line end is added
    // because sysfs attributes end with one.
    void Attribute(const std::string& relative, const std::string& text) { WriteBytes(Path(relative), text + "\n"); }

    // Writes the attributes of the disk, then those of its device folder. Empty vendor, model and
    // rev strings create no file at all, so a test can tell an absent attribute from a blank one.
    // The node under dev is separate and needs AddNode.
    void AddDisk(const DiskSpec& d) {
        std::string at = "sys/block/" + d.name;
        Attribute(at + "/size", std::to_string(d.sectors));
        Attribute(at + "/removable", d.removable ? "1" : "0");
        Attribute(at + "/ro", d.readOnly ? "1" : "0");
        Attribute(at + "/queue/logical_block_size", std::to_string(d.blockSize));
        if (d.device.empty()) return;
        std::string device = "devices/" + d.device;
        // Made even when no attribute follows, so that the link below never dangles.
        MakeFolders(Path(device));
        if (!d.vendor.empty()) Attribute(device + "/vendor", d.vendor);
        if (!d.model.empty()) Attribute(device + "/model", d.model);
        if (!d.rev.empty()) Attribute(device + "/rev", d.rev);
        // The target is absolute. symlink fails on an existing name, so a disk with a device
        // folder can be added only once per tree.
        ASSERT_EQ(symlink(Path(device).c_str(), Path(at + "/device").c_str()), 0);
    }

    // The partition becomes a folder inside its disk's folder, as in sysfs, and dev is the
    // "major:minor" text, such as "8:1".
    void AddPartition(const std::string& disk, const std::string& name, int number, UInt64 sectors,
                      const std::string& dev, bool readOnly = false) {
        std::string at = "sys/block/" + disk + "/" + name;
        Attribute(at + "/partition", std::to_string(number));
        Attribute(at + "/size", std::to_string(sectors));
        Attribute(at + "/ro", readOnly ? "1" : "0");
        Attribute(at + "/dev", dev);
    }

    void AddNode(const std::string& name, const std::string& bytes) { WriteBytes(Dev() + "/" + name, bytes); }
    void AddMount(const std::string& line) {
        // WriteBytes truncates the file, so the lines so far are kept in mounts_ and written again
        // as a whole.
        mounts_ += line + "\n";
        WriteBytes(Path("mountinfo"), mounts_);
    }
    // The link climbs two levels, from dev/disk/by-label to dev, so "../../sda2" resolves to
    // dev/sda2. The label is used as the file name unchanged; the caller does the escaping.
    void AddLabel(const std::string& escapedLabel, const std::string& partition) {
        MakeFolders(Dev() + "/disk/by-label");
        ASSERT_EQ(symlink(("../../" + partition).c_str(), (Dev() + "/disk/by-label/" + escapedLabel).c_str()), 0);
    }

    std::map<std::string, std::pair<SInt64, SInt64>> sizes;  // mount point -> total, free bytes

    machine::HostSources Sources() const {
        machine::HostSources s;
        s.sysBlockRoot = Sys();
        s.mountInfoPath = Path("mountinfo");
        s.devRoot = Dev();
        // The callback owns a copy, so it doesn't depend on this object's lifetime, and later
        // changes to sizes reach only a newly made HostSources.
        auto sizesCopy = sizes;
        s.volumeSizes = [sizesCopy](const std::string& mountPoint, SInt64* total, SInt64* free) {
            auto it = sizesCopy.find(mountPoint);
            // An unlisted mount point reports failure and leaves both outputs untouched.
            if (it == sizesCopy.end()) return false;
            *total = it->second.first;
            *free = it->second.second;
            return true;
        };
        return s;
    }

private:
    capx::test::TempDir dir_;
    std::string mounts_;
};

// ---- Reading the registry as the system does.

inline CFTypeRef Search(io_registry_entry_t entry, const char* key, IOOptionBits options) {
    // The result is a new reference that the caller releases, or null when no entry on the way has
    // the key.
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = IORegistryEntrySearchCFProperty(entry, kIOServicePlane, k, nullptr, options);
    CFRelease(k);
    return v;
}

inline std::string TextOf(CFTypeRef v) {
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) return "<none>";
    char buffer[512];
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<?>";
    return buffer;
}

// A missing value or another type gives -1, which DriveFacts relies on when it looks for a size.
inline SInt64 NumberOf(CFTypeRef v) {
    SInt64 n = -1;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    return n;
}

// The result is borrowed from the dictionary: don't release it, and read it before the dictionary
// is released.
inline CFTypeRef Member(CFTypeRef dict, const char* key) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) return nullptr;
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), k);
    CFRelease(k);
    return v;
}

inline std::string SearchText(io_registry_entry_t e, const char* key, IOOptionBits options,
                              const char* member = nullptr) {
    CFTypeRef v = Search(e, key, options);
    // The text is copied out before the release below, because a member lives only as long as the
    // dictionary v.
    std::string text = TextOf(member != nullptr ? Member(v, member) : v);
    if (v != nullptr) CFRelease(v);
    return text;
}

inline SInt64 SearchNumber(io_registry_entry_t e, const char* key, IOOptionBits options, const char* member = nullptr) {
    CFTypeRef v = Search(e, key, options);
    SInt64 n = NumberOf(member != nullptr ? Member(v, member) : v);
    if (v != nullptr) CFRelease(v);
    return n;
}

inline std::string SearchBool(io_registry_entry_t e, const char* key, IOOptionBits options) {
    CFTypeRef v = Search(e, key, options);
    std::string text = v == nullptr || CFGetTypeID(v) != CFBooleanGetTypeID() ? "<none>"
                       : CFBooleanGetValue(static_cast<CFBooleanRef>(v))      ? "true"
                                                                              : "false";
    if (v != nullptr) CFRelease(v);
    return text;
}

// The services of a class, in registry order; the caller releases them.
inline std::vector<io_service_t> Services(const char* cls) {
    io_iterator_t it = IO_OBJECT_NULL;
    std::vector<io_service_t> out;
    // The call consumes the matching dictionary, so it isn't released here.
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(cls), &it) != KERN_SUCCESS) return out;
    while (io_service_t s = IOIteratorNext(it)) out.push_back(s);
    IOObjectRelease(it);
    return out;
}

inline void Release(const std::vector<io_service_t>& entries) {
    for (io_service_t e : entries) IOObjectRelease(e);
}

// What the system reads about a drive from its driver entry.
inline std::string DriveFacts(io_service_t driver) {
    std::string facts = SearchText(driver, "BSD Name", kDown);
    facts += " | " + SearchText(driver, "Device Characteristics", kUp, "Product Name");
    facts += " | " + SearchText(driver, "Protocol Characteristics", kUp, "Physical Interconnect");
    facts += " " + SearchText(driver, "Protocol Characteristics", kUp, "Physical Interconnect Location");
    SInt64 size = SearchNumber(driver, "Size", kUp);
    // A size found at the driver or above wins; -1 from that search leads to a second one
    // downwards, where the media entry holds it.
    facts += " | " + std::to_string(size >= 0 ? size : SearchNumber(driver, "Size", kDown));
    facts += " | " + std::to_string(SearchNumber(driver, "Preferred Block Size", kDown));
    facts += " | " + SearchText(driver, "IOMediaIcon", kDown, "IOBundleResourceFile");
    facts += " | writable " + SearchBool(driver, "Writable", kDown);
    return facts;
}

// Member order matters: tree is declared after restore, so its folder goes first and CAPX_MACHINE
// is put back last. TearDown runs before either and withdraws the test sources while the tree
// still exists.
class HostMachine : public testing::Test {
protected:
    void TearDown() override { machine::SetHostSourcesForTesting(nullptr); }

    // Loads the tree as CAPX_MACHINE=host; what went to standard error.
    std::string LoadHost() {
        machine::HostSources s = tree.Sources();
        // Sources and variable must both be set before Reload. The capture starts only then, so
        // the returned text holds just what the reload printed.
        machine::SetHostSourcesForTesting(&s);
        setenv("CAPX_MACHINE", "host", 1);
        testing::internal::CaptureStderr();
        machine::Reload();
        return testing::internal::GetCapturedStderr();
    }

    capx::test::MachineFixture restore;  // puts CAPX_MACHINE back at the end
    HostTree tree;
};

inline constexpr char kSATAPort[] = "pci0000:00/0000:00:1f.2/ata3";
inline constexpr char kSATADisk[] = "pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0";
inline constexpr char kUSBDisk[] = "pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.0/host6/target6:0:0/6:0:0:0";
inline constexpr char kSCSIDisk[] = "pci0000:00/0000:00:10.0/host0/target0:0:3/0:0:3:0";

// A Serial ATA disk, a USB stick, a read-only SCSI disk and a virtio disk with maps; a disk
// without a map, a partition listed as an entry of its own (its node holding a map), a map of
// 2048-byte blocks, an unset loop device.
inline void BuildMixedTree(HostTree& tree) {
    tree.AddDisk(
        {.name = "sda", .device = kSATADisk, .vendor = "ATA     ", .model = "WDC WD2500JS-00NCB1 ", .rev = "10.02E01"});
    // kSATAPort is a leading part of kSATADisk, so this speed file lands in a folder above the
    // disk's own device folder.
    tree.Attribute(std::string("devices/") + kSATAPort + "/link3/ata_link/link3/sata_spd", "3.0 Gbps");
    tree.AddPartition("sda", "sda1", 1, 63, "8:1");
    tree.AddPartition("sda", "sda2", 2, 268435200, "8:2");
    // The entry starts at block 64, just past the head that MapHead builds, and has the same
    // length as sda2.
    tree.AddNode("sda", MapHead({HFS("Macintosh HD", 64, 268435200)}));
    tree.AddNode("sda2", std::string(4096, '\0'));

    tree.AddDisk({.name = "sdb",
                  .sectors = 62333952,
                  .device = kUSBDisk,
                  .vendor = "SanDisk ",
                  .model = "Extreme         ",
                  .removable = true});
    tree.AddNode("sdb", MapHead({}));

    tree.AddDisk({.name = "sdc",
                  .device = "pci0000:00/0000:00:1f.2/ata4/host3/target3:0:0/3:0:0:0",
                  .vendor = "ATA",
                  .model = "ST3250823AS"});
    // 64 blocks of 512 bytes, zero except for the PC boot signature in the last two bytes of block
    // 0, so no Apple partition map is found in it.
    std::string mbr(32768, '\0');
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    tree.AddNode("sdc", mbr);

    tree.AddDisk({.name = "sdd",
                  .sectors = 976773168,
                  .device = kSCSIDisk,
                  .vendor = "SEAGATE",
                  .model = "ST3500630NS",
                  .readOnly = true,
                  .blockSize = 4096});
    tree.AddNode("sdd", MapHead({HFS("Archive", 64, 900000000)}));

    tree.AddDisk({.name = "sde1"});
    tree.Attribute("sys/block/sde1/partition", "1");
    tree.AddNode("sde1", MapHead({}));

    tree.AddDisk(
        {.name = "vda", .sectors = 536870912, .device = "pci0000:00/0000:00:02.0/virtio1", .vendor = "0x1af4"});
    tree.AddNode("vda", MapHead({}));

    // A map of 2048-byte blocks: its first entry lies at byte 2048, not 512.
    std::string wide = MapHead({});
    // Copies the map's own entry from block 1 to byte 2048 (4 * 512) before block 1 is cleared;
    // the other order would copy zeros. Both replacements keep the length, so the offsets stay
    // valid.
    wide.replace(2048, 512, wide.substr(512, 512));
    wide.replace(512, 512, std::string(512, '\0'));
    tree.AddDisk({.name = "sdf", .device = "pci0000:00/0000:00:10.0/host1/target1:0:0/1:0:0:0", .model = "DVD"});
    tree.AddNode("sdf", wide);

    // Zero sectors, no device folder and no node.
    tree.AddDisk({.name = "loop0", .sectors = 0});
}

}  // namespace capx::hosttest

#endif
