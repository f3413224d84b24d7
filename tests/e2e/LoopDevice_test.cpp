// SPDX-License-Identifier: GPL-2.0-or-later
// A real loop device in host mode: it is listed and extended, the new partition's node appears
// without setting the device up again, and the kernel's table (sysfs) is the map's (partx)
// after an extension, a revert and a backup's restore; a partition held open keeps its entry
// and the user is told. Needs root and loop devices; skipped with the reason where they
// cannot be made.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

namespace {

using capx::e2e::Quote;
using capx::e2e::Shell;

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

class LoopDevice : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to set up a loop device";
        if (Shell("for t in parted partx losetup; do command -v $t; done | wc -l") != "3\n")
            GTEST_SKIP() << "needs parted, partx, losetup";
        image_ = dir_.Path("loop.img");
        int status = 0;
        Shell("truncate -s 128G " + Quote(image_) + " && parted -s " + Quote(image_) +
                  " mklabel mac mkpart untitled hfs+ 64s 100GiB >/dev/null 2>&1 && truncate -s 256G " + Quote(image_),
              &status);
        ASSERT_EQ(status, 0);
        std::string out = Shell("losetup -f --show " + Quote(image_) + " 2>&1", &status);
        if (status != 0 || out.compare(0, 9, "/dev/loop") != 0)
            GTEST_SKIP() << "[machine] no loop device can be made here: " << out;
        node_ = out.substr(0, out.find('\n'));
        name_ = node_.substr(5);
        // A loop device may keep partitions from an earlier use; the kernel starts from the map.
        // Their nodes go a moment after them; a node left from before would stand for a new one.
        Shell("partx -d " + Quote(node_) + " >/dev/null 2>&1");
        capx::test::WaitUntil([&] { return Shell("ls " + Quote(node_) + "p* 2>/dev/null").empty(); });
        Shell("partx -a " + Quote(node_) + " 2>&1");
    }
    void TearDown() override {
        if (!node_.empty())
            Shell("partx -d " + Quote(node_) + " >/dev/null 2>&1; losetup -d " + Quote(node_) + " 2>&1");
    }

    // Runs the program on the host's disks with the commands; ours is chosen by its name from
    // the popup of the same run (other tests' loop devices come and go meanwhile).
    capx::e2e::Result RunHost(const std::string& commands) {
        capx::e2e::Launch l;
        l.env = {{"CAPX_MACHINE", "host"}, {"XDG_STATE_HOME", dir_.Path("state")}};
        bool listed = false;
        capx::e2e::Result r = capx::e2e::Converse(
            l, {{"", nullptr, "show\n", nullptr},
                {"push 2:", nullptr, "", [&](const std::string& out) {
                     std::string item;
                     for (const std::string& line : capx::e2e::LinesStartingWith(out, "item "))
                         if (line.size() > name_.size() &&
                             line.compare(line.size() - name_.size() - 2, std::string::npos, ": " + name_) == 0)
                             item = line.substr(5, line.find(':') - 5);
                     listed = !item.empty();
                     return listed ? "select " + item + "\n" + commands : std::string();
                 }}});
        if (!listed) {
            r.status = -2;
            r.err = "the loop device is not listed:\n" + r.out + r.err;
        }
        return r;
    }

    // "number start sectors" of every partition the kernel has (sysfs), by number.
    std::vector<std::string> KernelTable() {
        std::vector<std::string> table;
        std::string list = Shell("ls /sys/block/" + name_ + " | grep '^" + name_ + "p[0-9]*$' | sort -V");
        std::stringstream names(list);
        for (std::string p; std::getline(names, p);) {
            std::string dir = "/sys/block/" + name_ + "/" + p;
            table.push_back(ReadLine(dir + "/partition") + " " + ReadLine(dir + "/start") + " " +
                            ReadLine(dir + "/size"));
        }
        return table;
    }

    // The same from the map on the device, as partx reads it.
    std::vector<std::string> MapTable() {
        std::vector<std::string> table;
        std::stringstream out(Shell("partx --show -g -o NR,START,SECTORS " + Quote(node_)));
        for (std::string line; std::getline(out, line);) {
            std::stringstream f(line);
            std::string nr, start, sectors;
            f >> nr >> start >> sectors;
            table.push_back(nr + " " + start + " " + sectors);
        }
        return table;
    }

    bool NodeAppears(const std::string& node) {
        return capx::test::WaitUntil([&] { return access(node.c_str(), F_OK) == 0; });
    }

    capx::test::TempDir dir_;
    std::string image_, node_, name_;
};

}  // namespace

