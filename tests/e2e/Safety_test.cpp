// SPDX-License-Identifier: GPL-2.0-or-later
// Whole console runs that try to lose a volume or a map: reverting a drive that was never
// extended, reverting twice, clicking after the popup went back to "Select a drive", maps
// whose entries are out of disk order, and a write-protected drive. Each run checks the alerts
// and the first 32 KiB of the images on disk, byte for byte.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

using capx::e2e::Result;
using capx::test::ApmEntry;
using capx::test::ApmMap;

namespace {

const char* const kUnableToFix = "ALERT Error: Sorry, Unable to fix Partition Map on the currently selected drive.";
const char* const kReverted =
    "ALERT Note: The Extended Partition has been reverted. Please click on the Extend Capacity Now Button.";
const char* const kCreated =
    "ALERT Note: A new drive volume has been created with the extra capacity of the drive. Please restart your "
    "Macintosh, run Disk Utility and initialize the new volume.";
const char* const kOverlap =
    "  The new partition map would give the same blocks to two entries; the map's entries may not be in disk "
    "order. Nothing was written.";

std::vector<std::string> AlertLines(const std::string& out) {
    std::vector<std::string> lines;
    bool inAlert = false;
    for (const std::string& line : capx::e2e::LinesStartingWith(out, "")) {
        bool explanation = line.compare(0, 2, "  ") == 0;
        if (line.compare(0, 6, "ALERT ") == 0 || (inAlert && explanation)) {
            lines.push_back(line);
            inAlert = true;
        } else {
            inAlert = false;
        }
    }
    return lines;
}

// The alert lines without the explanation of a success, which names the backup of the run.
std::vector<std::string> AlertMessages(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : AlertLines(out))
        if (line.compare(0, 6, "ALERT ") == 0) lines.push_back(line);
    return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using capx::test::MakeEntry;

class SafetyConsole : public testing::Test {
protected:
    Result Console(const std::string& machine, const std::string& input, const char* language = nullptr) {
        capx::e2e::Launch l;
        l.input = input;
        l.env = {{"CAPX_MACHINE", machine}, {"XDG_STATE_HOME", dir_.Path("state")}};
        l.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        if (language != nullptr) l.env.push_back({"LANGUAGE", language});
        return capx::e2e::Run(l);
    }

    std::string Demo() {
        std::string machine = capx::e2e::WriteDemo(dir_.Path("demo"));
        EXPECT_FALSE(machine.empty()) << "capx-machine demo failed";
        return machine;
    }
    std::string DemoImage(const char* name) const { return dir_.Path(std::string("demo/") + name); }

    static std::vector<uint8_t> Head(const std::string& image) {
        return capx::test::ReadAt(image, 0, capx::test::kApmHeadBytes);
    }

    // A machine of its own: one drive of the driver whose image holds the map; the registry
    // says the drive has `sizeBytes`, and the image has `fileBytes` (the same when 0).
    std::string OwnDrive(const ApmMap& map, bool readOnly = false, SInt64 sizeBytes = SInt64{256} << 30,
                         SInt64 fileBytes = 0) {
        image_ = dir_.Path("own.img");
        unlink(image_.c_str());
        EXPECT_TRUE(capx::test::MakeSparseImage(image_, static_cast<uint64_t>(fileBytes != 0 ? fileBytes : sizeBytes)));
        EXPECT_TRUE(capx::test::WriteAt(image_, 0, capx::test::BuildApmHead(map)));
        capx::test::Description d;
        d.registry = capx::test::Entry("Root", "IORegistryEntry")
                         .Add(capx::test::DriveEntry("com_VexmorUSA_ATA6BlockStorageDriver", "disk5", sizeBytes,
                                                     "Own Drive"));
        d.devices = {{"disk5", image_, readOnly}};
        std::string path = dir_.Path("own.plist");
        std::ofstream(path) << capx::test::DescriptionXml(d);
        return path;
    }

    // parted's verdict on an image: its partition lines, or its complaint.
    static std::string Parted(const std::string& image) {
        return capx::e2e::Shell("parted -sm " + capx::e2e::Quote(image) + " unit s print 2>&1");
    }
    static bool HaveParted() { return !capx::e2e::Shell("command -v parted").empty(); }

