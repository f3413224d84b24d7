// SPDX-License-Identifier: GPL-2.0-or-later
// The guards of the map operations as a user meets them, on images: the revert never frees a
// partition on which libblkid finds a file system or another signature (made here with the
// real mkfs tools on the partition's blocks), and names what it found; what it frees is free
// space to every reader (parted, libblkid), and the window's bar calls it so.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

namespace {

using capx::e2e::Quote;
using capx::e2e::Shell;

bool Have(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1 && echo yes") == "yes\n"; }

capx::e2e::Result RunOn(const std::string& image, const std::string& state, const std::string& commands,
                        const std::string& language = "") {
    capx::e2e::Launch l;
    l.input = "select 3\n" + commands;
    l.env = {{"CAPX_MACHINE", image}, {"XDG_STATE_HOME", state}};
    l.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    if (!language.empty()) l.env.push_back({"LANGUAGE", language});
    return capx::e2e::Run(l);
}

// The lines of `parted -sm IMAGE unit s print free`: "start end type-or-name" of each line
// parted lists, "free" for what it counts as free space.
std::vector<std::string> PartedWithFree(const std::string& image) {
    std::string out = Shell("parted -sm " + Quote(image) + " unit s print free 2>/dev/null");
    std::vector<std::string> lines;
    for (const std::string& line : capx::e2e::LinesStartingWith(out, "")) {
        if (line.empty() || line[0] < '1' || line[0] > '9') continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
        if (f.size() < 5) continue;
        bool isFree = f[4].rfind("free", 0) == 0;
        lines.push_back(f[1] + " " + f[2] + " " + (isFree ? "free" : f.size() > 5 ? f[5] : ""));
    }
    return lines;
}

// The README's own image, extended by the program: entry 3 is the new partition, blocks
// 209715200 to 536870399.
class Revert : public testing::Test {
protected:
    void SetUp() override {
        if (!Have("parted")) GTEST_SKIP() << "[machine] parted is not installed";
        image_ = dir_.Path("my.img");
        int status = 0;
        Shell("truncate -s 128G " + Quote(image_) + " && parted -s " + Quote(image_) +
                  " mklabel mac mkpart untitled hfs+ 64s 100GiB && truncate -s 256G " + Quote(image_),
              &status);
        ASSERT_EQ(status, 0);
        capx::e2e::Result r = RunOn(image_, dir_.Path("state"), "extend\n");
        ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: A new drive volume has been created").size(), 1u)
            << r.out << r.err;
    }

    static constexpr uint64_t kNewStart = 209715200;
    capx::test::TempDir dir_;
    std::string image_;
};

// Each file system is made by its own mkfs in a file of its own and copied onto the first
// blocks of the new partition, where every reader of the partition finds it; the revert then
// refuses, says what it found, and the map stays as it was, byte for byte.
TEST_F(Revert, APartitionHoldingAFileSystemLibblkidKnowsIsNotFreed) {
    struct Case {
        const char* tool;
        const char* make;  // FILE is the file system's file
        const char* found;
        const char* foundGerman;
    } cases[] = {
        {"mkfs.ext4", "mkfs.ext4 -q -F -L capx-ext4 FILE", "an ext4 file system labelled \"capx-ext4\"",
         "ein ext4-Dateisystem namens „capx-ext4“"},
        {"mkfs.vfat", "mkfs.vfat -n CAPXFAT FILE", "a vfat file system labelled \"CAPXFAT\"",
         "ein vfat-Dateisystem namens „CAPXFAT“"},
        {"mkfs.exfat", "mkfs.exfat -L capx-exfat FILE", "an exfat file system labelled \"capx-exfat\"",
         "ein exfat-Dateisystem namens „capx-exfat“"},
        {"mkfs.ntfs", "mkfs.ntfs -q -F -f -L capx-ntfs FILE", "an ntfs file system labelled \"capx-ntfs\"",
         "ein ntfs-Dateisystem namens „capx-ntfs“"},
        {"mkswap", "mkswap FILE", "a swap area", "einen Auslagerungsbereich (swap)"},
    };
    std::vector<uint8_t> extended = capx::test::ReadAt(image_, 0, capx::test::kApmHeadBytes);
    int tried = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        if (!Have(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed (scripts/deps.sh lists its package)";
            continue;
        }
        tried++;
        std::string fs = dir_.Path("fs.img");
        std::string make = c.make;
        make.replace(make.find("FILE"), 4, Quote(fs));
        int status = 0;
        std::string out = Shell("rm -f " + Quote(fs) + " && truncate -s 64M " + Quote(fs) + " && " + make +
                                    " >/dev/null 2>&1 && dd if=" + Quote(fs) + " of=" + Quote(image_) +
                                    " bs=1M seek=" + std::to_string(kNewStart * 512 / (1 << 20)) +
                                    " conv=notrunc,sparse status=none 2>&1",
                                &status);
        ASSERT_EQ(status, 0) << out;
        // libblkid finds it on the partition's blocks, as any tool reading the partition would.
        std::string probe = Shell("blkid -p -o value -s TYPE -O " + std::to_string(kNewStart * 512) + " " +
                                  Quote(image_));
        ASSERT_NE(probe, "") << "blkid finds nothing at the partition's start";

        for (const char* language : {"", "de"}) {
            capx::e2e::Result r = RunOn(image_, dir_.Path("state"), "revert\n", language);
            std::string explanation = *language == 0 ? std::string("  The partition to be freed holds ") + c.found +
                                                           ". Nothing was changed."
                                                     : std::string("  Die freizugebende Partition enthält ") +
                                                           c.foundGerman + ". Es wurde nichts geändert.";
            EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, *language == 0 ? "ALERT Error: " : "ALERT Fehler: ").size(),
                      1u)
                << r.out << r.err;
            EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, explanation).size(), 1u) << r.out << r.err;
            EXPECT_EQ(capx::test::FirstDifference(extended, capx::test::ReadAt(image_, 0, capx::test::kApmHeadBytes)),
                      "");
        }
        // Once the signature is gone, the same partition is freed as before.
        Shell("dd if=/dev/zero of=" + Quote(image_) + " bs=1M seek=" + std::to_string(kNewStart * 512 / (1 << 20)) +
              " count=64 conv=notrunc status=none");
        std::vector<uint8_t> before = capx::test::ReadAt(image_, 0, capx::test::kApmHeadBytes);
        ASSERT_EQ(capx::test::FirstDifference(extended, before), "");
    }
    EXPECT_EQ(tried, 5);
    capx::e2e::Result r = RunOn(image_, dir_.Path("state"), "revert\n");
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: The Extended Partition has been reverted.").size(), 1u)
        << r.out << r.err;
}

}  // namespace

