// The host machine on fixture trees (a fake /sys/block, device nodes as small files, a fake
// mountinfo): which disks become drives, the registry stacks and devices they get, the
// mounted volumes, and the lines about unreadable disks.
#include "machine/HostMachine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include "machine/Devfs.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

namespace machine = capx::machine;
using capx::test::ApmEntry;
using capx::test::ApmMap;

namespace {

const char kDriverClass[] = "com_VexmorUSA_ATA6BlockStorageDriver";
const IOOptionBits kUp = kIORegistryIterateRecursively | kIORegistryIterateParents;
const IOOptionBits kDown = kIORegistryIterateRecursively;

void MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    MakeFolders(path.substr(0, path.find_last_of('/')));
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Blocks 0 to 63 with the map's own entry first, then the given entries.
std::string MapHead(std::vector<ApmEntry> entries) {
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

struct DiskSpec {
    std::string name = "";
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
        WriteBytes(Path("mountinfo"), "");
    }
    std::string Path(const std::string& name) const { return dir_.Path(name); }
    std::string Sys() const { return Path("sys/block"); }
    std::string Dev() const { return Path("dev"); }

    void Attribute(const std::string& relative, const std::string& text) { WriteBytes(Path(relative), text + "\n"); }

    void AddDisk(const DiskSpec& d) {
        std::string at = "sys/block/" + d.name;
        Attribute(at + "/size", std::to_string(d.sectors));
        Attribute(at + "/removable", d.removable ? "1" : "0");
        Attribute(at + "/ro", d.readOnly ? "1" : "0");
        Attribute(at + "/queue/logical_block_size", std::to_string(d.blockSize));
        if (d.device.empty()) return;
        std::string device = "devices/" + d.device;
        MakeFolders(Path(device));
        if (!d.vendor.empty()) Attribute(device + "/vendor", d.vendor);
        if (!d.model.empty()) Attribute(device + "/model", d.model);
        if (!d.rev.empty()) Attribute(device + "/rev", d.rev);
        ASSERT_EQ(symlink(Path(device).c_str(), Path(at + "/device").c_str()), 0);
    }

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
        mounts_ += line + "\n";
        WriteBytes(Path("mountinfo"), mounts_);
    }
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
        auto sizesCopy = sizes;
        s.volumeSizes = [sizesCopy](const std::string& mountPoint, SInt64* total, SInt64* free) {
            auto it = sizesCopy.find(mountPoint);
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

CFTypeRef Search(io_registry_entry_t entry, const char* key, IOOptionBits options) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = IORegistryEntrySearchCFProperty(entry, kIOServicePlane, k, nullptr, options);
    CFRelease(k);
    return v;
}

std::string TextOf(CFTypeRef v) {
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) return "<none>";
    char buffer[512];
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<?>";
    return buffer;
}

SInt64 NumberOf(CFTypeRef v) {
    SInt64 n = -1;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    return n;
}

CFTypeRef Member(CFTypeRef dict, const char* key) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) return nullptr;
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), k);
    CFRelease(k);
    return v;
}

std::string SearchText(io_registry_entry_t e, const char* key, IOOptionBits options, const char* member = nullptr) {
    CFTypeRef v = Search(e, key, options);
    std::string text = TextOf(member != nullptr ? Member(v, member) : v);
    if (v != nullptr) CFRelease(v);
    return text;
}

SInt64 SearchNumber(io_registry_entry_t e, const char* key, IOOptionBits options, const char* member = nullptr) {
    CFTypeRef v = Search(e, key, options);
    SInt64 n = NumberOf(member != nullptr ? Member(v, member) : v);
    if (v != nullptr) CFRelease(v);
    return n;
}

std::string SearchBool(io_registry_entry_t e, const char* key, IOOptionBits options) {
    CFTypeRef v = Search(e, key, options);
    std::string text = v == nullptr || CFGetTypeID(v) != CFBooleanGetTypeID() ? "<none>"
                       : CFBooleanGetValue(static_cast<CFBooleanRef>(v))   ? "true"
                                                                           : "false";
    if (v != nullptr) CFRelease(v);
    return text;
}

// The services of a class, in registry order; the caller releases them.
std::vector<io_service_t> Services(const char* cls) {
    io_iterator_t it = IO_OBJECT_NULL;
    std::vector<io_service_t> out;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(cls), &it) != KERN_SUCCESS) return out;
    while (io_service_t s = IOIteratorNext(it)) out.push_back(s);
    IOObjectRelease(it);
    return out;
}

