// SPDX-License-Identifier: GPL-2.0-or-later
// The mounted-volume survey against machine descriptions: which volumes a drive takes (a
// substring match), what each record holds, the bound of 64 records, volumes without a
// device name, the bounded root directory walk, the borrowed raw-device descriptor, and the
// pages of a drive's volume table that clearing it leaves untouched.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "partmap/PartitionMap.h"
#include "platform/Carbon/FSRefPrivate.h"
#include "platform/Carbon/FilesPrivate.h"
#include "tests/support/HfsImage.h"
#include "tests/support/MachineFixture.h"
#include "volumes/HFSVolume.h"
#include "volumes/VolumeInfo.h"

using capx::test::Description;
using capx::test::Entry;
using capx::test::HfsPlusHeaderFields;
using capx::test::MachineFixture;
using capx::test::VolumeSpec;

namespace {

const UInt16 kHPlus = 0x482B;
const UInt16 kBD = 0x4244;

HfsPlusHeaderFields Header(bool journaled) {
    HfsPlusHeaderFields h;
    h.attributes = journaled ? 0x80002100 : 0x80000100;
    return h;
}

bool AllZero(const VolumeInfoRecord& r) {
    const UInt8* b = reinterpret_cast<const UInt8*>(&r);
    for (size_t i = 0; i < sizeof r; i++)
        if (b[i] != 0) return false;
    return true;
}

// Survey output big enough for 64 records, with guard bytes behind the last one.
struct SurveyOutput {
    VolumeInfoRecord records[kMaxVolumesPerDrive];
    UInt8 guard[4096];
};

class VolumeSurveyTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDescriptor_ = gUnixReadFileRef;
        gUnixReadFileRef = 0;
        out_ = new SurveyOutput();  // cleared, as the drive table is
        memset(out_->guard, 0x5A, sizeof out_->guard);
    }
    void TearDown() override {
        for (UInt8 b : out_->guard) ASSERT_EQ(b, 0x5A) << "the survey wrote past the volume array";
        delete out_;
        gUnixReadFileRef = savedDescriptor_;
        capx::carbon::SetCatInfoAnswerForTesting(nullptr);
    }
    // A survey into a cleared array, as each drive's array of the drive table is.
    SInt32 Survey(const char* drivePath) {
        memset(out_->records, 0, sizeof out_->records);
        return GetBSDDrivesVolumes(drivePath, out_->records, false);
    }
    std::vector<std::string> Names(SInt32 count) const {
        std::vector<std::string> names;
        for (SInt32 i = 0; i < count; i++) names.push_back(out_->records[i].volumeNameCStr);
        return names;
    }
    void ExpectRestZero(SInt32 count) const {
        for (SInt32 i = count; i < kMaxVolumesPerDrive; i++) EXPECT_TRUE(AllZero(out_->records[i])) << "record " << i;
    }

    MachineFixture machine_;
    SurveyOutput* out_ = nullptr;

private:
    SInt32 savedDescriptor_ = 0;
};