namespace {

// After extend-then-revert the freed space is free space to parted as well: it lists no
// partition there, only free space, where the map has its free entry (the demo's 250 GB
// drive has the same shape).
TEST_F(Revert, WhatTheRevertFreesIsFreeSpaceToParted) {
    capx::e2e::Result r = RunOn(image_, dir_.Path("state"), "revert\nmap\n");
    ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: The Extended Partition has been reverted.").size(), 1u)
        << r.out << r.err;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "entry 3: "),
              std::vector<std::string>{"entry 3: 209715200 327155216 Apple_Free \"Extra\""})
        << "named as parted's own free entry was";
    std::vector<std::string> parted = PartedWithFree(image_);
    ASSERT_FALSE(parted.empty());
    EXPECT_EQ(parted.back(), "209715200s 536870911s free") << testing::PrintToString(parted);
    for (const std::string& line : parted) EXPECT_EQ(line.find("Apple_HFS_Untitled"), std::string::npos) << line;
}

}  // namespace

namespace {

std::vector<uint8_t> HeadOf(const std::string& path) { return capx::test::ReadAt(path, 0, capx::test::kApmHeadBytes); }

// The explanation line of the one alert of a run (the line after "ALERT ..."), or "".
std::string Explanation(const std::string& out) {
    std::vector<std::string> lines = capx::e2e::LinesStartingWith(out, "");
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].rfind("ALERT ", 0) == 0 && lines[i + 1].rfind("  ", 0) == 0) return lines[i + 1].substr(2);
    return "";
}

