// SPDX-License-Identifier: GPL-2.0-or-later
// The probe for data on partitions a new map would free: which partitions a map leaves, what
// libblkid finds on blocks of a file (file systems made by their own mkfs, at an offset), and
// how a label that whoever made the file system chose reaches the user: one line of
// printable text, never its control characters or broken UTF-8.
#include "platform/blockdriver/FreedData.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

namespace {

using capx::blockdriver::LeftPartition;
using capx::blockdriver::PartitionsLeftByMap;
using capx::blockdriver::ProbeBlocks;
using capx::blockdriver::ProbeResult;
using capx::blockdriver::Signature;
using capx::test::MakeEntry;

std::vector<int> LeftEntries(const capx::test::ApmMap& current, const capx::test::ApmMap& next) {
    std::vector<uint8_t> a = capx::test::BuildApmHead(current), b = capx::test::BuildApmHead(next);
    std::vector<int> entries;
    for (const LeftPartition& p : PartitionsLeftByMap(a.data(), b.data())) entries.push_back(p.entry);
    return entries;
}

TEST(FreedData, APartitionIsLeftWhenNoEntryOfTheNewMapHoldsItsBlocks) {
    capx::test::ApmMap extended;
    extended.entries = {capx::test::MapEntry(), MakeEntry("Apple_HFS", 64, 1000, "one"),
                        MakeEntry("Apple_HFS", 1064, 5000, "new"), MakeEntry("Apple_Free", 6064, 16)};
    capx::test::ApmMap reverted = extended;
    reverted.entries = {capx::test::MapEntry(), MakeEntry("Apple_HFS", 64, 1000, "one"),
                        MakeEntry("Apple_Free", 1064, 5016)};
    capx::test::ApmMap moved = extended;
    moved.entries[2].start = 1100;
    capx::test::ApmMap retyped = extended;
    retyped.entries[2].type = "Apple_UFS";
    struct Case {
        const char* what;
        const capx::test::ApmMap& next;
        std::vector<int> left;
    } cases[] = {
        {"the same map", extended, {}},
        {"the revert frees entry 3", reverted, {3}},
        {"entry 3 moves", moved, {3}},
        {"entry 3 keeps its blocks under another type", retyped, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LeftEntries(extended, c.next), c.left) << c.what;
    // An extension leaves nothing: only free space becomes a partition.
    capx::test::ApmMap before = reverted;
    EXPECT_EQ(LeftEntries(before, extended), std::vector<int>{});
}

class FreedDataProbe : public testing::Test {
protected:
    // A 64 MiB file system made by command (FILE its file) at block 2048 of a 1 GiB image.
    std::string MakeAt(const std::string& command) {
        std::string fs = dir_.Path("fs.img");
        std::string make = command;
        for (size_t at; (at = make.find("FILE")) != std::string::npos;) make.replace(at, 4, "'" + fs + "'");
        std::string script = "rm -f '" + fs + "' && truncate -s 64M '" + fs + "' && " + make +
                             " >/dev/null 2>&1 && dd if='" + fs + "' of='" + image_ +
                             "' bs=1M seek=1 conv=notrunc status=none";
        return system(script.c_str()) == 0 ? image_ : "";
    }
    void SetUp() override {
        image_ = dir_.Path("disk.img");
        ASSERT_TRUE(capx::test::MakeSparseImage(image_, 1ull << 30));
    }
    ProbeResult Probe(uint64_t start, uint64_t blocks, Signature* found) {
        int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        ProbeResult r = ProbeBlocks(fd, 1ll << 30, start, blocks, found);
        close(fd);
        return r;
    }
    capx::test::TempDir dir_;
    std::string image_;
};

TEST_F(FreedDataProbe, FindsAFileSystemOnlyOnTheBlocksThatHoldIt) {
    if (system("command -v mkfs.ext4 >/dev/null") != 0) GTEST_SKIP() << "[machine] mkfs.ext4 is not installed";
    ASSERT_FALSE(MakeAt("mkfs.ext4 -q -F -L data FILE").empty());
    Signature found;
    EXPECT_EQ(Probe(2048, 131072, &found), ProbeResult::kFound);
    EXPECT_EQ(found.type, "ext4");
    EXPECT_EQ(found.usage, "filesystem");
    EXPECT_EQ(found.label, "data");
    EXPECT_EQ(capx::blockdriver::DescribeSignature(found), "an ext4 file system labelled \"data\"");
    // Blocks beside it, and blocks past the medium's end, hold nothing.
    Signature none;
    EXPECT_EQ(Probe(64, 1984, &none), ProbeResult::kNothing);
    EXPECT_EQ(Probe(4194304, 100, &none), ProbeResult::kNothing);
}

// ext4 takes any 16 bytes as its label: control characters and broken UTF-8 become '?', so
// the user's alert stays one line of text.
TEST_F(FreedDataProbe, ALabelOfAnyBytesIsShownAsOneLineOfText) {
    if (system("command -v mkfs.ext4 >/dev/null && command -v e2label >/dev/null") != 0)
        GTEST_SKIP() << "[machine] mkfs.ext4 and e2label are not installed";
    ASSERT_FALSE(MakeAt("mkfs.ext4 -q -F FILE && e2label FILE \"$(printf 'a\\nb\\033c\\377d\\303\\251')\"").empty());
    Signature found;
    ASSERT_EQ(Probe(2048, 131072, &found), ProbeResult::kFound);
    EXPECT_EQ(found.label, "a?b?c?d\xC3\xA9");
    std::string text = capx::blockdriver::DescribeSignature(found);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

}  // namespace
