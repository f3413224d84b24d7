// SPDX-License-Identifier: GPL-2.0-or-later
// Maps made by other tools and by other people: GNU parted builds a map, the extension and
// the revert edit it, and parted, partx and blkid read the result back independently. The
// maps under realdata/tool-made and realdata/apm go through the same operations.
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tests/support/MapDriveFixture.h"

using namespace capx::test;

namespace {

struct ToolRun {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// The tool's path in PATH or the system folders, or "" when it is not installed.
std::string FindTool(const std::string& name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Runs a tool with an argument vector (no shell) and collects what it prints.
ToolRun RunTool(const std::vector<std::string>& argv) {
    ToolRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) run.output.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// The rows of a tool's table whose first column is a number, split into columns.
std::vector<std::vector<std::string>> NumberedRows(const std::string& output) {
    std::vector<std::vector<std::string>> rows;
    std::stringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream words(line);
        std::vector<std::string> cols;
        std::string w;
        while (words >> w) cols.push_back(w);
        if (!cols.empty() && isdigit(static_cast<unsigned char>(cols[0][0]))) rows.push_back(cols);
    }
    return rows;
}

// The row numbered nr, or an empty row.
std::vector<std::string> Row(const std::vector<std::vector<std::string>>& rows, const std::string& nr) {
    for (const auto& r : rows)
        if (r[0] == nr) return r;
    return {};
}

class ReadersTest : public MapDriveTest {
protected:
    void ExtendExpectingSuccess() {
        EXPECT_EXIT(
            {
                gExitEndsTestAsFailure = false;
                capx::headless::EchoAlertsToStderr(true);
                FixPartitionMap();
                _exit(3);
            },
            ::testing::ExitedWithCode(0), AlertLine("Note", kCreated));
    }
};

TEST_F(ReadersTest, PartedMapExtendedAndRevertedReadsBackInPartedPartxAndBlkid) {
    std::string parted = FindTool("parted"), partx = FindTool("partx"), blkid = FindTool("blkid");
    if (parted.empty() || partx.empty() || blkid.empty())
        GTEST_SKIP() << "parted, partx or blkid is not installed (packages parted, util-linux)";

    // parted writes the map of a 256 GiB drive; its head becomes our drive's.
    std::string made = dir_.File("parted.img");
    ASSERT_TRUE(MakeSparseImage(made, k256GiBBytes));
    ToolRun mk = RunTool({parted, "-s", made, "mklabel", "mac", "mkpart", "untitled", "hfs+", "64s", "100GiB"});
    ASSERT_EQ(mk.status, 0) << mk.output;
    MakeDrive(k256GiBBytes, ReadAt(made, 0, kApmHeadBytes));

    ExtendExpectingSuccess();
    // S = 209,715,200; D = T - S - 17 = 327,155,695; P = 327,155,200.
    ToolRun print = RunTool({parted, "-s", image_, "unit", "s", "print"});
    ASSERT_EQ(print.status, 0) << print.output;
    EXPECT_EQ(print.output.find("Error"), std::string::npos) << print.output;
    EXPECT_NE(print.output.find("Disk " + image_ + ": 536870912s"), std::string::npos) << print.output;
    std::vector<std::string> created = Row(NumberedRows(print.output), "3");
    ASSERT_GE(created.size(), 5u) << print.output;
    EXPECT_EQ(created[1], "209715200s");
    EXPECT_EQ(created[2], "536870399s");
    EXPECT_EQ(created[3], "327155200s");
    EXPECT_EQ(created.back(), "Apple_HFS_Untitled_2");

    ToolRun show = RunTool({partx, "--show", image_});
    ASSERT_EQ(show.status, 0) << show.output;
    auto rows = NumberedRows(show.output);
    std::vector<std::string> p3 = Row(rows, "3"), p4 = Row(rows, "4");
    ASSERT_GE(p3.size(), 6u) << show.output;
    ASSERT_GE(p4.size(), 6u) << show.output;
    EXPECT_EQ((std::vector<std::string>{p3[1], p3[2], p3[3], p3[5]}),
              (std::vector<std::string>{"209715200", "536870399", "327155200", "Apple_HFS_Untitled_2"}));
    EXPECT_EQ((std::vector<std::string>{p4[1], p4[2], p4[3], p4[5]}),
              (std::vector<std::string>{"536870400", "536870415", "16", "Extra"}));
    EXPECT_TRUE(Row(rows, "5").empty()) << show.output;

    ToolRun probe = RunTool({blkid, "-p", image_});
    EXPECT_NE(probe.output.find("PTTYPE=\"mac\""), std::string::npos) << probe.output;

    // The revert gives the space back as one free entry behind the first partition.
    FreeLastHFSPartition();
    ExpectSuccessAlert(kReverted);
    print = RunTool({parted, "-s", image_, "unit", "s", "print"});
    ASSERT_EQ(print.status, 0) << print.output;
    EXPECT_EQ(print.output.find("Error"), std::string::npos) << print.output;
    show = RunTool({partx, "--show", image_});
    rows = NumberedRows(show.output);
    p3 = Row(rows, "3");
    ASSERT_GE(p3.size(), 4u) << show.output;
    EXPECT_EQ((std::vector<std::string>{p3[1], p3[2], p3[3]}),
              (std::vector<std::string>{"209715200", "536870415", "327155216"}));
    EXPECT_TRUE(Row(rows, "4").empty()) << show.output;
}

// The realdata maps, each at the head of a sparse 256 GiB drive.
class RealMapsTest : public ReadersTest {
protected:
    void SetUp() override {
        ReadersTest::SetUp();
        const char* root = getenv("CAPX_REALDATA");
        if (root == nullptr || access(root, R_OK) != 0)
            GTEST_SKIP() << "no realdata folder (CAPX_REALDATA=" << (root ? root : "unset") << ")";
        root_ = root;
    }
    std::vector<uint8_t> RealHead(const std::string& name) {
        std::vector<uint8_t> bytes = ReadFile(root_ + "/" + name);
        EXPECT_EQ(bytes.size(), kApmHeadBytes) << name;
        bytes.resize(kApmHeadBytes);
        return bytes;
    }
    std::string root_;
};

TEST_F(RealMapsTest, PartedMapsExtend) {
    struct Case {
        const char* file;
        uint32_t start;  // of the former free entry
        const char* name;
        int entries;  // after the extension
    } cases[] = {
        {"tool-made/parted-256G-mklabel.head32k.bin", 64, "Apple_HFS_Untitled_1", 3},
        {"tool-made/parted-256G-1hfs-free.head32k.bin", 209715200, "Apple_HFS_Untitled_2", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> before = RealHead(c.file);
        MakeDrive(k256GiBBytes, before);
        ExtendExpectingSuccess();
        std::vector<uint8_t> head = Head();
        const int n = c.entries - 1;  // the new partition's slot
        const uint32_t d = k256GiBBlocks - c.start - 17;
        EXPECT_EQ(EntryText(head, n, kApmPartName), c.name);
        EXPECT_EQ(EntryText(head, n, kApmParType), "Apple_HFS");
        EXPECT_EQ(EntryField(head, n, kApmPyPartStart), c.start);
        EXPECT_EQ(EntryField(head, n, kApmPartBlkCnt), d & ~511u);
        EXPECT_EQ(EntryField(head, n, kApmDataCnt), d);
        EXPECT_EQ(EntryField(head, n, kApmPartStatus), 0x40000033u);
        EXPECT_EQ(EntryField(head, c.entries, kApmPyPartStart), c.start + (d & ~511u));
        EXPECT_EQ(EntryField(head, c.entries, kApmPartBlkCnt), 16u);
        EXPECT_EQ(EntryText(head, c.entries, kApmPartName), "Extra");
        for (int k = 1; k <= c.entries; k++)
            EXPECT_EQ(EntryField(head, k, kApmMapBlkCnt), static_cast<uint32_t>(c.entries)) << "entry " << k;
        // Everything before the former free entry is as parted wrote it, but for the counts.
        std::vector<uint8_t> expected(before.begin(), before.begin() + n * kApmBlock);
        PutBE32(expected, 4, k256GiBBlocks);
        for (int k = 1; k < n; k++) PutBE32(expected, k * kApmBlock + kApmMapBlkCnt, static_cast<uint32_t>(c.entries));
        EXPECT_EQ(FirstDifference(expected, std::vector<uint8_t>(head.begin(), head.begin() + n * kApmBlock)), "");
        ExpectOutsideUntouched();
    }
}

TEST_F(RealMapsTest, MapsThatCannotBeExtended) {
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        // The last 16 free blocks end at the drive's end: no room for the trailing entry.
        {"tool-made/parted-256G-2hfs-16free.head32k.bin", kNeedOneGigabyte},
        // The last entry is allocated.
        {"apm/node-apm-mac-os-disk-utility.bin", kLastNotFree},
        {"apm/hughbe-combined-head32k.dsk", kLastNotFree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MakeDrive(k256GiBBytes, RealHead(c.file));
        FixPartitionMap();
        ExpectOneAlert(kAlertStopAlert, "Error", c.message);
        ExpectDriveUnchanged();
    }
    // A map of 2048-byte blocks (entries at a 2048-byte stride) is refused by both operations,
    // naming its block size and the device's.
    MakeDrive(k256GiBBytes, RealHead("apm/node-apm-mac-osx-snow-leopard.bin"));
    FixPartitionMap();
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, BlockSizeExplained(2048, 512).c_str());
    ExpectDriveUnchanged();
}

TEST_F(RealMapsTest, RealMapsRevert) {
    // The freed entry's type becomes "Apple_Free"; its other bytes, and every other entry, stay.
    struct Case {
        const char* file;
        int freed;
    } cases[] = {
        {"apm/node-apm-mac-os-disk-utility.bin", 4},  // Apple_HFSX, between HFS and DOS_FAT_32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> expected = RealHead(c.file);
        MakeDrive(k256GiBBytes, expected);
        FreeLastHFSPartition();
        ExpectSuccessAlert(kReverted);
        memcpy(expected.data() + c.freed * kApmBlock + kApmParType, "Apple_Free", 11);
        EXPECT_EQ(FirstDifference(expected, Head()), "");
    }

    // The HFS volume "Apple II Setup" of this map lies in its head: 'BD' in block 2 of the
    // partition at 5. It is not freed.
    MakeDrive(k256GiBBytes, RealHead("apm/hughbe-combined-head32k.dsk"));
    FreeLastHFSPartition();
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, kSomeVolumeExplained);
    ExpectDriveUnchanged();