// The map of the review: four entries, every one of them counting 2. The kernel and
// parted read two entries; a recount would read four. The layout shows no half of it, and
// neither operation edits it.
TEST(MapEntries, TheLayoutAndTheOperationsAgreeOnAMapWhoseCountsDisagree) {
    capx::test::TempDir dir;
    std::string image = dir.Path("counts.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(image, 256ull << 30));
    capx::test::ApmMap map;
    map.blockCount = 536870912;
    map.entries = {capx::test::MapEntry(), capx::test::MakeEntry("Apple_HFS", 64, 1000, "one"),
                   capx::test::MakeEntry("Apple_HFS", 1064, 268434391, "two"),
                   capx::test::MakeEntry("Apple_Free", 268435455, 100)};
    for (capx::test::ApmEntry& e : map.entries) e.mapBlkCnt = 2;
    ASSERT_TRUE(capx::test::WriteAt(image, 0, capx::test::BuildApmHead(map)));
    std::vector<uint8_t> before = HeadOf(image);
    const std::string why =
        "Entry 1 of the partition map counts 2 entries, but 4 blocks from block 1 on hold entries, so other systems "
        "read this map differently; Capacity Extender does not change it. Nothing was written.";

    capx::e2e::Result r = RunOn(image, dir.Path("state"), "map\nrevert\nextend\n");
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "map: none").size(), 1u) << r.out;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "entry ").size(), 0u) << "no half of the map is shown\n" << r.out;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "  " + why).size(), 2u) << r.out;
    EXPECT_EQ(capx::test::FirstDifference(before, HeadOf(image)), "");

    // Counted right, the same map is shown whole and extended where the layout says it ends.
    for (capx::test::ApmEntry& e : map.entries) e.mapBlkCnt = -1;
    ASSERT_TRUE(capx::test::WriteAt(image, 0, capx::test::BuildApmHead(map)));
    r = RunOn(image, dir.Path("state"), "map\nextend\n");
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "entry "),
              (std::vector<std::string>{
                  "entry 1: 1 63 Apple_partition_map \"Apple\"", "entry 2: 64 1000 Apple_HFS \"one\"",
                  "entry 3: 1064 268434391 Apple_HFS \"two\"", "entry 4: 268435455 100 Apple_Free \"\""}))
        << r.out;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: A new drive volume has been created").size(), 1u)
        << r.out;
    std::vector<uint8_t> after = HeadOf(image);
    EXPECT_EQ(capx::test::EntryText(after, 4, capx::test::kApmParType), "Apple_HFS");
    EXPECT_EQ(capx::test::EntryField(after, 5, capx::test::kApmPyPartStart),
              268435455u + capx::test::EntryField(after, 4, capx::test::kApmPartBlkCnt));
}