    capx::test::TempDir dir_;
    std::string image_;
};

TEST_F(SafetyConsole, RevertNeverFreesTheVolumeOfADriveThatWasNeverExtended) {
    std::string machine = Demo();
    ASSERT_FALSE(machine.empty());
    const std::vector<uint8_t> before = Head(DemoImage("disk1.img"));
    Result r = Console(machine, "select 3\nrevert\nshow\n");
    ASSERT_EQ(r.status, 4) << "the last click failed; " << r.err;
    EXPECT_EQ(
        AlertLines(r.out),
        (std::vector<std::string>{
            kUnableToFix, "  The partition to be freed holds the volume \"Macintosh HD\". Nothing was changed."}));
    EXPECT_EQ(capx::test::FirstDifference(before, Head(DemoImage("disk1.img"))), "");

    // In German, with the volume's name in the German quotes.
    r = Console(machine, "select 3\nrevert\n", "de");
    EXPECT_EQ(AlertLines(r.out),
              (std::vector<std::string>{
                  "ALERT Fehler: Die Partitionstabelle des gewählten Laufwerks kann leider nicht geändert werden.",
                  "  Die freizugebende Partition enthält das Volume „Macintosh HD“. Es wurde nichts geändert."}));
    EXPECT_EQ(capx::test::FirstDifference(before, Head(DemoImage("disk1.img"))), "");

    // Extending and then reverting still works: the new partition holds no volume yet.
    r = Console(machine, "select 3\nextend\n");
    EXPECT_EQ(AlertMessages(r.out), std::vector<std::string>{kCreated});
    r = Console(machine, "select 3\nrevert\nrevert\n");
    EXPECT_EQ(AlertMessages(r.out), (std::vector<std::string>{kReverted, kUnableToFix}));
    EXPECT_TRUE(Contains(r.out, "holds the volume \"Macintosh HD\"")) << r.out;
    // The map is the one the demo began with, but for block 0's count of the whole drive and
    // the free entry that now reaches the drive's end.
    std::vector<uint8_t> after = Head(DemoImage("disk1.img"));
    EXPECT_EQ(capx::test::FirstDifference(std::vector<uint8_t>(before.begin() + 512, before.begin() + 3 * 512),
                                          std::vector<uint8_t>(after.begin() + 512, after.begin() + 3 * 512)),
              "");
    EXPECT_EQ(capx::test::EntryField(after, 3, capx::test::kApmPyPartStart), 268435264u);
    EXPECT_EQ(capx::test::EntryText(after, 3, capx::test::kApmParType), "Apple_Free");
}

TEST_F(SafetyConsole, ASecondRevertOfTheExtendedDriveIsRefused) {
    std::string machine = Demo();
    ASSERT_FALSE(machine.empty());
    std::vector<uint8_t> expected = Head(DemoImage("disk4.img"));
    Result r = Console(machine, "select 6\nrevert\nrevert\n");
    ASSERT_EQ(r.status, 4) << "the last click failed; " << r.err;
    std::vector<std::string> alerts = AlertLines(r.out);
    ASSERT_GE(alerts.size(), 3u) << r.out;
    EXPECT_EQ(alerts[0], kReverted);
    EXPECT_EQ(std::vector<std::string>(alerts.end() - 2, alerts.end()),
              (std::vector<std::string>{
                  kUnableToFix, "  The partition to be freed holds the volume \"Media\". Nothing was changed."}));

    // Only the first revert reached the disk: the extension's partition and the 16 free blocks
    // behind it are one free entry; "Media" is as it was.
    using capx::test::PutBE32;
    const size_t e3 = 3 * 512;
    memcpy(expected.data() + e3 + capx::test::kApmParType, "Apple_Free\0\0\0\0\0\0\0\0\0\0", 20);
    memset(expected.data() + e3 + capx::test::kApmPartName, 0, 32);  // named as free space is
    PutBE32(expected, e3 + capx::test::kApmPartBlkCnt, 708337680u);
    PutBE32(expected, e3 + capx::test::kApmDataCnt, 708337680u);
    memset(expected.data() + 4 * 512, 0, 512);
    for (size_t k = 1; k <= 3; k++) PutBE32(expected, k * 512 + capx::test::kApmMapBlkCnt, 3);
    EXPECT_EQ(capx::test::FirstDifference(expected, Head(DemoImage("disk4.img"))), "");

    // The next run refuses as well.
    r = Console(machine, "select 6\nrevert\n");
    EXPECT_EQ(AlertMessages(r.out), std::vector<std::string>{kUnableToFix});
    EXPECT_EQ(capx::test::FirstDifference(expected, Head(DemoImage("disk4.img"))), "");
}

TEST_F(SafetyConsole, SelectADriveLeavesNothingForTheButtons) {
    std::string machine = Demo();
    ASSERT_FALSE(machine.empty());
    // The FireWire drive's node no longer opens.
    ASSERT_EQ(unlink(DemoImage("disk3.img").c_str()), 0);
    const std::vector<uint8_t> before = Head(DemoImage("disk1.img"));
    struct Case {
        const char* what;
        const char* choice;  // after select 3
        std::vector<std::string> alerts;
    } const cases[] = {
        {"the user chooses Select a drive", "select 1\n", {}},
        {"a drive refused by the size test",
         "select 4\n",
         {"ALERT Error: Please select a drive greater than 128 Gigabytes in size."}},
        {"a drive whose node does not open", "select 5\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = Console(machine, std::string("select 3\n") + c.choice + "extend\nrevert\nshow\nmap\n");
        ASSERT_EQ(r.status, 4) << "the last click failed; " << r.err;
        EXPECT_EQ(AlertLines(r.out), c.alerts);
        EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "inactive").size(), 2u) << r.out;
        std::string shown = r.out.substr(r.out.rfind("popup value"));
        EXPECT_TRUE(Contains(shown, "popup value 1\n")) << shown;
        EXPECT_TRUE(Contains(shown, "stxt 1: \nstxt 2: \nstxt 3: \npush 1: inactive\npush 2: inactive\n")) << shown;
        EXPECT_TRUE(Contains(shown, "/Contents/Resources/unknownDevice.icns\nicon 4:")) << shown;
        EXPECT_TRUE(Contains(shown, "\nmap: none\n")) << "the layout of the earlier drive is gone\n" << shown;
        EXPECT_EQ(capx::test::FirstDifference(before, Head(DemoImage("disk1.img"))), "");
    }
}