    // parted's two HFS partitions and 16 free blocks: the second partition and the free
    // blocks behind it become one free entry, as parted's own "rm 3" leaves them.
    MakeDrive(k256GiBBytes, RealHead("tool-made/parted-256G-2hfs-16free.head32k.bin"));
    FreeLastHFSPartition();
    ExpectSuccessAlert(kReverted);
    std::vector<uint8_t> head = Head();
    std::vector<uint8_t> partedRm = RealHead("tool-made/parted-256G-1hfs-free.head32k.bin");
    EXPECT_EQ(EntryText(head, 3, kApmParType), "Apple_Free");
    for (size_t field : {kApmMapBlkCnt, kApmPyPartStart, kApmPartBlkCnt, kApmDataCnt})
        EXPECT_EQ(EntryField(head, 3, field), EntryField(partedRm, 3, field)) << "field at " << field;
    EXPECT_EQ(std::vector<uint8_t>(head.begin() + 4 * kApmBlock, head.end()),
              std::vector<uint8_t>(kApmHeadBytes - 4 * kApmBlock, 0))
        << "slot 4 and on are empty";
    EXPECT_EQ(FirstDifference(std::vector<uint8_t>(partedRm.begin(), partedRm.begin() + 3 * kApmBlock),
                              std::vector<uint8_t>(head.begin(), head.begin() + 3 * kApmBlock)),
              "");

    // A map of 2048-byte blocks is refused, though its Apple_HFS entry lies where entry 3 is.
    MakeDrive(k256GiBBytes, RealHead("apm/node-apm-mac-osx-snow-leopard.bin"));
    FreeLastHFSPartition();
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, BlockSizeExplained(2048, 512).c_str());
    ExpectDriveUnchanged();
}

}  // namespace
