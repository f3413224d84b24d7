// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine's volumes: the mounted partitions of its drives, the words their file
// systems get, and what the system's own readers make of the drives and volumes.
#include <stdio.h>

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include "partmap/PartitionMap.h"
#include "tests/support/HostMachineFixture.h"
#include "registry/IOKitUtils.h"
#include "tests/support/HfsImage.h"
#include "volumes/VolumeInfo.h"

using namespace capx::hosttest;

// Runs the host reading from end to end on made-up machines. Each test fills tree with disks,
// partitions, device nodes and mount lines and then calls LoadHost. The first and last tests look
// at the volumes in machine::Current(), the middle one at what the IOKit and volume readers
// return. Device numbers, node names and mount points tie the parts together, so they must agree
// between the partitions, mount lines and sizes.
TEST_F(HostMachine, MountedPartitionsOfTheDrivesBecomeVolumes) {
    tree.AddDisk({.name = "sda", .device = kSATADisk, .model = "WDC WD2500JS"});
    for (int n = 2; n <= 6; n++)
        tree.AddPartition("sda", "sda" + std::to_string(n), n, 1000000, "8:" + std::to_string(n));
    tree.AddNode("sda", MapHead({}));
    tree.AddDisk({.name = "sdc", .device = kSCSIDisk, .model = "No map"});  // its node holds no map
    tree.AddPartition("sdc", "sdc1", 1, 1000000, "8:33");
    tree.AddNode("sdc", std::string(32768, '\0'));
    // The label is escaped as udev writes it; \x20 must come out as the space in the expected
    // name.
    tree.AddLabel("Macintosh\\x20HD", "sda2");

    // Its root is "/", but neither 0:21 nor proc matches a partition, so no volume comes of it.
    tree.AddMount("22 28 0:21 / /proc rw,relatime - proc proc rw");
    // shared:1 and master:2 are optional fields; their number varies, and the lone hyphen ends
    // them. The \040 must be decoded, since sizes is keyed by the path with a real space.
    tree.AddMount("40 28 8:2 / /media/u/Macintosh\\040HD rw,nosuid shared:1 master:2 - hfsplus /dev/sda2 rw,umask=22");
    // MountedVolumes admits sda2 once, so the first line decides its name and sizes.
    tree.AddMount("41 28 8:2 / /mnt/again rw - hfsplus /dev/sda2 rw");  // the same volume again
    tree.AddMount("42 28 8:3 / /media/u/Old\\040Disk rw - hfs /dev/sda3 rw");
    tree.AddMount("43 28 8:4 /photos /home/u/photos rw - vfat /dev/sda4 rw");  // a bind mount of a folder
    // 0:45 does not match the partition's 8:5; the source /dev/sda5 does.
    tree.AddMount("44 28 0:45 / /media/u/data rw - btrfs /dev/sda5 rw");       // btrfs gives no device number
    tree.AddMount("45 28 8:33 / /media/u/other rw - hfsplus /dev/sdc1 rw");    // a disk without a map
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
    // The whole vector is compared, so order counts, and an extra entry for /proc, /mnt/again, the
    // photos folder or sdc1 would fail.
    EXPECT_EQ(volumes, expected);  // sda6 is not mounted
}

