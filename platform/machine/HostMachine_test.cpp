// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine on fixture trees: which disks become drives, the registry stacks and
// devices they get, the lines about unreadable disks, the drive icons, and real disks' heads.
#include "machine/HostMachine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include "machine/Devfs.h"
#include "tests/support/HostMachineFixture.h"

using namespace capx::hosttest;

// The expected lines follow the sorted block-device names that the loader works through, so the
// checks below can take drivers[0] as sda, [1] as sdb, [2] as sdd and [3] as vda. sdc is missing
// from the list because it carries no map.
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
    // EXPECT_EQ above lets the test go on after a mismatch. This assertion ends it instead, so
    // that drivers[0] to drivers[2] are not read from a shorter vector.
    ASSERT_EQ(drivers.size(), 4u);

    // What the interconnect publishes above the driver, where a Mac has it.
    EXPECT_EQ(SearchNumber(drivers[1], "locationID", kUp), 0x02140000);
    // The number sits inside the nub's "Protocol Characteristics" dictionary, so the search names
    // the dictionary first and then the key within it.
    EXPECT_EQ(SearchNumber(drivers[2], "Protocol Characteristics", kUp, "SCSI Target Identifier"), 3);
    EXPECT_EQ(SearchText(drivers[0], "Device Characteristics", kUp, "Product Revision Level"), "10.02E01");
    // DiskStack leaves "Vendor Name" out when the disk's vendor text is empty, so the placeholder
    // shows up here as an absent key and not as an empty string.
    EXPECT_EQ(SearchText(drivers[0], "Device Characteristics", kUp, "Vendor Name"), "<none>");  // libata's "ATA"
    io_registry_entry_t nub = IO_OBJECT_NULL;
    // For a disk without a USB location or a GUID the nub is the topmost entry of the stack and
    // the direct parent of the driver. The call hands back a reference, which is released after
    // the name has been read.
    ASSERT_EQ(IORegistryEntryGetParentEntry(drivers[0], kIOServicePlane, &nub), KERN_SUCCESS);
    io_name_t name = {};
    IORegistryEntryGetName(nub, name);
    EXPECT_STREQ(name, "ATADeviceNub@0");
    IOObjectRelease(nub);
    Release(drivers);

    // The whole disks and the partitions, named and typed after their map entries, each
    // partition with its map entry (sysfs "partition") as its "Partition ID" (-1: none).
    std::vector<std::string> media;
    for (io_service_t m : Services("IOMedia")) {
        IORegistryEntryGetName(m, name);
        media.push_back(SearchText(m, "BSD Name", 0) + " " + name + " " + SearchText(m, "Content", 0) + " whole " +
                        SearchBool(m, "Whole", 0) + " " + std::to_string(SearchNumber(m, "Size", 0)) + " id " +
                        std::to_string(SearchNumber(m, "Partition ID", 0)));
        IOObjectRelease(m);
    }
    // A partition's size is its count of 512-byte sectors times 512: sda1 has 63 sectors, so 63 *
    // 512 = 32256. The names after "sda1" and "sda2" come from the map entries 1 and 2 in the
    // disk's head, with the entry number added after '@'. Whole disks get no "Partition ID", hence
    // -1.
    std::vector<std::string> expectedMedia = {
        "sda WDC WD2500JS-00NCB1 Media Apple_partition_scheme whole true 250059350016 id -1",
        "sda1 Apple@1 Apple_partition_map whole false 32256 id 1",
        "sda2 Macintosh HD@2 Apple_HFS whole false 137438822400 id 2",
        "sdb SanDisk Extreme Media Apple_partition_scheme whole true 31914983424 id -1",
        "sdd SEAGATE ST3500630NS Media Apple_partition_scheme whole true 500107862016 id -1",
        "vda vda Media Apple_partition_scheme whole true 274877906944 id -1",
    };
    EXPECT_EQ(media, expectedMedia);
}