void Release(const std::vector<io_service_t>& entries) {
    for (io_service_t e : entries) IOObjectRelease(e);
}

// What the system reads about a drive from its driver entry.
std::string DriveFacts(io_service_t driver) {
    std::string facts = SearchText(driver, "BSD Name", kDown);
    facts += " | " + SearchText(driver, "Device Characteristics", kUp, "Product Name");
    facts += " | " + SearchText(driver, "Protocol Characteristics", kUp, "Physical Interconnect");
    facts += " " + SearchText(driver, "Protocol Characteristics", kUp, "Physical Interconnect Location");
    SInt64 size = SearchNumber(driver, "Size", kUp);
    facts += " | " + std::to_string(size >= 0 ? size : SearchNumber(driver, "Size", kDown));
    facts += " | " + std::to_string(SearchNumber(driver, "Preferred Block Size", kDown));
    facts += " | " + SearchText(driver, "IOMediaIcon", kDown, "IOBundleResourceFile");
    facts += " | writable " + SearchBool(driver, "Writable", kDown);
    return facts;
}

class HostMachine : public testing::Test {
protected:
    void TearDown() override { machine::SetHostSourcesForTesting(nullptr); }

    // Loads the tree as CAPX_MACHINE=host; what went to standard error.
    std::string LoadHost() {
        machine::HostSources s = tree.Sources();
        machine::SetHostSourcesForTesting(&s);
        setenv("CAPX_MACHINE", "host", 1);
        testing::internal::CaptureStderr();
        machine::Reload();
        return testing::internal::GetCapturedStderr();
    }

    capx::test::MachineFixture restore;  // puts CAPX_MACHINE back at the end
    HostTree tree;
};

const char kSATAPort[] = "pci0000:00/0000:00:1f.2/ata3";
const char kSATADisk[] = "pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0";
const char kUSBDisk[] = "pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.0/host6/target6:0:0/6:0:0:0";
const char kSCSIDisk[] = "pci0000:00/0000:00:10.0/host0/target0:0:3/0:0:3:0";

// A Serial ATA disk, a USB stick, a read-only SCSI disk and a virtio disk with maps; a disk
// without a map, a partition listed as an entry of its own (its node holding a map), a map of
// 2048-byte blocks, an unset loop device.
void BuildMixedTree(HostTree& tree) {
    tree.AddDisk({.name = "sda", .device = kSATADisk, .vendor = "ATA     ", .model = "WDC WD2500JS-00NCB1 ", .rev = "10.02E01"});
    tree.Attribute(std::string("devices/") + kSATAPort + "/link3/ata_link/link3/sata_spd", "3.0 Gbps");
    tree.AddPartition("sda", "sda1", 1, 63, "8:1");
    tree.AddPartition("sda", "sda2", 2, 268435200, "8:2");
    tree.AddNode("sda", MapHead({HFS("Macintosh HD", 64, 268435200)}));
    tree.AddNode("sda2", std::string(4096, '\0'));

    tree.AddDisk({.name = "sdb", .sectors = 62333952, .device = kUSBDisk, .vendor = "SanDisk ", .model = "Extreme         ",
                  .removable = true});
    tree.AddNode("sdb", MapHead({}));

    tree.AddDisk({.name = "sdc", .device = "pci0000:00/0000:00:1f.2/ata4/host3/target3:0:0/3:0:0:0", .vendor = "ATA",
                  .model = "ST3250823AS"});
    std::string mbr(32768, '\0');
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    tree.AddNode("sdc", mbr);

    tree.AddDisk({.name = "sdd", .sectors = 976773168, .device = kSCSIDisk, .vendor = "SEAGATE", .model = "ST3500630NS",
                  .readOnly = true, .blockSize = 4096});
    tree.AddNode("sdd", MapHead({HFS("Archive", 64, 900000000)}));

    tree.AddDisk({.name = "sde1"});
    tree.Attribute("sys/block/sde1/partition", "1");
    tree.AddNode("sde1", MapHead({}));

    tree.AddDisk({.name = "vda", .sectors = 536870912, .device = "pci0000:00/0000:00:02.0/virtio1", .vendor = "0x1af4"});
    tree.AddNode("vda", MapHead({}));

    // A map of 2048-byte blocks: its first entry lies at byte 2048, not 512.
    std::string wide = MapHead({});
    wide.replace(2048, 512, wide.substr(512, 512));
    wide.replace(512, 512, std::string(512, '\0'));
    tree.AddDisk({.name = "sdf", .device = "pci0000:00/0000:00:10.0/host1/target1:0:0/1:0:0:0", .model = "DVD"});
    tree.AddNode("sdf", wide);

    tree.AddDisk({.name = "loop0", .sectors = 0});
}

}  // namespace