// Volumes on several drives: disk0 (one journaled HFS Plus volume), disk1 (HFS Plus, HFS
// over a journaled header that must not be read), disk10 and disk11 (whose raw paths contain
// /dev/rdisk1), disk2 (an HFS wrapper around a journaled HFS Plus volume).
Description SeveralDrives(MachineFixture& machine) {
    Description d;
    std::string system = machine.Path("disk0s3.img");
    std::string data = machine.Path("disk1s3.img");
    std::string classic = machine.Path("disk1s5.img");
    std::string wrapped = machine.Path("disk2s3.img");
    EXPECT_TRUE(capx::test::MakeHfsPlusImage(system, 1 << 20, Header(true)));
    EXPECT_TRUE(capx::test::MakeHfsPlusImage(data, 1 << 20, Header(false)));
    EXPECT_TRUE(capx::test::MakeHfsPlusImage(classic, 1 << 20, Header(true)));
    EXPECT_TRUE(capx::test::MakeHfsWrapperImage(wrapped, 1 << 20, 4096, 6, 10, Header(true)));
    d.devices = {{"disk0s3", system}, {"disk1s3", data}, {"disk1s5", classic}, {"disk2s3", wrapped}};
    d.volumes = {
        {"System", "disk0s3", 0, kHPlus, 500107862016, 1536},
        {"Data", "disk1s3", 0, kHPlus, 1073741824, 0},
        {"Classic", "disk1s5", 0, kBD, 1048576, 1024},
        {"Ten", "disk10s2", 0, kHPlus, 2048, 1024},  // no device node: the check cannot open it
        {"Eleven", "disk11s3", 0x4953, kBD, 4096, 0},
        {"Wrapped", "disk2s3", 0, kHPlus, 137438953472, 0},
    };
    Entry slice("System Slice", "IOMedia");
    slice.Set("BSD Name", capx::test::Str("disk0s3")).Set("Preferred Block Size", capx::test::Int(4096));
    Entry disk0 = capx::test::DriveEntry("com_VexmorUSA_ATA6BlockStorageDriver", "disk0", 500107862016);
    disk0.children[0].Add(slice);
    d.registry = Entry("Root", "IORegistryEntry").Add(disk0);
    return d;
}

}  // namespace

TEST_F(VolumeSurveyTest, EachDriveTakesTheVolumesWhosePathContainsItsOwn) {
    machine_.Load(SeveralDrives(machine_));
    struct Case {
        const char* drivePath;
        std::vector<std::string> names;
    } cases[] = {
        {"/dev/rdisk0", {"System"}},
        {"/dev/rdisk1", {"Data", "Classic", "Ten", "Eleven"}},  // rdisk10s2 and rdisk11s3 contain rdisk1
        {"/dev/rdisk2", {"Wrapped"}},
        {"/dev/rdisk3", {}},
        {"", {"System", "Data", "Classic", "Ten", "Eleven", "Wrapped"}},  // a drive without a BSD name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drivePath);
        SInt32 count = Survey(c.drivePath);
        EXPECT_EQ(count, SInt32(c.names.size()));
        EXPECT_EQ(Names(count), c.names);
        ExpectRestZero(count);
        EXPECT_EQ(gUnixReadFileRef, c.names.empty() ? 0 : -1);
        gUnixReadFileRef = 0;
    }
}