// A map whose entries are not in disk order: the free entry listed before "later" lies at the
// start of the disk, and "later" lies behind the free space the extension would take.
ApmMap OutOfOrder() {
    ApmMap m;
    m.blockCount = 268435456;
    m.entries = {capx::test::MapEntry(), MakeEntry("Apple_HFS", 400000000, 1000000, "later"),
                 MakeEntry("Apple_HFS", 64, 1000, "first"), MakeEntry("Apple_Free", 1064, 100)};
    return m;
}

TEST_F(SafetyConsole, OutOfOrderMapsGetNoOverlappingEntries) {
    // The extension would put its new partition over "later".
    std::string machine = OwnDrive(OutOfOrder());
    std::vector<uint8_t> before = Head(image_);
    Result r = Console(machine, "select 3\nextend\n");
    ASSERT_EQ(r.status, 4) << "the last click failed; " << r.err;
    EXPECT_EQ(AlertLines(r.out), (std::vector<std::string>{kUnableToFix, kOverlap}));
    EXPECT_EQ(capx::test::FirstDifference(before, Head(image_)), "");

    // The revert frees "first" and joins it with the free entry after it, which touches it on
    // the disk; "gap", its neighbour in the map, lies elsewhere and stays apart, so it never
    // grows over "live".
    ApmMap m;
    m.blockCount = 536870912;
    m.entries = {capx::test::MapEntry(), MakeEntry("Apple_Free", 5000, 1000, "gap"),
                 MakeEntry("Apple_HFS", 64, 1000, "first"), MakeEntry("Apple_Free", 1064, 100),
                 MakeEntry("Apple_UFS", 6000, 4000, "live")};
    machine = OwnDrive(m);
    std::string partedBefore = HaveParted() ? Parted(image_) : "";
    r = Console(machine, "select 3\nrevert\n");
    EXPECT_EQ(AlertMessages(r.out), std::vector<std::string>{kReverted});
    ApmMap want = m;
    want.entries = {capx::test::MapEntry(), MakeEntry("Apple_Free", 5000, 1000, "gap"),
                    MakeEntry("Apple_Free", 64, 1100), MakeEntry("Apple_UFS", 6000, 4000, "live")};
    EXPECT_EQ(capx::test::FirstDifference(capx::test::BuildApmHead(want), Head(image_)), "");
    if (HaveParted()) {
        EXPECT_FALSE(Contains(partedBefore, "Error")) << partedBefore;
        std::string after = Parted(image_);
        EXPECT_FALSE(Contains(after, "Error")) << after;
    }

    // A freed partition that overlapped another entry as read would, merged, overlap it with
    // other blocks: refused.
    m.entries = {capx::test::MapEntry(), MakeEntry("Apple_Free", 64, 100), MakeEntry("Apple_HFS", 164, 100, "b"),
                 MakeEntry("Apple_Driver", 200, 10)};
    machine = OwnDrive(m);
    before = Head(image_);
    r = Console(machine, "select 3\nrevert\n");
    EXPECT_EQ(AlertLines(r.out), (std::vector<std::string>{kUnableToFix, kOverlap}));
    EXPECT_EQ(capx::test::FirstDifference(before, Head(image_)), "");
}