TEST_F(HostMachine, WholeDisksWithAMapBecomeDrivesWithTheirStacks) {
    BuildMixedTree(tree);
    EXPECT_EQ(LoadHost(), "");

    std::vector<io_service_t> drivers = Services(kDriverClass);
    std::vector<std::string> facts;
    for (io_service_t d : drivers) facts.push_back(DriveFacts(d));
    std::vector<std::string> expected = {
        "sda | WDC WD2500JS-00NCB1 | Serial ATA Internal | 250059350016 | 512 | Internal.icns | writable true",
        "sdb | SanDisk Extreme | USB External | 31914983424 | 512 | External.icns | writable true",
        "sdd | SEAGATE ST3500630NS | SCSI Internal | 500107862016 | 4096 | Internal.icns | writable false",
        "vda | vda | Virtual Interface Internal | 274877906944 | 512 | Internal.icns | writable true",
    };
    EXPECT_EQ(facts, expected);
    ASSERT_EQ(drivers.size(), 4u);

    // What the interconnect publishes above the driver, where a Mac has it.
    EXPECT_EQ(SearchNumber(drivers[1], "locationID", kUp), 0x02140000);
    EXPECT_EQ(SearchNumber(drivers[2], "Protocol Characteristics", kUp, "SCSI Target Identifier"), 3);
    EXPECT_EQ(SearchText(drivers[0], "Device Characteristics", kUp, "Product Revision Level"), "10.02E01");
    EXPECT_EQ(SearchText(drivers[0], "Device Characteristics", kUp, "Vendor Name"), "<none>");  // libata's "ATA"
    io_registry_entry_t nub = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetParentEntry(drivers[0], kIOServicePlane, &nub), KERN_SUCCESS);
    io_name_t name = {};
    IORegistryEntryGetName(nub, name);
    EXPECT_STREQ(name, "ATADeviceNub@0");
    IOObjectRelease(nub);
    Release(drivers);

    // The whole disks and the partitions, named and typed after their map entries.
    std::vector<std::string> media;
    for (io_service_t m : Services("IOMedia")) {
        IORegistryEntryGetName(m, name);
        media.push_back(SearchText(m, "BSD Name", 0) + " " + name + " " + SearchText(m, "Content", 0) + " whole " +
                        SearchBool(m, "Whole", 0) + " " + std::to_string(SearchNumber(m, "Size", 0)));
        IOObjectRelease(m);
    }
    std::vector<std::string> expectedMedia = {
        "sda WDC WD2500JS-00NCB1 Media Apple_partition_scheme whole true 250059350016",
        "sda1 Apple@1 Apple_partition_map whole false 32256",
        "sda2 Macintosh HD@2 Apple_HFS whole false 137438822400",
        "sdb SanDisk Extreme Media Apple_partition_scheme whole true 31914983424",
        "sdd SEAGATE ST3500630NS Media Apple_partition_scheme whole true 500107862016",
        "vda vda Media Apple_partition_scheme whole true 274877906944",
    };
    EXPECT_EQ(media, expectedMedia);
}