// Each record carries the map entry of its partition as the registry gives it: the "Partition
// ID" of the medium of its BSD name, when that medium lies on the surveyed drive's whole disk.
TEST_F(VolumeSurveyTest, RecordsCarryTheMapEntryOfTheirPartition) {
    Description d = SeveralDrives(machine_);
    auto Slice = [](const char* bsd, int id) {
        return Entry(bsd, "IOMedia").Set("BSD Name", capx::test::Str(bsd)).Set("Partition ID", capx::test::Int(id));
    };
    d.registry->children[0].children[0].children[0].Set("Partition ID", capx::test::Int(3));  // disk0s3
    Entry disk1 = capx::test::DriveEntry("com_VexmorUSA_ATA6BlockStorageDriver", "disk1", 1 << 30);
    disk1.children[0].Add(
        Entry("IOApplePartitionScheme", "IOApplePartitionScheme").Add(Slice("disk1s3", 3)).Add(Slice("disk1s5", 5)));
    Entry disk10 = capx::test::DriveEntry("com_VexmorUSA_ATA6BlockStorageDriver", "disk10", 1 << 30);
    disk10.children[0].Add(Slice("disk10s2", 2));
    d.registry->Add(disk1).Add(disk10);
    machine_.Load(d);

    struct Case {
        const char* drivePath;
        std::vector<std::string> entries;  // name:entry of each record
    } cases[] = {
        {"/dev/rdisk0", {"System:3"}},
        // disk10s2 is entry 2 of disk10, not of disk1; disk11s3 has no medium in the registry.
        {"/dev/rdisk1", {"Data:3", "Classic:5", "Ten:0", "Eleven:0"}},
        {"/dev/rdisk10", {"Ten:2"}},
        {"/dev/rdisk2", {"Wrapped:0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drivePath);
        SInt32 count = Survey(c.drivePath);
        std::vector<std::string> entries;
        for (SInt32 i = 0; i < count; i++)
            entries.push_back(std::string(out_->records[i].volumeNameCStr) + ":" +
                              std::to_string(out_->records[i].mapEntry));
        EXPECT_EQ(entries, c.entries);
        gUnixReadFileRef = 0;
    }
}

TEST_F(VolumeSurveyTest, RecordsDescribeTheirVolumes) {
    machine_.Load(SeveralDrives(machine_));
    ASSERT_EQ(Survey(""), 6);
    EXPECT_EQ(gUnixReadFileRef, -1) << "the journal checks close what they open";

    const VolumeInfoRecord& r = out_->records[0];
    EXPECT_STREQ(r.rawDevicePath, "/dev/rdisk0s3");
    EXPECT_STREQ(r.devicePath, "/dev/disk0s3");
    EXPECT_STREQ(r.totalSizeText, "465.8 GB");
    EXPECT_STREQ(r.freeSizeText, "1.5 KB");
    EXPECT_STREQ(r.fileSystemName, "MacOS Extended");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.volumeNamePStr + 1), r.volumeNamePStr[0]), "System");
    EXPECT_STREQ(r.volumeNameCStr, "System");
    EXPECT_EQ(+r.rootDirInfo.dirInfo.ioDrDirID, 2);
    EXPECT_EQ(+r.rootDirInfo.dirInfo.ioDrParID, 1);
    ASSERT_NE(+r.volParms.vMDeviceID, nullptr);
    EXPECT_STREQ(static_cast<const char*>(r.volParms.vMDeviceID), "disk0s3");
    EXPECT_EQ(+r.volumeInfo.ioVSigWord, kHPlus);
    EXPECT_EQ(+r.volumeInfo.ioVTotalBytes, 500107862016u);
    EXPECT_EQ(+r.totalBytes, 500107862016u);
    EXPECT_EQ(+r.preferredBlockSize, 4096);
    EXPECT_EQ(+r.vRefNum, -1);
    SInt16 rootVolume = 0;
    EXPECT_TRUE(capx::carbon::FSRefGetVolumeRoot(&r.rootRef, &rootVolume));
    EXPECT_EQ(rootVolume, -1);
    EXPECT_NE(+r.volumeIcon, 0u);

    struct Want {
        const char* name;
        const char* fileSystem;
        SInt64 blockSize;
        bool journaled;
    } want[] = {
        {"System", "MacOS Extended", 4096, true},     {"Data", "MacOS Extended", 512, false},
        {"Classic", "MacOS Standard", 512, false},  // 'BD': its journaled header is never read
        {"Ten", "MacOS Extended", 512, false},      // the device does not open
        {"Eleven", "PC DOS File System", 512, false}, {"Wrapped", "MacOS Extended", 512, true},
    };
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(want[i].name);
        EXPECT_STREQ(out_->records[i].volumeNameCStr, want[i].name);
        EXPECT_STREQ(out_->records[i].fileSystemName, want[i].fileSystem);
        EXPECT_EQ(+out_->records[i].preferredBlockSize, want[i].blockSize);
        EXPECT_EQ(bool(out_->records[i].journaled), want[i].journaled);
        EXPECT_EQ(+out_->records[i].vRefNum, -(i + 1));
    }
}

TEST_F(VolumeSurveyTest, OnlyTheMatchingVolumeAmongThree) {
    Description d;
    d.volumes = {
        {"One", "disk3s1", 0, kBD, 1, 1}, {"Two", "disk4s2", 0, kBD, 1024, 1}, {"Three", "disk3s3", 0, kBD, 1, 1}};
    machine_.Load(d);
    ASSERT_EQ(Survey("/dev/rdisk4"), 1);
    EXPECT_STREQ(out_->records[0].volumeNameCStr, "Two");
    EXPECT_EQ(+out_->records[0].vRefNum, -2);
    EXPECT_STREQ(out_->records[0].totalSizeText, "1 KB");
    ExpectRestZero(1);
    EXPECT_EQ(gUnixReadFileRef, 0) << "no HFS Plus volume, nothing opened";
}