// The map of a DVD, made for 2048-byte blocks, is read as such (its entries at a 2048-byte
// stride, shown in 512-byte blocks), and neither operation changes it; the refusal names the
// map's block size and the device's.
TEST(MapEntries, AMapOf2048ByteBlocksIsReadAsSuchAndNotChanged) {
    std::string dvd = capx::e2e::SourceDir() + "/../shared/realdata/apm/node-apm-mac-osx-snow-leopard.bin";
    std::vector<uint8_t> head = capx::test::ReadFile(dvd);
    if (head.size() != capx::test::kApmHeadBytes) GTEST_SKIP() << "no real test data at " << dvd;
    capx::test::TempDir dir;
    std::string image = dir.Path("dvd.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(image, 256ull << 30));
    ASSERT_TRUE(capx::test::WriteAt(image, 0, head));
    // The image machine takes only maps of 512-byte blocks; a description names any image.
    capx::test::Description d;
    d.registry = capx::test::Entry("Root", "IORegistryEntry")
                     .Add(capx::test::DriveEntry("com_VexmorUSA_ATA6BlockStorageDriver", "disk5", SInt64{256} << 30,
                                                 "DVD Drive"));
    d.devices = {{"disk5", image, false}};
    std::string machine = dir.Path("dvd.plist");
    std::ofstream(machine) << capx::test::DescriptionXml(d);
    capx::e2e::Result r = RunOn(machine, dir.Path("state"), "map\nextend\nrevert\n");
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "entry "),
              (std::vector<std::string>{
                  "entry 1: 4 60 Apple_partition_map \"Apple\"", "entry 2: 64 2020420 Apple_Driver_ATAPI \"Macintosh\"",
                  "entry 3: 2020488 13157944 Apple_HFS \"Mac_OS_X\"", "entry 4: 15178432 12 Apple_Free \"\""}))
        << r.out;
    const std::string why =
        "  This drive's partition map is made for blocks of 2048 bytes, and its device has blocks of 512 bytes; "
        "Capacity Extender changes only maps of 512-byte blocks on devices with 512-byte blocks. Nothing was written.";
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, why).size(), 2u) << r.out;
    EXPECT_EQ(HeadOf(image), head);
}