// Follows a raw node name to the fixture's file and then writes through the driver, so that the
// description, the device routing and the write path are shown to agree on which disk is meant.
TEST_F(HostMachine, DevicesRouteRawNodesToTheDisksAndTheDriverWritesThem) {
    BuildMixedTree(tree);
    LoadHost();
    const machine::Machine& m = machine::Current();
    std::vector<std::string> names;
    // The suffix " ro" makes one list check both the names and the read-only flags. Partitions
    // appear beside their disks because DescribeDisks enters them as devices of their own.
    for (const auto& [name, device] : m.devices) names.push_back(std::string(name) + (device.readOnly ? " ro" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"sda", "sda1", "sda2", "sdb", "sdd ro", "vda"}));

    const machine::Device* device = nullptr;
    // The raw name rsda leads to the device described as sda, whose path lies in the fixture's
    // device folder and not in the real /dev.
    ASSERT_EQ(machine::RouteDevicePath("/dev/rsda", &device), machine::DevfsRoute::kDevice);
    EXPECT_EQ(device->path, tree.Dev() + "/sda");
    char bytes[2] = {};
    int fd = open("/dev/rsda", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The map is read as the system reads it when a button is clicked, which the driver checks.
    std::vector<char> head(32768);
    EXPECT_EQ(pread(fd, head.data(), head.size(), 0), 32768);
    memcpy(bytes, head.data(), 2);
    close(fd);
    EXPECT_EQ(std::string(bytes, 2), "ER");
    // Cleared first, so that the EROFS checked below must have been set by this open() and is not
    // left over from an earlier call.
    errno = 0;
    EXPECT_LT(open("/dev/rsdd", O_RDWR), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(machine::RouteDevicePath("/dev/rsdc", &device), machine::DevfsRoute::kNoSuchNode);  // no map
    // sdc shows that a disk passed over for want of a map gets no node; this line asks the same of
    // a partition name that is not among the devices listed above.
    EXPECT_EQ(machine::RouteDevicePath("/dev/rsde1", &device), machine::DevfsRoute::kNoSuchNode);

    // The driver serves the host's drives: the image reaches the node, a read-only disk refuses.
    std::vector<io_service_t> drivers = Services(kDriverClass);
    ASSERT_EQ(drivers.size(), 4u);
    // The nodes stand for their disks with their first 64 blocks only, so the image's entries
    // end within those (the driver refuses entries past a medium's real end).
    std::string image = MapHead({HFS("Macintosh HD", 32, 16), HFS("Extra", 48, 16)});
    // The bytes are copied into the CFData, so one object can serve both the write that succeeds
    // and the one that is refused.
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(image.data()),
                                  static_cast<CFIndex>(image.size()));
    EXPECT_EQ(IORegistryEntrySetCFProperty(drivers[0], CFSTR("ReplacePartitionMap"), data), kIOReturnSuccess);
    // Comparing the whole file shows two things at once: the new map arrived, and nothing was
    // added after the 32768 bytes of the image.
    EXPECT_EQ(AsText(capx::test::ReadFile(tree.Dev() + "/sda")), image);
    // Read before the refused write, so the comparison afterwards catches a driver that returns
    // the right error but has already changed some blocks.
    std::string before = AsText(capx::test::ReadFile(tree.Dev() + "/sdd"));
    EXPECT_EQ(IORegistryEntrySetCFProperty(drivers[2], CFSTR("ReplacePartitionMap"), data), kIOReturnNotWritable);
    EXPECT_EQ(AsText(capx::test::ReadFile(tree.Dev() + "/sdd")), before);
    CFRelease(data);
    Release(drivers);
}

// The drive records' texts and the volume survey, as enumeration fills them.
TEST_F(HostMachine, UnreadableDisksAreSkippedWithOneLineEach) {
    tree.AddDisk({.name = "sda", .device = kSATADisk, .model = "Good"});
    tree.AddNode("sda", MapHead({}));
    tree.AddDisk({.name = "sdb", .device = kSCSIDisk, .model = "Absent"});  // no node
    tree.AddDisk({.name = "sdc", .device = kSCSIDisk, .model = "Folder"});
    // A folder can be opened for reading, so open() does not stop it. It is turned away by the
    // file type check that follows in ReadHead.
    MakeFolders(tree.Dev() + "/sdc");
    tree.AddDisk({.name = "sdd", .device = kSCSIDisk, .model = "Short"});
    // ReadHeadFrom gets 1000 bytes and then an end of file, which is no read error; that is why
    // the message counts bytes and gives no errno text.
    tree.AddNode("sdd", MapHead({}).substr(0, 1000));
    tree.AddDisk({.name = "sde", .device = kSCSIDisk, .model = "Fifo"});  // read at once, never waited on
    // Opening a FIFO for reading normally blocks until a writer comes. ReadHead opens with
    // O_NONBLOCK, so it returns at once and the type check can reject it.
    ASSERT_EQ(mkfifo((tree.Dev() + "/sde").c_str(), 0600), 0);
    std::string d = tree.Dev();
    // If the load did block on the FIFO, SIGALRM would end the test program after two minutes
    // instead of leaving it hanging. The alarm is cancelled once the load has returned.
    alarm(120);
    EXPECT_EQ(LoadHost(), "capacity-extender: sdb: skipped: " + d +
                              "/sdb cannot be opened for reading: No such file or directory\n"
                              "capacity-extender: sdc: skipped: " +
                              d +
                              "/sdc is a folder, not a disk; it is not read\n"
                              "capacity-extender: sdd: skipped: " +
                              d +
                              "/sdd ends after 1000 of its first 32768 bytes\n"
                              "capacity-extender: sde: skipped: " +
                              d + "/sde is a FIFO, not a disk; it is not read\n");
    alarm(0);
    std::vector<io_service_t> drivers = Services(kDriverClass);
    // One good disk among four bad ones must still become a drive: a failed head skips that disk
    // and the loop goes on.
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(SearchText(drivers[0], "BSD Name", kDown), "sda");
    Release(drivers);
}

