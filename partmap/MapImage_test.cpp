// SPDX-License-Identifier: GPL-2.0-or-later
// The map image operations on the I/O buffer: recount, merge, count, delete, and the raw
// positional read. Each case loads a head made by the fixture builder and compares the whole
// image, so that every byte that must not change is checked.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "partmap/PartitionMap.h"
#include "tests/support/ApmImage.h"

using namespace capx::test;

namespace {

class MapImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        myIOBuffer = NewPtrClear(kIOBufferBytes);
        ASSERT_NE(myIOBuffer, nullptr);
        gBlock0Ptr = gFullPartMapPtr = myIOBuffer;
        gFirstPartPtr = myIOBuffer + kMapBlockBytes;
    }
    void TearDown() override {
        DisposePtr(myIOBuffer);
        myIOBuffer = gBlock0Ptr = gFullPartMapPtr = gFirstPartPtr = nullptr;
    }
    void Load(const std::vector<uint8_t>& head) { memcpy(myIOBuffer, head.data(), kMapImageBytes); }
    void Load(const ApmMap& map) { Load(BuildApmHead(map)); }
    std::vector<uint8_t> Image() const { return std::vector<uint8_t>(myIOBuffer, myIOBuffer + kMapImageBytes); }
    // Bytes of the buffer after the image: must never be read as entries nor written.
    void FillBeyondImage(const std::vector<uint8_t>& block) {
        for (size_t at = kMapImageBytes; at + kApmBlock <= 2 * kMapImageBytes; at += kApmBlock)
            memcpy(myIOBuffer + at, block.data(), kApmBlock);
    }
    std::vector<uint8_t> BeyondImage() const {
        return std::vector<uint8_t>(myIOBuffer + kMapImageBytes, myIOBuffer + 2 * kMapImageBytes);
    }
};

// A free entry, as it would lie in block 1 of a head, for the bytes after the image.
std::vector<uint8_t> FreeEntryBlock() {
    ApmMap m;
    m.entries = {MakeEntry("Apple_Free", 5000, 700)};
    std::vector<uint8_t> head = BuildApmHead(m);
    return std::vector<uint8_t>(head.begin() + kApmBlock, head.begin() + 2 * kApmBlock);
}

ApmMap SixtyThreeEntries(const char* lastType) {
    ApmMap m;
    m.blockCount = 1000000;
    m.entries.push_back(MapEntry());
    for (uint32_t k = 2; k <= 63; k++)
        m.entries.push_back(MakeEntry(k == 63 ? lastType : "Apple_HFS", 64 + (k - 2) * 100, 100));
    return m;
}

TEST_F(MapImageTest, UpdatePMCountCountsConsecutiveEntries) {
    // Counts that disagree with the blocks are rewritten; a gap ends the map.
    ApmMap m;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 100), MakeEntry("Apple_Free", 164, 10)};
    for (ApmEntry& e : m.entries) e.mapBlkCnt = 9;
    ApmEntry beyondGap = MakeEntry("Apple_HFS", 500, 10);
    beyondGap.mapBlkCnt = 9;
    m.entries.push_back(ApmEntry());  // slot 4, cleared below
    m.entries.push_back(beyondGap);
    std::vector<uint8_t> head = BuildApmHead(m);
    memset(head.data() + 4 * kApmBlock, 0, kApmBlock);
    Load(head);

    EXPECT_EQ(UpdatePMCount(), 3u);
    std::vector<uint8_t> expected = head;
    for (int k = 1; k <= 3; k++) PutBE32(expected, k * kApmBlock + kApmMapBlkCnt, 3);
    EXPECT_EQ(FirstDifference(expected, Image()), "") << "entry 5 past the gap keeps its count of 9";
}

