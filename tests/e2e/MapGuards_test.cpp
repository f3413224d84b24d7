// The guards of the map operations as a user meets them, on images: the revert never frees a
// partition on which libblkid finds a file system or another signature (made here with the
// real mkfs tools on the partition's blocks), and names what it found; what it frees is free
// space to every reader (parted, libblkid), and the window's bar calls it so.
#include <unistd.h>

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
        std::string probe = Shell("blkid -p -o value -s TYPE -O " + std::to_string(kNewStart * 512) + " " + Quote(image_));
        ASSERT_NE(probe, "") << "blkid finds nothing at the partition's start";

        for (const char* language : {"", "de"}) {
            capx::e2e::Result r = RunOn(image_, dir_.Path("state"), "revert\n", language);
            std::string explanation = *language == 0
                                          ? std::string("  The partition to be freed holds ") + c.found + ". Nothing was changed."
                                          : std::string("  Die freizugebende Partition enthält ") + c.foundGerman +
                                                ". Es wurde nichts geändert.";
            EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, *language == 0 ? "ALERT Error: " : "ALERT Fehler: ").size(), 1u)
                << r.out << r.err;
            EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, explanation).size(), 1u) << r.out << r.err;
            EXPECT_EQ(capx::test::FirstDifference(extended, capx::test::ReadAt(image_, 0, capx::test::kApmHeadBytes)), "");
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