TEST_F(HostMachine, TheSystemsReadersDescribeTheHostDrives) {
    BuildMixedTree(tree);
    tree.AddPartition("sda", "sda3", 3, 2048, "8:3");
    capx::test::HfsPlusHeaderFields journaled;
    journaled.attributes = 0x80002100;
    ASSERT_TRUE(capx::test::MakeHfsPlusImage(tree.Dev() + "/sda2", 1 << 20, journaled));
    // Zero bytes hold no volume header, so sda3 is expected not to be journaled.
    tree.AddNode("sda3", std::string(4096, '\0'));
    tree.AddMount("40 28 8:2 / /media/u/Macintosh\\040HD rw - hfsplus /dev/sda2 rw");
    tree.AddMount("41 28 8:3 / /media/u/Old rw - hfs /dev/sda3 rw");
    tree.sizes = {{"/media/u/Macintosh HD", {500107862016, 1536}}};
    LoadHost();

    // The USB row's 34865152 is 0x02140000: bus 2, port 1, port 4.
    struct Expected {
        const char* rawPath;
        const char* product;
        const char* interface;
        SInt64 size;
        const char* icon;
    } const expected[] = {
        {"/dev/rsda", "WDC WD2500JS-00NCB1", "Serial ATA Internal", 250059350016, "Internal.icns"},
        {"/dev/rsdb", "SanDisk Extreme", "USB:  locationID = 34865152", 31914983424, "External.icns"},
        {"/dev/rsdd", "SEAGATE ST3500630NS", "SCSI:  ID = 3", 500107862016, "Internal.icns"},
        {"/dev/rvda", "vda", "", 274877906944, "Internal.icns"},  // no interconnect the system names
    };
    std::vector<io_service_t> drivers = Services(kDriverClass);
    // ASSERT rather than EXPECT, because the loop indexes expected by driver and needs the counts
    // equal.
    ASSERT_EQ(drivers.size(), std::size(expected));
    for (size_t i = 0; i < drivers.size(); i++) {
        char path[1024], product[256], icon[1024];
        Str255 interface;
        SInt64 size = 0;
        IOKitUtilsGetBDSName(drivers[i], path);
        IOKitUtilsGetDeviceProductNameCStr(drivers[i], product);
        IOKitUtilsGetDeviceInterfaceInfo(drivers[i], interface);
        IOKitUtilsGetDeviceSizeInBytes(drivers[i], &size);
        IOKitGetMediaIconFullPath(drivers[i], icon);
        EXPECT_STREQ(path, expected[i].rawPath);
        EXPECT_STREQ(product, expected[i].product);
        // Str255 is a Pascal string: byte 0 holds the length and the text starts at byte 1.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(interface + 1), interface[0]), expected[i].interface);
        EXPECT_EQ(size, expected[i].size);
        EXPECT_EQ(
            std::string(icon),
            std::string("/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/") + expected[i].icon);
    }
    Release(drivers);

    SInt32 savedDescriptor = gUnixReadFileRef;
    gUnixReadFileRef = 0;
    std::vector<VolumeInfoRecord> records(kMaxVolumesPerDrive);
    // The two mount lines name partitions of sda; the count must hold before records[0] and
    // records[1] are read.
    ASSERT_EQ(GetBSDDrivesVolumes("/dev/rsda", records.data(), false), 2);
    EXPECT_STREQ(records[0].volumeNameCStr, "Macintosh HD");
    EXPECT_STREQ(records[0].rawDevicePath, "/dev/rsda2");
    // This is the figure that sizes gives for the mount point.
    EXPECT_EQ(records[0].totalBytes, 500107862016u);
    EXPECT_TRUE(records[0].journaled);  // its header read through /dev/rsda2
    EXPECT_STREQ(records[1].volumeNameCStr, "Old");
    EXPECT_FALSE(records[1].journaled);
    EXPECT_EQ(GetBSDDrivesVolumes("/dev/rsdb", records.data(), false), 0);
    gUnixReadFileRef = savedDescriptor;
}

TEST_F(HostMachine, FileSystemsGetTheWordsAMacGivesThem) {
    // ext4 stands for the types missing from kFileSystems, whose words stay 0.
    struct Case {
        const char* type;
        UInt16 fsid, sigWord;
    } const cases[] = {
        {"hfsplus", 0, 0x482B}, {"hfs", 0, 0x4244}, {"vfat", 0x4953, 0x4244}, {"msdos", 0x4953, 0x4244},
        {"ntfs3", 0, 0x4E54},   {"ufs", 0, 0x4B48}, {"udf", 0, 0x75DF},       {"ext4", 0, 0},
    };
    tree.AddDisk({.name = "sda", .device = kSATADisk, .model = "Disk"});
    tree.AddNode("sda", MapHead({}));
    int n = 2;
    for (const Case& c : cases) {
        std::string part = "sda" + std::to_string(n);
        tree.AddPartition("sda", part, n, 1000, "8:" + std::to_string(n));
        // For n = 2 this writes "42 28 8:2 / /mnt/hfsplus rw - hfsplus /dev/sda2 rw". No label is
        // added, so the volume takes its name from the mount point's last component, which is the
        // type.
        tree.AddMount(std::to_string(40 + n) + " 28 8:" + std::to_string(n) + " / /mnt/" + c.type + " rw - " + c.type +
                      " /dev/" + part + " rw");
        n++;
    }
    LoadHost();
    const auto& volumes = machine::Current().volumes;
    ASSERT_EQ(volumes.size(), std::size(cases));
    // Volumes come in the order of the mount lines, which is the order of cases, so one index
    // serves both.
    for (size_t i = 0; i < volumes.size(); i++) {
        EXPECT_EQ(volumes[i].name, cases[i].type);
        EXPECT_EQ(volumes[i].fsid, cases[i].fsid) << cases[i].type;
        EXPECT_EQ(volumes[i].sigWord, cases[i].sigWord) << cases[i].type;
    }
}