TEST_F(HostMachine, DevicesRouteRawNodesToTheDisksAndTheDriverWritesThem) {
    BuildMixedTree(tree);
    LoadHost();
    const machine::Machine& m = machine::Current();
    std::vector<std::string> names;
    for (const auto& [name, device] : m.devices) names.push_back(name + (device.readOnly ? " ro" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"sda", "sda1", "sda2", "sdb", "sdd ro", "vda"}));

    const machine::Device* device = nullptr;
    ASSERT_EQ(machine::RouteDevicePath("/dev/rsda", &device), machine::DevfsRoute::kDevice);
    EXPECT_EQ(device->path, tree.Dev() + "/sda");
    char bytes[2] = {};
    int fd = open("/dev/rsda", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, bytes, 2), 2);
    close(fd);
    EXPECT_EQ(std::string(bytes, 2), "ER");
    errno = 0;
    EXPECT_LT(open("/dev/rsdd", O_RDWR), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(machine::RouteDevicePath("/dev/rsdc", &device), machine::DevfsRoute::kNoSuchNode);  // no map
    EXPECT_EQ(machine::RouteDevicePath("/dev/rsde1", &device), machine::DevfsRoute::kNoSuchNode);

    // The driver serves the host's drives: the image reaches the node, a read-only disk refuses.
    std::vector<io_service_t> drivers = Services(kDriverClass);
    ASSERT_EQ(drivers.size(), 4u);
    std::string image = MapHead({HFS("Macintosh HD", 64, 268435200), HFS("Extra", 268435264, 16)});
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(image.data()), static_cast<CFIndex>(image.size()));
    EXPECT_EQ(IORegistryEntrySetCFProperty(drivers[0], CFSTR("ReplacePartitionMap"), data), kIOReturnSuccess);
    EXPECT_EQ(AsText(capx::test::ReadFile(tree.Dev() + "/sda")), image);
    std::string before = AsText(capx::test::ReadFile(tree.Dev() + "/sdd"));
    EXPECT_EQ(IORegistryEntrySetCFProperty(drivers[2], CFSTR("ReplacePartitionMap"), data), kIOReturnNotWritable);
    EXPECT_EQ(AsText(capx::test::ReadFile(tree.Dev() + "/sdd")), before);
    CFRelease(data);
    Release(drivers);
}

TEST_F(HostMachine, MountedPartitionsOfTheDrivesBecomeVolumes) {
    tree.AddDisk({.name = "sda", .device = kSATADisk, .model = "WDC WD2500JS"});
    for (int n = 2; n <= 6; n++) tree.AddPartition("sda", "sda" + std::to_string(n), n, 1000000, "8:" + std::to_string(n));
    tree.AddNode("sda", MapHead({}));
    tree.AddDisk({.name = "sdc", .device = kSCSIDisk, .model = "No map"});  // its node holds no map
    tree.AddPartition("sdc", "sdc1", 1, 1000000, "8:33");
    tree.AddNode("sdc", std::string(32768, '\0'));
    tree.AddLabel("Macintosh\\x20HD", "sda2");

    tree.AddMount("22 28 0:21 / /proc rw,relatime - proc proc rw");
    tree.AddMount("40 28 8:2 / /media/u/Macintosh\\040HD rw,nosuid shared:1 master:2 - hfsplus /dev/sda2 rw,umask=22");
    tree.AddMount("41 28 8:2 / /mnt/again rw - hfsplus /dev/sda2 rw");                 // the same volume again
    tree.AddMount("42 28 8:3 / /media/u/Old\\040Disk rw - hfs /dev/sda3 rw");
    tree.AddMount("43 28 8:4 /photos /home/u/photos rw - vfat /dev/sda4 rw");           // a bind mount of a folder
    tree.AddMount("44 28 0:45 / /media/u/data rw - btrfs /dev/sda5 rw");                // btrfs gives no device number
    tree.AddMount("45 28 8:33 / /media/u/other rw - hfsplus /dev/sdc1 rw");             // a disk without a map
    tree.sizes = {{"/media/u/Macintosh HD", {137438822400, 52000000000}}, {"/media/u/Old Disk", {1000, 10}}};
    LoadHost();

    std::vector<std::string> volumes;
    for (const machine::Volume& v : machine::Current().volumes) {
        char words[64];
        snprintf(words, sizeof words, "fsid %04X sig %04X", v.fsid, v.sigWord);
        volumes.push_back(v.name + " | " + v.device + " | " + words + " | " + std::to_string(v.totalBytes) + " " +
                          std::to_string(v.freeBytes));
    }
    std::vector<std::string> expected = {
        "Macintosh HD | sda2 | fsid 0000 sig 482B | 137438822400 52000000000",  // label
        "Old Disk | sda3 | fsid 0000 sig 4244 | 1000 10",                       // mount point's name
        "data | sda5 | fsid 0000 sig 0000 | 0 0",                               // no sizes to be had
    };
    EXPECT_EQ(volumes, expected);  // sda6 is not mounted
}