// Root reads any node through its capabilities to override file modes; without them (an
// ordinary user, or root in the child below, which gives them up) the node cannot be opened.
bool DropFileModeOverrides() {
    // The second field is the process to act on; 0 means the caller itself.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface splits the 64 capability bits over two 32-bit structures, so the
    // kernel reads and writes two of them. A single one would be overrun.
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // Both capabilities have numbers below 32 (1 and 2), so they lie in data[0] and the masks are
    // 0x2 and 0x4. Clearing the effective set is enough, since that is the set the kernel checks
    // when a file is opened.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(HostMachine, ADiskOnlyRootMayReadIsNamedWhenNotRoot) {
    tree.AddDisk({.name = "sdb", .device = kSCSIDisk, .model = "Locked"});
    tree.AddNode("sdb", MapHead({}));
    ASSERT_EQ(chmod((tree.Dev() + "/sdb").c_str(), 0), 0);
    // The load runs in a child that holds no override, whoever runs the test; it sends back
    // what it printed and whether a drive was made.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Giving up capabilities would also affect the tests that run later in this process, so it is
    // done in a child whose end takes the change with it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        std::string report = DropFileModeOverrides() ? LoadHost() : "capset failed";
        report += Services(kDriverClass).empty() ? "|no drive" : "|a drive";
        ssize_t n = write(out[1], report.data(), report.size());
        // _exit leaves without running the parent's exit handlers or flushing its copied stdio
        // buffers, and keeps the child from running on into the remaining tests. A short write
        // counts as failure.
        _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // As long as the parent held the writing end open, read() would never report the end of the
    // pipe and the loop below would not finish.
    close(out[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Waited for only after the pipe has been drained; a child blocked on a full pipe could not
    // exit, and the two would wait for each other.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(report, "capacity-extender: sdb: skipped: " + tree.Dev() +
                          "/sdb cannot be opened for reading: Permission denied\n|no drive");
}

// An empty folder is a valid answer and differs from one that cannot be read, which makes the load
// fail. DescribeDisks still writes its registry root, devices and volumes, just without content.
TEST_F(HostMachine, EmptySysBlockIsAMachineWithoutDrives) {
    EXPECT_EQ(LoadHost(), "");
    EXPECT_TRUE(Services(kDriverClass).empty());
    EXPECT_TRUE(machine::Current().devices.empty());
    EXPECT_TRUE(machine::Current().volumes.empty());
}

// Contrasts a loss that is tolerated with one that is not: without the mount table the disks are
// still described and a note is left, while without the block-device folder there is no
// description at all.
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
    EXPECT_EQ(notes, (std::vector<std::string>{s.mountInfoPath +
                                               " cannot be read (No such file or directory): no volumes are listed"}));
    machine::Machine m;
    ASSERT_TRUE(machine::LoadDescription(description, s.sysBlockRoot, &m, &error)) << error;
    // The two devices are sda and its partition sda2.
    EXPECT_EQ(m.devices.size(), 2u);
    EXPECT_TRUE(m.volumes.empty());
    CFRelease(description);

    s.sysBlockRoot = tree.Path("no-sys");
    notes.clear();
    // The null result comes with the reason in error; DescribeHostMachine returns before it has
    // looked at a disk, so there is nothing to release.
    EXPECT_EQ(machine::DescribeHostMachine(s, &notes, &error), nullptr);
    EXPECT_EQ(error, s.sysBlockRoot + " cannot be read: No such file or directory");
}

// EXPECT_EXIT runs Reload() in a child process, so the exit with code 1 does not end the test
// program. The pattern is anchored at both ends and holds one newline, so further output on stderr
// would fail it.
TEST_F(HostMachine, WithoutSysBlockTheProgramStopsWithOneLine) {
    machine::HostSources s = tree.Sources();
    s.sysBlockRoot = tree.Path("no-sys");
    machine::SetHostSourcesForTesting(&s);
    setenv("CAPX_MACHINE", "host", 1);
    EXPECT_EXIT(
        machine::Reload(), testing::ExitedWithCode(1),
        "^capacity-extender: CAPX_MACHINE=host: " + s.sysBlockRoot + " cannot be read: No such file or directory\n$");
}