TEST_F(MapImageTest, UpdatePMCountOnBlankImageWritesNothing) {
    Load(std::vector<uint8_t>(kMapImageBytes, 0));
    EXPECT_EQ(UpdatePMCount(), 0u);
    EXPECT_EQ(FirstDifference(std::vector<uint8_t>(kMapImageBytes, 0), Image()), "");
}

TEST_F(MapImageTest, UpdatePMCountStopsAtSlot63) {
    Load(SixtyThreeEntries("Apple_Free"));
    FillBeyondImage(FreeEntryBlock());
    std::vector<uint8_t> beyond = BeyondImage();
    EXPECT_EQ(UpdatePMCount(), 63u);
    EXPECT_EQ(BeyondImage(), beyond) << "the block after entry 63 is neither counted nor written";
}

TEST_F(MapImageTest, CollectFreeMergesTheLastTwoFreeEntries) {
    ApmMap m;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 1000, "Mac"), MakeEntry("Apple_Free", 1064, 100, "Extra"),
                 MakeEntry("Apple_Free", 1164, 50, "More")};
    m.entries[2].status = 0x1;
    m.entries[2].dataCount = 7;  // becomes the merged count whatever it held
    m.entries[2].tailFill = 0x5A;
    Load(m);
    CollectFree();

    ApmMap want;
    want.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 1000, "Mac"), MakeEntry("Apple_Free", 1064, 150, "Extra")};
    want.entries[2].status = 0x1;
    want.entries[2].tailFill = 0x5A;
    EXPECT_EQ(FirstDifference(BuildApmHead(want), Image()), "");
    EXPECT_EQ(EntryField(Image(), 3, kApmDataCnt), 150u);
}

TEST_F(MapImageTest, CollectFreeCollapsesRunsOnly) {
    struct Case {
        const char* what;
        std::vector<ApmEntry> entries;
        std::vector<ApmEntry> expected;
    };
    const std::vector<Case> cases = {
        {"three free entries collapse into the first",
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("Apple_Free", 74, 20),
          MakeEntry("Apple_Free", 94, 30)},
         {MapEntry(), MakeEntry("Apple_Free", 64, 60)}},
        {"free entries separated by another are kept",
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("Apple_HFS", 74, 20), MakeEntry("Apple_Free", 94, 30)},
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("Apple_HFS", 74, 20),
          MakeEntry("Apple_Free", 94, 30)}},
        {"two runs each collapse",
         {MapEntry(), MakeEntry("Apple_Free", 64, 1), MakeEntry("Apple_Free", 65, 2), MakeEntry("Apple_HFS", 67, 3),
          MakeEntry("Apple_Free", 70, 4), MakeEntry("Apple_Free", 74, 5)},
         {MapEntry(), MakeEntry("Apple_Free", 64, 3), MakeEntry("Apple_HFS", 67, 3), MakeEntry("Apple_Free", 70, 9)}},
        {"any type text that contains Apple_Free is free",
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("xApple_Free2", 74, 0x20)},
         {MapEntry(), MakeEntry("Apple_Free", 64, 0x2A)}},
        // Neighbours in the map that are not neighbours on the disk stay apart: merged, the
        // first would cover what lies between them, or what lies before the first.
        {"a gap on the disk between the two",
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("Apple_Free", 80, 20), MakeEntry("Apple_HFS", 74, 6)},
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("Apple_Free", 80, 20), MakeEntry("Apple_HFS", 74, 6)}},
        {"the second ends where the first starts",
         {MapEntry(), MakeEntry("Apple_Free", 100, 10), MakeEntry("Apple_Free", 64, 36)},
         {MapEntry(), MakeEntry("Apple_Free", 100, 10), MakeEntry("Apple_Free", 64, 36)}},
        {"the second overlaps the first",
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("Apple_Free", 70, 10)},
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("Apple_Free", 70, 10)}},
        {"blocks of both beyond a 32-bit count",
         {MapEntry(), MakeEntry("Apple_Free", 64, 0xFFFFFF00u), MakeEntry("Apple_Free", 0xFFFFFF40u, 0x100)},
         {MapEntry(), MakeEntry("Apple_Free", 64, 0xFFFFFF00u), MakeEntry("Apple_Free", 0xFFFFFF40u, 0x100)}},
        {"a run stops at the first entry that does not continue it",
         {MapEntry(), MakeEntry("Apple_Free", 64, 10), MakeEntry("Apple_Free", 74, 10),
          MakeEntry("Apple_Free", 500, 10), MakeEntry("Apple_Free", 510, 10)},
         {MapEntry(), MakeEntry("Apple_Free", 64, 20), MakeEntry("Apple_Free", 500, 20)}},
    };
    for (const Case& c : cases) {
        ApmMap m;
        m.entries = c.entries;
        Load(m);
        CollectFree();
        ApmMap want;
        want.entries = c.expected;
        EXPECT_EQ(FirstDifference(BuildApmHead(want), Image()), "") << c.what;
    }
}