// A drive of 3 TiB is extended as far as the map's 32-bit counts reach, and the success alert
// says how much lies beyond them.
TEST(MapEntries, TheSuccessAlertSaysHowMuchOfALargeDriveTheMapCannotReach) {
    if (!Have("parted")) GTEST_SKIP() << "[machine] parted is not installed";
    capx::test::TempDir dir;
    std::string image = dir.Path("big.img");
    int status = 0;
    Shell("truncate -s 128G " + Quote(image) + " && parted -s " + Quote(image) +
              " mklabel mac mkpart untitled hfs+ 64s 100GiB && truncate -s 3T " + Quote(image),
          &status);
    ASSERT_EQ(status, 0);
    capx::e2e::Result r = RunOn(image, dir.Path("state"), "extend\n");
    ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: A new drive volume has been created").size(), 1u)
        << r.out << r.err;
    const std::string reach =
        "A partition map counts at most 4294967295 blocks of 512 bytes, so it reaches only the first 2.0 TB of this "
        "drive; the last 1 TB stay beyond its reach.";
    EXPECT_NE(Explanation(r.out).find(reach), std::string::npos) << r.out;
    std::vector<uint8_t> after = HeadOf(image);
    EXPECT_EQ(capx::test::GetBE32(after, 4), 0xFFFFFFFFu) << "sbBlkCount: the most the map can say";

    // A drive within the map's reach is told nothing of the kind.
    std::string small = dir.Path("small.img");
    Shell("truncate -s 128G " + Quote(small) + " && parted -s " + Quote(small) +
              " mklabel mac mkpart untitled hfs+ 64s 100GiB && truncate -s 256G " + Quote(small),
          &status);
    r = RunOn(small, dir.Path("state"), "extend\n");
    EXPECT_EQ(Explanation(r.out).find("beyond its reach"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// A loop device on the README's own image (128 GiB map, grown to 256 GiB), with the sector
// size asked for; the test's own, detached afterwards.
class MapLoop : public testing::Test {
protected:
    void Attach(int sectorSize) {
        if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to set up a loop device";
        if (!Have("parted") || !Have("losetup")) GTEST_SKIP() << "[machine] needs parted and losetup";
        image_ = dir_.Path("loop.img");
        int status = 0;
        Shell("truncate -s 128G " + Quote(image_) + " && parted -s " + Quote(image_) +
                  " mklabel mac mkpart untitled hfs+ 64s 100GiB >/dev/null 2>&1 && truncate -s 256G " + Quote(image_),
              &status);
        ASSERT_EQ(status, 0);
        std::string out = Shell(
            "losetup --sector-size " + std::to_string(sectorSize) + " -f --show " + Quote(image_) + " 2>&1", &status);
        if (status != 0 || out.compare(0, 9, "/dev/loop") != 0)
            GTEST_SKIP() << "[machine] no loop device here: " << out;
        node_ = out.substr(0, out.find('\n'));
    }
    void TearDown() override {
        if (!node_.empty())
            Shell("partx -d " + Quote(node_) + " >/dev/null 2>&1; losetup -d " + Quote(node_) + " 2>&1");
    }

    capx::test::TempDir dir_;
    std::string image_, node_;
};

// A map of 512-byte blocks on a device of 4096-byte logical blocks: the kernel never reads
// its entries where they lie, so neither operation writes it, nor does restore.
TEST_F(MapLoop, ADeviceOf4096ByteBlocksIsRefusedByBothOperationsAndRestore) {
    Attach(4096);
    if (HasFatalFailure() || IsSkipped()) return;
    std::vector<uint8_t> before = HeadOf(image_);
    capx::e2e::Result r = RunOn(node_, dir_.Path("state"), "extend\nrevert\n");
    const std::string why =
        "This drive's partition map is made for blocks of 512 bytes, and its device has blocks of 4096 bytes; Capacity "
        "Extender changes only maps of 512-byte blocks on devices with 512-byte blocks. Nothing was written.";
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "  " + why).size(), 2u) << r.out << r.err;
    EXPECT_EQ(capx::test::FirstDifference(before, HeadOf(image_)), "");

    // A backup of the same image, extended as a file, is not put back through the device.
    Shell("losetup -d " + Quote(node_));
    std::string device = node_;
    node_.clear();
    r = RunOn(image_, dir_.Path("state"), "extend\n");
    ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: A new drive volume").size(), 1u) << r.out << r.err;
    std::vector<uint8_t> extended = HeadOf(image_);
    int status = 0;
    std::string out = Shell("losetup --sector-size 4096 -f --show " + Quote(image_), &status);
    ASSERT_EQ(status, 0) << out;
    node_ = out.substr(0, out.find('\n'));
    std::string backup = Shell("ls -t " + Quote(dir_.Path("state") + "/capacity-extender/backups") +
                               "/*.apm | head -n 1");
    ASSERT_FALSE(backup.empty());
    backup.pop_back();
    // The backup was made of the image, not of the loop device: --force lets it be aimed at
    // the device, where the block size is what refuses it.
    out = Shell("XDG_STATE_HOME=" + Quote(dir_.Path("state")) + " " + Quote(capx::e2e::CapxMachinePath()) +
                    " restore --force " + Quote(backup) + " " + Quote(node_) + " 2>&1",
                &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("logical blocks of 4096 bytes"), std::string::npos) << out;
    EXPECT_EQ(capx::test::FirstDifference(extended, HeadOf(image_)), "");
}

// On a block device the success alert names the new partition's node and the command that
// makes an HFS Plus volume on it, in English and in German.
TEST_F(MapLoop, TheSuccessAlertNamesTheNewPartitionsNode) {
    Attach(512);
    if (HasFatalFailure() || IsSkipped()) return;
    capx::e2e::Result r = RunOn(node_, dir_.Path("state"), "extend\n", "de");
    ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Hinweis: ").size(), 1u) << r.out << r.err;
    std::string node = node_ + "p3";
    EXPECT_NE(Explanation(r.out).find("Die neue Partition ist hier das Gerät " + node + ": mkfs.hfsplus -v NAME " +
                                      node + " (aus hfsprogs) legt darauf ein HFS-Plus-Volume namens NAME an."),
              std::string::npos)
        << r.out;
    r = RunOn(node_, dir_.Path("state"), "revert\n");
    ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: The Extended Partition has been reverted.").size(), 1u)
        << r.out << r.err;
    r = RunOn(node_, dir_.Path("state"), "extend\n");
    EXPECT_NE(Explanation(r.out).find("The new partition is the device " + node + " here: mkfs.hfsplus -v NAME " +
                                      node + " (from hfsprogs) makes an HFS Plus volume named NAME on it."),
              std::string::npos)
        << r.out;
}

}  // namespace