TEST_F(HostMachine, FileSystemsGetTheWordsAMacGivesThem) {
    struct Case {
        const char* type;
        UInt16 fsid, sigWord;
    } const cases[] = {
        {"hfsplus", 0, 0x482B}, {"hfs", 0, 0x4244},  {"vfat", 0x4953, 0x4244}, {"msdos", 0x4953, 0x4244},
        {"ntfs3", 0, 0x4E54},   {"ufs", 0, 0x4B48}, {"udf", 0, 0x75DF},       {"ext4", 0, 0},
    };
    tree.AddDisk({.name = "sda", .device = kSATADisk, .model = "Disk"});
    tree.AddNode("sda", MapHead({}));
    int n = 2;
    for (const Case& c : cases) {
        std::string part = "sda" + std::to_string(n);
        tree.AddPartition("sda", part, n, 1000, "8:" + std::to_string(n));
        tree.AddMount(std::to_string(40 + n) + " 28 8:" + std::to_string(n) + " / /mnt/" + c.type + " rw - " + c.type +
                      " /dev/" + part + " rw");
        n++;
    }
    LoadHost();
    const auto& volumes = machine::Current().volumes;
    ASSERT_EQ(volumes.size(), std::size(cases));
    for (size_t i = 0; i < volumes.size(); i++) {
        EXPECT_EQ(volumes[i].name, cases[i].type);
        EXPECT_EQ(volumes[i].fsid, cases[i].fsid) << cases[i].type;
        EXPECT_EQ(volumes[i].sigWord, cases[i].sigWord) << cases[i].type;
    }
}

TEST_F(HostMachine, UnreadableDisksAreSkippedWithOneLineEach) {
    tree.AddDisk({.name = "sda", .device = kSATADisk, .model = "Good"});
    tree.AddNode("sda", MapHead({}));
    tree.AddDisk({.name = "sdb", .device = kSCSIDisk, .model = "Absent"});  // no node
    tree.AddDisk({.name = "sdc", .device = kSCSIDisk, .model = "Folder"});
    MakeFolders(tree.Dev() + "/sdc");
    tree.AddDisk({.name = "sdd", .device = kSCSIDisk, .model = "Short"});
    tree.AddNode("sdd", MapHead({}).substr(0, 1000));
    std::string d = tree.Dev();
    EXPECT_EQ(LoadHost(),
              "capacity-extender: sdb: skipped: " + d + "/sdb cannot be opened for reading: No such file or directory\n"
              "capacity-extender: sdc: skipped: " + d + "/sdc cannot be read: Is a directory\n"
              "capacity-extender: sdd: skipped: " + d + "/sdd ends after 1000 of its first 32768 bytes\n");
    std::vector<io_service_t> drivers = Services(kDriverClass);
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(SearchText(drivers[0], "BSD Name", kDown), "sda");
    Release(drivers);
}

TEST_F(HostMachine, ADiskOnlyRootMayReadIsNamedWhenNotRoot) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads any node";
    tree.AddDisk({.name = "sdb", .device = kSCSIDisk, .model = "Locked"});
    tree.AddNode("sdb", MapHead({}));
    ASSERT_EQ(chmod((tree.Dev() + "/sdb").c_str(), 0), 0);
    EXPECT_EQ(LoadHost(), "capacity-extender: sdb: skipped: " + tree.Dev() +
                              "/sdb cannot be opened for reading: Permission denied\n");
    EXPECT_TRUE(Services(kDriverClass).empty());
}

TEST_F(HostMachine, EmptySysBlockIsAMachineWithoutDrives) {
    EXPECT_EQ(LoadHost(), "");
    EXPECT_TRUE(Services(kDriverClass).empty());
    EXPECT_TRUE(machine::Current().devices.empty());
    EXPECT_TRUE(machine::Current().volumes.empty());
}

TEST_F(HostMachine, MissingPiecesOfTheHost) {
    tree.AddDisk({.name = "sda", .device = kSATADisk, .model = "Disk"});
    tree.AddPartition("sda", "sda2", 2, 1000, "8:2");
    tree.AddNode("sda", MapHead({}));
    machine::HostSources s = tree.Sources();
    s.mountInfoPath = tree.Path("no-mountinfo");
    std::vector<std::string> notes;
    std::string error;
    CFDictionaryRef description = machine::DescribeHostMachine(s, &notes, &error);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(notes, (std::vector<std::string>{s.mountInfoPath + " cannot be read (No such file or directory): no volumes are listed"}));
    machine::Machine m;
    ASSERT_TRUE(machine::LoadDescription(description, s.sysBlockRoot, &m, &error)) << error;
    EXPECT_EQ(m.devices.size(), 2u);
    EXPECT_TRUE(m.volumes.empty());
    CFRelease(description);

    s.sysBlockRoot = tree.Path("no-sys");
    notes.clear();
    EXPECT_EQ(machine::DescribeHostMachine(s, &notes, &error), nullptr);
    EXPECT_EQ(error, s.sysBlockRoot + " cannot be read: No such file or directory");
}