TEST_F(MapImageTest, CollectFreeWalksWhatEntry1CountsThenRecountsAll) {
    // Entry 1 counts 2 while four entries carry the signature: entries 1 to 3 are examined
    // (entry 2 with the block after it), so the free pair at 3 and 4 is not merged.
    ApmMap m;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 10), MakeEntry("Apple_Free", 74, 10),
                 MakeEntry("Apple_Free", 84, 10)};
    for (ApmEntry& e : m.entries) e.mapBlkCnt = 2;
    Load(m);
    CollectFree();
    ApmMap want;
    want.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 10), MakeEntry("Apple_Free", 74, 10),
                    MakeEntry("Apple_Free", 84, 10)};
    EXPECT_EQ(FirstDifference(BuildApmHead(want), Image()), "") << "every entry counts 4 afterwards";

    // Entry 2 (the last counted) does merge with the block after it.
    m.entries[1] = MakeEntry("Apple_Free", 64, 10);
    m.entries[1].mapBlkCnt = 2;
    Load(m);
    CollectFree();
    EXPECT_EQ(EntryField(Image(), 2, kApmPartBlkCnt), 20u);
    EXPECT_EQ(EntryText(Image(), 2, kApmParType), "Apple_Free");
}

TEST_F(MapImageTest, CollectFreeOnBlankImageWritesNothing) {
    Load(std::vector<uint8_t>(kMapImageBytes, 0));
    CollectFree();
    EXPECT_EQ(FirstDifference(std::vector<uint8_t>(kMapImageBytes, 0), Image()), "");
}

TEST_F(MapImageTest, CollectFreeNeverMergesWithTheBlockAfterSlot63) {
    Load(SixtyThreeEntries("Apple_Free"));
    FillBeyondImage(FreeEntryBlock());
    std::vector<uint8_t> before = Image();
    std::vector<uint8_t> beyond = BeyondImage();
    CollectFree();
    EXPECT_EQ(FirstDifference(before, Image()), "");
    EXPECT_EQ(BeyondImage(), beyond);
}

TEST_F(MapImageTest, CountHFSMatchesTypeTextsThatContainApple_HFS) {
    ApmMap m;
    m.entries = {MakeEntry("Apple_HFS", 1, 63), MakeEntry("Apple_HFSX", 64, 1), MakeEntry("xApple_HFSy", 65, 1),
                 MakeEntry("Apple_HF", 66, 1),  MakeEntry("Apple_Free", 67, 1), MakeEntry("apple_hfs", 68, 1),
                 MakeEntry("Apple_HFS", 69, 1)};
    Load(m);
    EXPECT_EQ(CountHFS(), 4) << "entry 1, Apple_HFSX, xApple_HFSy and the last one";

    // The walk is bounded by entry 1's count: the entry after it is not seen.
    m.entries[0].mapBlkCnt = 6;
    Load(m);
    EXPECT_EQ(CountHFS(), 3);
    // A count beyond the image's 63 slots is bounded at 63.
    m.entries[0].mapBlkCnt = 0xFFFFFFFF;
    Load(m);
    EXPECT_EQ(CountHFS(), 4);
}