TEST_F(LoopDevice, ExtendAndRevertTellTheKernelTheNewMap) {
    EXPECT_EQ(KernelTable(), MapTable()) << "before";
    capx::e2e::Result r = RunHost("show\nextend\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "stxt 1: ATA Loop Device").size(), 1u) << r.out;
    ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: A new drive volume has been created").size(), 1u)
        << r.out << r.err;
    EXPECT_EQ(MapTable().size(), 4u) << "the new partition and the free entry behind it";
    EXPECT_TRUE(NodeAppears(node_ + "p3")) << "the new partition's node";
    EXPECT_TRUE(NodeAppears(node_ + "p4"));
    EXPECT_EQ(KernelTable(), MapTable()) << "after the extension";

    r = RunHost("revert\n");
    ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: The Extended Partition has been reverted.").size(), 1u)
        << r.out << r.err;
    EXPECT_EQ(MapTable().size(), 3u);
    EXPECT_EQ(KernelTable(), MapTable()) << "after the revert";

    // The revert's backup holds the extended map: restoring it tells the kernel too.
    std::string backups = dir_.Path("state") + "/capacity-extender/backups";
    std::string newest = Shell("ls -t " + Quote(backups) + "/*.apm | head -n 1");
    ASSERT_FALSE(newest.empty()) << "no backup in " << backups;
    newest.pop_back();
    int status = 0;
    std::string out = Shell("XDG_STATE_HOME=" + Quote(dir_.Path("state")) + " " + Quote(capx::e2e::CapxMachinePath()) +
                                " restore " + Quote(newest) + " 2>&1",
                            &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(MapTable().size(), 4u) << out;
    EXPECT_EQ(KernelTable(), MapTable()) << "after the restore";
    EXPECT_TRUE(NodeAppears(node_ + "p4"));
}

TEST_F(LoopDevice, APartitionInUseKeepsItsEntryAndTheUserIsTold) {
    capx::e2e::Result r = RunHost("extend\n");
    ASSERT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: A new drive volume has been created").size(), 1u)
        << r.out << r.err;
    ASSERT_TRUE(NodeAppears(node_ + "p4"));
    std::vector<std::string> extended = KernelTable();
    ASSERT_EQ(extended.size(), 4u) << r.err;
    // openat: the test's own open() is routed through the machine's devfs.
    int held = openat(AT_FDCWD, (node_ + "p4").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << node_ << "p4: " << strerror(errno);
    r = RunHost("revert\n");
    close(held);
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: The Extended Partition has been reverted.").size(), 1u)
        << "the map is written all the same\n"
        << r.out << r.err;
    EXPECT_EQ(MapTable().size(), 3u);
    EXPECT_EQ(KernelTable().size(), 4u) << "partition 4, held open, is kept";
    EXPECT_EQ(KernelTable()[3], extended[3]);
    // The driver's note reaches the user as a line of the alert's explanation.
    std::vector<std::string> lines = capx::e2e::LinesStartingWith(r.out, "");
    auto alert = std::find(
        lines.begin(), lines.end(),
        "ALERT Note: The Extended Partition has been reverted. Please click on the Extend Capacity Now "
        "Button.");
    ASSERT_NE(alert, lines.end());
    ASSERT_TRUE(alert + 1 != lines.end() && (alert + 1)->compare(0, 2, "  ") == 0)
        << "the alert carries the driver's note as its explanation\n"
        << r.out << r.err;
    EXPECT_NE((alert + 1)->find("The kernel keeps its old entries for these partitions while they are in use: 4."),
              std::string::npos)
        << r.out << r.err;
}

// The device named by itself is a machine of one drive; a partition of it is refused.
TEST_F(LoopDevice, TheDeviceNamedByItselfIsAMachine) {
    capx::e2e::Launch l;
    l.env = {{"CAPX_MACHINE", node_}, {"XDG_STATE_HOME", dir_.Path("state")}};
    l.input = "select 3\nshow\n";
    capx::e2e::Result r = capx::e2e::Run(l);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "item ").size(), 3u) << r.out;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "stxt "),
              (std::vector<std::string>{"stxt 1: ATA Loop Device", "stxt 2: 256 GB", "stxt 3: /dev/r" + name_}));

    l.env = {{"CAPX_MACHINE", node_ + "p2"}, {"XDG_STATE_HOME", dir_.Path("state")}};
    r = capx::e2e::Run(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "capacity-extender: " + node_ + "p2: is a partition (" + name_ +
                         "p2), not a whole disk; name the whole disk, " + node_ + "\n");

    // A device whose block 0 is no driver descriptor holds no map, whatever block 1 says.
    int status = 0;
    Shell("dd if=/dev/zero of=" + Quote(node_) + " bs=512 count=1 conv=notrunc,fsync 2>&1", &status);
    ASSERT_EQ(status, 0);
    l.env = {{"CAPX_MACHINE", node_}, {"XDG_STATE_HOME", dir_.Path("state")}};
    r = capx::e2e::Run(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "capacity-extender: " + node_ + ": holds no Apple partition map (block 0 does not begin with \"ER\")\n");
}