TEST_F(HostMachine, DriveIconsAreWrittenUnderTheStateFolder) {
    const char* old = getenv("XDG_STATE_HOME");
    // Copied at once, because the setenv() below may invalidate the pointer that getenv()
    // returned.
    std::string saved = old != nullptr ? old : "";
    setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
    machine::HostSources s = machine::ThisHostSources();
    std::string root = tree.Path("state") + "/capacity-extender/host/SystemRoot";
    EXPECT_EQ(s.systemRoot, root);
    for (const char* file : {"Internal.icns", "External.icns"}) {
        std::vector<uint8_t> icon = capx::test::ReadFile(
            root + "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/" + file);
        // The checks below read the first eight bytes, a four-letter type and a big-endian length
        // that counts the whole file, so a shorter file has to stop the test here.
        ASSERT_GT(icon.size(), 8u) << file;
        EXPECT_EQ(std::string(icon.begin(), icon.begin() + 4), "icns");
        EXPECT_EQ(capx::test::GetBE32(icon, 4), icon.size()) << file;
    }
    setenv("XDG_STATE_HOME", "/proc/no-such-folder", 1);  // nothing can be written there
    // An empty root is how HostIconRoot reports failure; DescribeDisks then leaves "SystemRoot"
    // out, and the machine can still be described.
    EXPECT_EQ(machine::ThisHostSources().systemRoot, "");
    if (old != nullptr)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");

    // The description names the folder, so the drive's icon path leads to the file.
    tree.AddDisk({.name = "sda", .device = kUSBDisk, .model = "Stick", .removable = true});
    tree.AddNode("sda", MapHead({}));
    s = tree.Sources();
    // The icons written in the first half of the test are still in the fixture tree, although
    // XDG_STATE_HOME has been put back, so the root is handed over directly.
    s.systemRoot = root;
    machine::SetHostSourcesForTesting(&s);
    setenv("CAPX_MACHINE", "host", 1);
    machine::Reload();
    EXPECT_EQ(
        machine::ResolveSystemPath("/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/External.icns"),
        root + "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/External.icns");
}

// Heads of real disks and images: taken only with 'ER' in block 0 and 'PM' in block 1.
TEST_F(HostMachine, RealDiskHeadsAreTakenOnlyWithAMapAtA512ByteStride) {
    const char* realdata = getenv("CAPX_REALDATA");
    struct stat st;
    // The samples are optional: without them the test is reported as skipped and not as failed.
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
        {"sde", "hfs/hdi-mac-hfsp-j.vol.xz", false},              // a bare HFS Plus volume
    };
    std::string expectedTaken;
    for (const Case& c : cases) {
        std::string path = std::string(realdata) + "/" + c.file;
        if (stat(path.c_str(), &st) != 0) GTEST_SKIP() << path << " is absent";
        // head cuts a larger image to the 64 blocks that ReadHead wants; a compressed sample is
        // unpacked first, so that the cut applies to the disk's bytes.
        std::string command = std::string(strstr(c.file, ".xz") ? "xz -dc '" : "cat '") + path + "' | head -c 32768";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string head;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) head.append(buffer, n);
        pclose(p);
        // A shorter head would be skipped with a note, and a sample expected to be refused would
        // then be refused for the wrong reason.
        ASSERT_EQ(head.size(), 32768u) << c.file;
        tree.AddDisk({.name = c.name, .device = kSCSIDisk, .model = c.file});
        tree.AddNode(c.name, head);
        // The cases are listed in the sorted order of their disk names, so the expected text, "sda
        // sdb sdc", can be compared with the enumeration as it stands.
        if (c.taken) expectedTaken += std::string(expectedTaken.empty() ? "" : " ") + c.name;
    }
    // A disk that is readable but has no map is passed over silently; notes are left for disks
    // whose head cannot be had. With 2048-byte blocks the 'PM' is not at byte 512, so sdd counts
    // as having no map.
    EXPECT_EQ(LoadHost(), "");
    std::string taken;
    std::vector<io_service_t> drivers = Services(kDriverClass);
    for (io_service_t d : drivers) taken += (taken.empty() ? "" : " ") + SearchText(d, "BSD Name", kDown);
    Release(drivers);
    EXPECT_EQ(taken, expectedTaken);
}