TEST_F(MapImageTest, TypeTestStaysInsideTheTypeField) {
    // A type text of 32 characters without a terminator: "Apple_HFS" would only be found by
    // reading on into pmLgDataStart.
    ApmMap m;
    m.entries = {MapEntry(), MakeEntry("Apple_Free", 64, 10)};
    std::vector<uint8_t> head = BuildApmHead(m);
    size_t field = 2 * kApmBlock + kApmParType;
    memset(head.data() + field, 'x', 32);
    memcpy(head.data() + field + 28, "Appl", 4);
    memcpy(head.data() + field + 32, "e_HFS", 5);  // pmLgDataStart and on
    Load(head);
    EXPECT_EQ(CountHFS(), 0);
    head[field + 31] = 0;
    memcpy(head.data() + field + 20, "Apple_HFS", 9);
    Load(head);
    EXPECT_EQ(CountHFS(), 1) << "found inside the field";
}

TEST_F(MapImageTest, DeletePartitionMovesLaterEntriesDown) {
    ApmMap m;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 10, "a"), MakeEntry("Apple_HFS", 74, 10, "b"),
                 MakeEntry("Apple_HFS", 84, 10, "c"), MakeEntry("Apple_Free", 94, 10, "d")};
    m.entries[2].tailFill = 0x77;
    Load(m);
    DeletePartition(2);
    ApmMap want;
    want.entries = {MapEntry(), MakeEntry("Apple_HFS", 74, 10, "b"), MakeEntry("Apple_HFS", 84, 10, "c"),
                    MakeEntry("Apple_Free", 94, 10, "d")};
    want.entries[1].tailFill = 0x77;
    EXPECT_EQ(FirstDifference(BuildApmHead(want), Image()), "") << "slots 5 and 6 are zero, every count 4";
}

TEST_F(MapImageTest, DeletePartitionAtTheImageEdges) {
    // With 63 entries, deleting one leaves slot 63 zero and nothing past the image is touched.
    ApmMap m = SixtyThreeEntries("Apple_Free");
    Load(m);
    FillBeyondImage(FreeEntryBlock());
    std::vector<uint8_t> beyond = BeyondImage();
    DeletePartition(10);
    m.entries.erase(m.entries.begin() + 9);
    for (ApmEntry& e : m.entries) e.mapBlkCnt = 62;
    EXPECT_EQ(FirstDifference(BuildApmHead(m), Image()), "");
    EXPECT_EQ(BeyondImage(), beyond);

    // A slot beyond the map's count is cleared itself; slot 0 (block 0) is never touched.
    ApmMap small;
    small.blockCount = 1234;
    small.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 10)};
    std::vector<uint8_t> head = BuildApmHead(small);
    memcpy(head.data() + 5 * kApmBlock, head.data() + 2 * kApmBlock, kApmBlock);  // a stale block 5
    Load(head);
    DeletePartition(5);
    EXPECT_EQ(FirstDifference(BuildApmHead(small), Image()), "");
    DeletePartition(0);
    DeletePartition(-3);
    EXPECT_EQ(FirstDifference(BuildApmHead(small), Image()), "");
}

class RawReadTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = gUnixReadFileRef; }
    void TearDown() override {
        if (gUnixReadFileRef > 0 && gUnixReadFileRef != saved_) close(gUnixReadFileRef);
        gUnixReadFileRef = saved_;
    }
    ScratchDir dir_;
    SInt32 saved_ = 0;
};