TEST_F(VolumeSurveyTest, SeventyMatchingVolumesFillSixtyFourRecords) {
    Description d;
    for (int i = 1; i <= 70; i++)
        d.volumes.push_back({"Vol" + std::to_string(i), "disk5s" + std::to_string(i), 0, kBD, 1 << 20, 0});
    machine_.Load(d);
    ASSERT_EQ(Survey("/dev/rdisk5"), kMaxVolumesPerDrive);
    EXPECT_STREQ(out_->records[0].rawDevicePath, "/dev/rdisk5s1");
    EXPECT_STREQ(out_->records[63].rawDevicePath, "/dev/rdisk5s64");
    EXPECT_STREQ(out_->records[63].volumeNameCStr, "Vol64");
    // The guard behind the array is checked in TearDown.
}

TEST_F(VolumeSurveyTest, AVolumeWithoutADeviceNameEndsTheWalk) {
    Description d;
    d.volumes = {
        {"Local", "disk1s1", 0, kBD, 1, 1}, {"Network", "", 0x6375, 0x4B47, 1, 1}, {"Later", "disk1s2", 0, kBD, 1, 1}};
    machine_.Load(d);

    // The answer without a device name counts as a failed request: "Later" is never looked at.
    ASSERT_EQ(Survey("/dev/rdisk1"), 1);
    EXPECT_STREQ(out_->records[0].volumeNameCStr, "Local");
    ExpectRestZero(1);

    // An empty drive path is found in the empty paths of the network volume, so it is taken.
    ASSERT_EQ(Survey(""), 2);
    const VolumeInfoRecord& net = out_->records[1];
    EXPECT_STREQ(net.rawDevicePath, "");
    EXPECT_STREQ(net.devicePath, "");
    EXPECT_STREQ(net.volumeNameCStr, "") << "a failed request leaves the name alone";
    EXPECT_STREQ(net.fileSystemName, "Network File System (NFS)");
    EXPECT_EQ(+net.preferredBlockSize, 512);
    ExpectRestZero(2);
}