ApmMap SmallMap() {
    ApmMap m;
    m.blockCount = 268435456;
    m.entries = {capx::test::MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_Free", 1064, 100)};
    return m;
}

TEST_F(SafetyConsole, DriverRefusalsSayWhy) {
    const std::string writeProtected = "  The drive is write-protected, so its partition map cannot be changed.";
    // A device the description marks read-only.
    std::string machine = OwnDrive(SmallMap(), true);
    std::vector<uint8_t> before = Head(image_);
    Result r = Console(machine, "select 3\nextend\nrevert\n");
    ASSERT_EQ(r.status, 4) << "the last click failed; " << r.err;
    EXPECT_EQ(AlertLines(r.out),
              (std::vector<std::string>{kUnableToFix, writeProtected, kUnableToFix, writeProtected}));
    EXPECT_EQ(capx::test::FirstDifference(before, Head(image_)), "");

    // An image without any write permission bit, although the program runs as root.
    machine = OwnDrive(SmallMap());
    ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
    r = Console(machine, "select 3\nextend\n");
    EXPECT_EQ(AlertLines(r.out), (std::vector<std::string>{kUnableToFix, writeProtected}));
    EXPECT_EQ(capx::test::FirstDifference(before, Head(image_)), "");

    // A description that claims 256 GiB for an image of 128 GiB: the new partition would end
    // past the image's end, and parted reads the image as before.
    machine = OwnDrive(SmallMap(), false, SInt64{256} << 30, SInt64{128} << 30);
    r = Console(machine, "select 3\nextend\n");
    EXPECT_EQ(AlertLines(r.out),
              (std::vector<std::string>{kUnableToFix, "  The new partition map reaches past the end of the drive: the "
                                                      "drive is smaller than it reports. Nothing was written."}));
    EXPECT_EQ(capx::test::FirstDifference(before, Head(image_)), "");
    if (HaveParted()) {
        std::string verdict = Parted(image_);
        EXPECT_FALSE(Contains(verdict, "Error")) << verdict;
    }
}

TEST_F(SafetyConsole, SuccessNamesTheBackupOfTheReplacedMap) {
    std::string machine = OwnDrive(SmallMap());
    std::vector<uint8_t> before = Head(image_);
    Result r = Console(machine, "select 3\nextend\n");
    std::vector<std::string> alerts = AlertLines(r.out);
    ASSERT_EQ(alerts.size(), 2u) << r.out;
    EXPECT_EQ(alerts[0], kCreated);
    const std::string start = "  The former partition map is kept in " + dir_.Path("state") +
                              "/capacity-extender/backups/disk5-";
    // The backup, then where the new partition is: an image has no node for it.
    const std::string end =
        ".apm; capx-machine restore puts it back. The new partition has no device node here, as a "
        "disk image has none; losetup -P -f --show IMAGE gives it one, on which mkfs.hfsplus -v NAME "
        "(from hfsprogs) makes an HFS Plus volume named NAME.";
    ASSERT_EQ(alerts[1].compare(0, start.size(), start), 0) << alerts[1];
    ASSERT_GT(alerts[1].size(), start.size() + end.size());
    EXPECT_EQ(alerts[1].substr(alerts[1].size() - end.size()), end) << alerts[1];
    std::string backup = alerts[1].substr(std::string("  The former partition map is kept in ").size());
    backup = backup.substr(0, backup.size() - end.size() + 4);
    EXPECT_EQ(capx::test::ReadFile(backup), before) << backup;
}

}  // namespace

// The exit status tells a script how the session's last click went: 4 after a failed extend or
// revert, 0 when the last one succeeded or there was none.
TEST_F(SafetyConsole, TheExitStatusSaysWhetherTheLastClickFailed) {
    struct Case {
        const char* input;
        int status;
    } const cases[] = {
        {"show\nselect 3\nmap\n", 0},
        {"select 4\nextend\n", 4},                    // refused by the size test: inactive
        {"select 5\nextend\n", 4},                    // its last partition is not free: an error
        {"select 5\nextend\nselect 6\nrevert\n", 0},  // the revert after it succeeds
        {"select 6\nrevert\nrevert\nshow\n", 4},      // the second revert is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        capx::test::TempDir fresh;  // each case on the demo as it is first written
        std::string machine = capx::e2e::WriteDemo(fresh.Path("demo"));
        ASSERT_FALSE(machine.empty());
        Result r = Console(machine, c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
}