TEST_F(RawReadTest, ReadsWholeRequestsOnly) {
    std::string path = dir_.File("disk.img");
    ASSERT_TRUE(MakeSparseImage(path, 4 * kApmBlock));
    std::vector<uint8_t> marker(kApmBlock, 0xC3);
    ASSERT_TRUE(WriteAt(path, 2 * kApmBlock, marker));
    gUnixReadFileRef = open(path.c_str(), O_RDONLY);
    ASSERT_GT(gUnixReadFileRef, 0);

    std::vector<uint8_t> dest(kApmBlock, 0);
    SInt16 err = 1234;
    EXPECT_TRUE(ReadBytesFromDevNodeLBA512(2, kApmBlock, dest.data(), &err));
    EXPECT_EQ(dest, marker);
    EXPECT_EQ(err, 1234) << "a good read leaves the error code as it was";

    // Short: the file ends after block 3; no error number is set and the code stays.
    std::vector<uint8_t> big(2 * kApmBlock, 0);
    EXPECT_FALSE(ReadBytesFromDevNodeLBA512(3, 2 * kApmBlock, big.data(), &err));
    EXPECT_EQ(err, 1234);
    EXPECT_FALSE(ReadBytesFromDevNodeLBA512(9, kApmBlock, big.data(), &err)) << "past the end";
    EXPECT_EQ(err, 1234);
}

TEST_F(RawReadTest, AnErrorGivesItsNumber) {
    std::vector<uint8_t> dest(kApmBlock, 0);
    SInt16 err = 0;
    gUnixReadFileRef = -1;  // as left by a device node that did not open
    EXPECT_FALSE(ReadBytesFromDevNodeLBA512(0, kApmBlock, dest.data(), &err));
    EXPECT_EQ(err, EBADF);

    err = 0;
    gUnixReadFileRef = open(dir_.path().c_str(), O_RDONLY);  // a folder: EISDIR
    ASSERT_GT(gUnixReadFileRef, 0);
    EXPECT_FALSE(ReadBytesFromDevNodeLBA512(0, kApmBlock, dest.data(), &err));
    EXPECT_EQ(err, EISDIR);

    // A block number whose byte offset does not fit a file offset is refused, not wrapped.
    err = 0;
    EXPECT_FALSE(ReadBytesFromDevNodeLBA512(UINT64_MAX / 256, kApmBlock, dest.data(), &err));
    EXPECT_EQ(err, EINVAL);
}

TEST_F(RawReadTest, BlockNumbersAreTakenIn64Bits) {
    // Block 2^23 is byte 2^32, not byte 0.
    std::string path = dir_.File("big.img");
    const uint64_t block = uint64_t{1} << 23;
    ASSERT_TRUE(MakeSparseImage(path, (block + 1) * kApmBlock));
    std::vector<uint8_t> marker(kApmBlock, 0x9E);
    ASSERT_TRUE(WriteAt(path, block * kApmBlock, marker));
    gUnixReadFileRef = open(path.c_str(), O_RDONLY);
    ASSERT_GT(gUnixReadFileRef, 0);
    std::vector<uint8_t> dest(kApmBlock, 0);
    SInt16 err = 0;
    EXPECT_TRUE(ReadBytesFromDevNodeLBA512(block, kApmBlock, dest.data(), &err));
    EXPECT_EQ(dest, marker);
}

TEST(DriveBlockCount, SaturatesInsteadOfKeepingLowBits) {
    struct Case {
        SInt64 bytes;
        UInt32 blocks;
    } cases[] = {
        {0, 0},
        {-512, 0},
        {511, 0},
        {274877906944LL, 536870912u},  // 256 GiB
        {(SInt64)0xFFFFFFFF * 512, 0xFFFFFFFFu},
        {(SInt64)0x100000000LL * 512, 0xFFFFFFFFu},  // 2 TiB: the low 32 bits would be 0
        {(SInt64)0x100000200LL * 512, 0xFFFFFFFFu},
        {INT64_MAX, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(DriveBlockCountForMap(c.bytes), c.blocks) << c.bytes;
}

}  // namespace