TEST_F(VolumeSurveyTest, AColonInAVolumeNameNamesNoOtherVolume) {
    // "Y:" would read as the volume name of "Y" in the device-name request; the File Manager
    // shows a colon in a name as a slash, so each volume keeps its own device.
    Description d;
    d.volumes = {{"Y:", "disk1s1", 0, kBD, 1, 1}, {"Y", "disk2s1", 0, kBD, 1, 1}, {"Later", "disk1s2", 0, kBD, 1, 1}};
    machine_.Load(d);
    struct Case {
        const char* drivePath;
        std::vector<std::string> names;
        std::vector<std::string> rawPaths;
    } cases[] = {
        {"/dev/rdisk1", {"Y/", "Later"}, {"/dev/rdisk1s1", "/dev/rdisk1s2"}},
        {"/dev/rdisk2", {"Y"}, {"/dev/rdisk2s1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drivePath);
        SInt32 count = Survey(c.drivePath);
        EXPECT_EQ(Names(count), c.names);
        std::vector<std::string> rawPaths;
        for (SInt32 i = 0; i < count; i++) rawPaths.push_back(out_->records[i].rawDevicePath);
        EXPECT_EQ(rawPaths, c.rawPaths);
        ExpectRestZero(count);
    }
}

TEST_F(VolumeSurveyTest, DeviceNameRequestStatusAndPaths) {
    Description d;
    d.volumes = {{"Local", "disk1s1", 0, kBD, 1, 1}, {"Network", "", 0x6375, 0x4B47, 1, 1}};
    machine_.Load(d);
    VolumeInfoRecord& r = out_->records[0];
    memset(&r, 0, sizeof r);
    r.vRefNum = -1;
    GetVolRootDirInfo(&r);
    EXPECT_EQ(GetVolvMDeviceID(&r), noErr);
    EXPECT_STREQ(r.rawDevicePath, "/dev/rdisk1s1");
    EXPECT_STREQ(r.volumeNameCStr, "Local");

    strcpy(r.volumeNameCStr, "kept");
    r.vRefNum = -2;
    EXPECT_NE(GetVolvMDeviceID(&r), noErr);
    EXPECT_STREQ(r.rawDevicePath, "");
    EXPECT_STREQ(r.devicePath, "");
    EXPECT_STREQ(r.volumeNameCStr, "kept");

    r.vRefNum = -3;  // no such volume
    strcpy(r.rawDevicePath, "/dev/rdisk9");
    EXPECT_EQ(GetVolvMDeviceID(&r), nsvErr);
    EXPECT_STREQ(r.rawDevicePath, "");
    memset(&r, 0, sizeof r);
}

namespace {
int gCatInfoRequests = 0;
// A catalog that never reaches the root: every directory names itself as its parent.
OSErr EndlessParents(CInfoPBRec* pb) {
    gCatInfoRequests++;
    pb->dirInfo.ioDrDirID = 100 + gCatInfoRequests;
    pb->dirInfo.ioDrParID = 100 + gCatInfoRequests;
    return noErr;
}
}  // namespace

TEST_F(VolumeSurveyTest, RootDirectoryWalkIsBounded) {
    Description d;
    d.volumes = {{"Loop", "disk1s1", 0, kBD, 1, 1}};
    machine_.Load(d);
    capx::carbon::SetCatInfoAnswerForTesting(EndlessParents);
    VolumeInfoRecord& r = out_->records[0];
    memset(&r, 0, sizeof r);
    r.vRefNum = -1;
    gCatInfoRequests = 0;
    GetVolRootDirInfo(&r);
    EXPECT_EQ(gCatInfoRequests, 64);
    EXPECT_EQ(+r.rootDirInfo.dirInfo.ioDrDirID, 164) << "the record holds the last answer";
    capx::carbon::SetCatInfoAnswerForTesting(nullptr);
    memset(&r, 0, sizeof r);
}

TEST_F(VolumeSurveyTest, ADescriptorAlreadyOpenIsBorrowedAndLeftOpen) {
    machine_.Load(SeveralDrives(machine_));
    // A drive is open in the shared descriptor: the checks read it instead of opening the
    // volumes, and leave it open.
    std::string selected = machine_.Path("selected.img");
    ASSERT_TRUE(capx::test::MakeHfsPlusImage(selected, 1 << 20, Header(true)));
    int fd = open(selected.c_str(), O_RDONLY);
    ASSERT_GT(fd, 0);
    gUnixReadFileRef = fd;

    ASSERT_EQ(Survey("/dev/rdisk1"), 4);
    EXPECT_EQ(gUnixReadFileRef, fd);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
    EXPECT_TRUE(out_->records[0].journaled) << "Data is checked through the open descriptor";
    close(fd);
}

// Without a volume the walk writes no record: what the array held stays.
TEST_F(VolumeSurveyTest, NoVolumesAtAll) {
    machine_.Load(Description{});
    memset(out_->records, 0xCC, sizeof out_->records);
    EXPECT_EQ(GetBSDDrivesVolumes("/dev/rdisk0", out_->records, false), 0);
    const UInt8* b = reinterpret_cast<const UInt8*>(out_->records);
    EXPECT_TRUE(std::all_of(b, b + sizeof out_->records, [](UInt8 v) { return v == 0xCC; }));
}

// The drive table is one large cleared block, as start-up makes it. The survey writes the
// records it keeps and the one after them; a page of the array that no record reaches is
// never touched, neither written nor read (mincore counts a shared zero page as resident),
// and no call clears it.
TEST_F(VolumeSurveyTest, ClearingLeavesUntouchedPagesOfTheTableAlone) {
    machine_.Load(SeveralDrives(machine_));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const int kDrives = 3;
    const size_t table = sizeof(VolumeInfoRecord) * kMaxVolumesPerDrive;
    Ptr block = NewPtrClear(static_cast<Size>(kDrives * table));
    ASSERT_NE(block, nullptr);
    auto* volumes = reinterpret_cast<VolumeInfoRecord*>(block);
    // Resident pages wholly inside records [from, kMaxVolumesPerDrive) of drive d.
    auto residentPages = [&](int d, int from, size_t* pages) {
        uintptr_t lo = reinterpret_cast<uintptr_t>(&volumes[d * kMaxVolumesPerDrive + from]);
        uintptr_t hi = reinterpret_cast<uintptr_t>(&volumes[(d + 1) * kMaxVolumesPerDrive]);
        lo = (lo + page - 1) / page * page;
        hi = hi / page * page;
        *pages = (hi - lo) / page;
        std::vector<unsigned char> in(*pages);
        EXPECT_EQ(mincore(reinterpret_cast<void*>(lo), hi - lo, in.data()), 0) << strerror(errno);
        size_t resident = 0;
        for (unsigned char v : in) resident += v & 1;
        return resident;
    };
    struct Case {
        const char* drivePath;
        SInt32 count;
    } cases[] = {{"/dev/rdisk0", 1}, {"/dev/rdisk1", 4}, {"/dev/rdisk3", 0}};
    for (int d = 0; d < kDrives; d++) {
        SCOPED_TRACE(cases[d].drivePath);
        EXPECT_EQ(GetBSDDrivesVolumes(cases[d].drivePath, &volumes[d * kMaxVolumesPerDrive], false), cases[d].count);
        gUnixReadFileRef = 0;
        // The walk writes the records it keeps and the one after them, where it looks at each
        // volume that it does not keep.
        size_t pages = 0;
        EXPECT_EQ(residentPages(d, cases[d].count + 1, &pages), 0u) << "of " << pages << " untouched pages";
        EXPECT_GT(pages, 50u);
    }

    // Written over, the table is surveyed again: every record the walk looks at a volume in
    // is cleared before it is filled (the same records come out), the one after them is
    // cleared, and the walk writes nothing further.
    std::vector<VolumeInfoRecord> first(volumes, volumes + kDrives * kMaxVolumesPerDrive);
    memset(block, 0xA5, kDrives * table);
    for (int d = 0; d < kDrives; d++) {
        SCOPED_TRACE(cases[d].drivePath);
        ASSERT_EQ(GetBSDDrivesVolumes(cases[d].drivePath, &volumes[d * kMaxVolumesPerDrive], false), cases[d].count);
        gUnixReadFileRef = 0;
        for (SInt32 i = 0; i < cases[d].count; i++) {
            const VolumeInfoRecord& r = volumes[d * kMaxVolumesPerDrive + i];
            EXPECT_STREQ(r.volumeNameCStr, first[d * kMaxVolumesPerDrive + i].volumeNameCStr) << "record " << i;
            EXPECT_STREQ(r.totalSizeText, first[d * kMaxVolumesPerDrive + i].totalSizeText) << "record " << i;
            EXPECT_EQ(r.mapEntry, first[d * kMaxVolumesPerDrive + i].mapEntry) << "record " << i;
            const char* name = r.volumeNameCStr;
            const char* after = name + strlen(name);
            EXPECT_TRUE(std::all_of(after, name + sizeof r.volumeNameCStr, [](char c) { return c == 0; }))
                << "record " << i << " keeps bytes of the earlier content";
        }
        EXPECT_TRUE(AllZero(volumes[d * kMaxVolumesPerDrive + cases[d].count]));
        const UInt8* rest = reinterpret_cast<const UInt8*>(&volumes[d * kMaxVolumesPerDrive + cases[d].count + 1]);
        const UInt8* end = reinterpret_cast<const UInt8*>(&volumes[(d + 1) * kMaxVolumesPerDrive]);
        EXPECT_TRUE(std::all_of(rest, end, [](UInt8 v) { return v == 0xA5; })) << "the walk wrote past its records";
    }
    DisposePtr(block);
}