TEST_F(HostMachine, WithoutSysBlockTheProgramStopsWithOneLine) {
    machine::HostSources s = tree.Sources();
    s.sysBlockRoot = tree.Path("no-sys");
    machine::SetHostSourcesForTesting(&s);
    setenv("CAPX_MACHINE", "host", 1);
    EXPECT_EXIT(machine::Reload(), testing::ExitedWithCode(1),
                "^capacity-extender: CAPX_MACHINE=host: " + s.sysBlockRoot + " cannot be read: No such file or directory\n$");
}

TEST_F(HostMachine, DriveIconsAreWrittenUnderTheStateFolder) {
    const char* old = getenv("XDG_STATE_HOME");
    std::string saved = old != nullptr ? old : "";
    setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
    machine::HostSources s = machine::ThisHostSources();
    std::string root = tree.Path("state") + "/capacity-extender/host/SystemRoot";
    EXPECT_EQ(s.systemRoot, root);
    for (const char* file : {"Internal.icns", "External.icns"}) {
        std::vector<uint8_t> icon = capx::test::ReadFile(root + "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/" + file);
        ASSERT_GT(icon.size(), 8u) << file;
        EXPECT_EQ(std::string(icon.begin(), icon.begin() + 4), "icns");
        EXPECT_EQ(capx::test::GetBE32(icon, 4), icon.size()) << file;
    }
    setenv("XDG_STATE_HOME", "/proc/no-such-folder", 1);  // nothing can be written there
    EXPECT_EQ(machine::ThisHostSources().systemRoot, "");
    if (old != nullptr)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");

    // The description names the folder, so the drive's icon path leads to the file.
    tree.AddDisk({.name = "sda", .device = kUSBDisk, .model = "Stick", .removable = true});
    tree.AddNode("sda", MapHead({}));
    s = tree.Sources();
    s.systemRoot = root;
    machine::SetHostSourcesForTesting(&s);
    setenv("CAPX_MACHINE", "host", 1);
    machine::Reload();
    EXPECT_EQ(machine::ResolveSystemPath("/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/External.icns"),
              root + "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/External.icns");
}

// Heads of real disks and images: taken only with 'ER' in block 0 and 'PM' in block 1.
TEST_F(HostMachine, RealDiskHeadsAreTakenOnlyWithAMapAtA512ByteStride) {
    const char* realdata = getenv("CAPX_REALDATA");
    struct stat st;
    if (realdata == nullptr || stat(realdata, &st) != 0) GTEST_SKIP() << "no realdata folder (CAPX_REALDATA)";
    struct Case {
        const char* name;
        const char* file;
        bool taken;
    } const cases[] = {
        {"sda", "tool-made/parted-256G-mklabel.head32k.bin", true},
        {"sdb", "apm/node-apm-mac-os-disk-utility.bin", true},
        {"sdc", "apm/hughbe-combined-head32k.dsk", true},
        {"sdd", "apm/node-apm-mac-osx-snow-leopard.bin", false},  // 2048-byte blocks
        {"sde", "hfs/hdi-mac-hfsp-j.vol.xz", false},             // a bare HFS Plus volume
    };
    std::string expectedTaken;
    for (const Case& c : cases) {
        std::string path = std::string(realdata) + "/" + c.file;
        if (stat(path.c_str(), &st) != 0) GTEST_SKIP() << path << " is absent";
        std::string command = std::string(strstr(c.file, ".xz") ? "xz -dc '" : "cat '") + path + "' | head -c 32768";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string head;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) head.append(buffer, n);
        pclose(p);
        ASSERT_EQ(head.size(), 32768u) << c.file;
        tree.AddDisk({.name = c.name, .device = kSCSIDisk, .model = c.file});
        tree.AddNode(c.name, head);
        if (c.taken) expectedTaken += std::string(expectedTaken.empty() ? "" : " ") + c.name;
    }
    EXPECT_EQ(LoadHost(), "");
    std::string taken;
    std::vector<io_service_t> drivers = Services(kDriverClass);
    for (io_service_t d : drivers) taken += (taken.empty() ? "" : " ") + SearchText(d, "BSD Name", kDown);
    Release(drivers);
    EXPECT_EQ(taken, expectedTaken);
}
