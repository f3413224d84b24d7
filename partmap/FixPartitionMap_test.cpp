// SPDX-License-Identifier: GPL-2.0-or-later
// Capacity extension on whole drives: sparse images with maps from the fixture builder, a
// machine description naming them, the registry and the driver. A successful extension ends
// the process after its alert, so those cases run in a child (EXPECT_EXIT) and the image is
// read back afterwards; every byte of blocks 0 to 63 is compared with what must be there.
#include "tests/support/MapDriveFixture.h"

using namespace capx::test;

namespace {

class ExtensionTest : public MapDriveTest {
protected:
    // Runs the extension in a child that must end with status 0 after the success alert.
    void ExtendExpectingSuccess() {
        EXPECT_EXIT(
            {
                gExitEndsTestAsFailure = false;
                capx::headless::EchoAlertsToStderr(true);
                FixPartitionMap();
                fprintf(stderr, "FixPartitionMap returned\n");
                _exit(3);
            },
            ::testing::ExitedWithCode(0), AlertLine("Note", kCreated));
    }
};

// The layout of the 256 GiB example: an HFS partition, then 100 free blocks at 268,435,356.
ApmMap ExampleMap() {
    ApmMap m;
    m.blockCount = 268435456;  // the size the map had before: 128 GiB
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 268435292, "untitled"),
                 MakeEntry("Apple_Free", 268435356, 100, "Extra")};
    m.entries[1].status = 0x7F;
    m.entries[1].tailFill = 0x11;
    m.entries[2].tailFill = 0x22;
    m.block0Fill = 0x33;
    return m;
}

// What the extension leaves of the example.
ApmMap ExampleExtended() {
    ApmMap m = ExampleMap();
    m.blockCount = k256GiBBlocks;
    ApmEntry created = MakeEntry("Apple_HFS", 268435356, 268435456, "Apple_HFS_Untitled_2");
    created.dataCount = 268435539;
    created.status = 0x40000033;
    created.tailFill = 0x22;
    ApmEntry trailing = MakeEntry("Apple_Free", 536870812, 16, "Extra");
    trailing.tailFill = 0x22;
    m.entries[2] = created;
    m.entries.push_back(trailing);
    return m;
}

TEST_F(ExtensionTest, The256GiBExample) {
    MakeDrive(k256GiBBytes, ExampleMap());
    ExtendExpectingSuccess();
    std::vector<uint8_t> head = Head();
    EXPECT_EQ(FirstDifference(BuildApmHead(ExampleExtended()), head), "");
    // The numbers as a reader of the map sees them.
    EXPECT_EQ(GetBE32(head, 4), 536870912u);
    EXPECT_EQ(EntryText(head, 3, kApmPartName), "Apple_HFS_Untitled_2");
    EXPECT_EQ(EntryField(head, 3, kApmDataCnt), 268435539u);
    EXPECT_EQ(EntryField(head, 3, kApmPartBlkCnt), 268435456u);
    EXPECT_EQ(EntryField(head, 4, kApmPyPartStart), 536870812u);
    for (int k = 1; k <= 4; k++)
        EXPECT_EQ(EntryField(head, k, kApmMapBlkCnt), 4u) << "entry " << k << " counts the trailing entry";
    ExpectOutsideUntouched();
}

TEST_F(ExtensionTest, SecondRunAfterRoundingLossNeedsOneGigabyte) {
    // 83 blocks were lost to rounding, so the map does not reach the end as an extension
    // leaves it: the last entry is the 16-block free one, with no room behind it.
    MakeDrive(k256GiBBytes, ExampleExtended());
    FixPartitionMap();
    ExpectOneAlert(kAlertStopAlert, "Error", kNeedOneGigabyte);
    ExpectDriveUnchanged();
}

TEST_F(ExtensionTest, WithoutRoundingLossTheSecondRunSaysAlreadyUpdated) {
    // D = T - S - 17 is a multiple of 512: the new partition ends where the trailing entry
    // begins at T - 17, and the trailing entry ends one block before the drive's end.
    const uint32_t s = k256GiBBlocks - 17 - 268435456;
    ApmMap m;
    m.blockCount = k256GiBBlocks;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, s - 64), MakeEntry("Apple_Free", s, k256GiBBlocks - s)};
    MakeDrive(k256GiBBytes, m);
    ExtendExpectingSuccess();
    std::vector<uint8_t> head = Head();
    EXPECT_EQ(EntryField(head, 3, kApmPartBlkCnt), 268435456u);
    EXPECT_EQ(EntryField(head, 3, kApmDataCnt), 268435456u);
    EXPECT_EQ(EntryField(head, 4, kApmPyPartStart), k256GiBBlocks - 17);
    EXPECT_EQ(EntryField(head, 4, kApmPartBlkCnt), 16u);

    // The second run, on what the first left.
    original_ = head;
    FixPartitionMap();
    ExpectOneAlert(kAlertNoteAlert, "Note", kAlreadyUpdated);
    ExpectDriveUnchanged();
}

TEST_F(ExtensionTest, MergedFreeEntriesBecomeTheNewPartition) {
    ApmMap m;
    m.blockCount = 268435456;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 1000, "Mac"),
                 MakeEntry("Apple_Free", 1064, 100, "Extra space at the very end"), MakeEntry("Apple_Free", 1164, 500)};
    MakeDrive(k256GiBBytes, m);
    ExtendExpectingSuccess();

    const uint32_t d = k256GiBBlocks - 1064 - 17;
    const uint32_t p = d & ~511u;
    ApmMap want = m;
    want.blockCount = k256GiBBlocks;
    ApmEntry created = MakeEntry("Apple_HFS", 1064, p, "Apple_HFS_Untitled_2");
    created.dataCount = d;
    created.status = 0x40000033;
    ApmEntry trailing = MakeEntry("Apple_Free", 1064 + p, 16, "Extra space at the very end");
    want.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 1000, "Mac"), created, trailing};
    std::vector<uint8_t> expected = BuildApmHead(want);
    // The new name is written over the old one; the old name's bytes after the terminator stay.
    const std::string oldName = "Extra space at the very end";
    memcpy(expected.data() + 3 * kApmBlock + kApmPartName + 21, oldName.data() + 21, oldName.size() - 21);
    EXPECT_EQ(FirstDifference(expected, Head()), "");
}

TEST_F(ExtensionTest, NameCountsEveryHFSEntryAndCountsAreRecounted) {
    // Three HFS entries (one of them Apple_HFSX) give the name ..._4; every entry of the map
    // handed over counts the appended one too.
    ApmMap m;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_HFSX", 1064, 1000),
                 MakeEntry("Apple_HFS", 2064, 1000), MakeEntry("Apple_Free", 3064, 300000000)};
    MakeDrive(k256GiBBytes, m);
    ExtendExpectingSuccess();
    std::vector<uint8_t> head = Head();
    EXPECT_EQ(EntryText(head, 5, kApmPartName), "Apple_HFS_Untitled_4");
    EXPECT_EQ(EntryText(head, 5, kApmParType), "Apple_HFS");
    for (int k = 1; k <= 6; k++) EXPECT_EQ(EntryField(head, k, kApmMapBlkCnt), 6u) << "entry " << k;
    EXPECT_EQ(EntryField(head, 6, kApmPyPartStart), 3064 + EntryField(head, 5, kApmPartBlkCnt));
}

// Other systems read as many entries as entry 1 counts. A map whose count says otherwise than
// its "PM" blocks is read differently by them and by a recount, so neither operation edits
// it; an extension that kept its count one short (its trailing free entry past the count)
// is read as the map it was.
TEST_F(ExtensionTest, AMapWhoseCountDisagreesWithItsEntriesIsRefused) {
    struct Case {
        const char* what;
        int64_t entry1Count;
        int64_t othersCount;
        uint32_t held;
    } cases[] = {
        {"all four entries count 2", 2, 2, 5},
        {"entry 1 counts 2, the others 5", 2, -1, 5},
        {"entry 1 counts more than the image holds", 0x7F7F7F7F, -1, 5},
        {"entry 1 counts 6 of 5", 6, 6, 5},
        {"entry 1 counts 0", 0, -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ApmMap m;
        m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_HFSX", 1064, 1000),
                     MakeEntry("Apple_HFS", 2064, 1000), MakeEntry("Apple_Free", 3064, 300000000)};
        for (ApmEntry& e : m.entries) e.mapBlkCnt = c.othersCount;
        m.entries[0].mapBlkCnt = c.entry1Count;
        MakeDrive(k256GiBBytes, m);
        FixPartitionMap();
        ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix,
                       EntryCountExplained(static_cast<uint32_t>(c.entry1Count), c.held).c_str());
        ExpectDriveUnchanged();
        capx::headless::ClearAlerts();
        FreeLastHFSPartition();
        ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix,
                       EntryCountExplained(static_cast<uint32_t>(c.entry1Count), c.held).c_str());
        ExpectDriveUnchanged();
    }

    // Counted one short, with the free entry an extension appends past the count: the map's
    // entries are all five, and the revert frees the last HFS entry before it.
    ApmMap m;
    m.blockCount = k256GiBBlocks;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_HFS", 1064, 2097152, "new"),
                 MakeEntry("Apple_Free", 2098216, 16)};
    for (ApmEntry& e : m.entries) e.mapBlkCnt = 3;
    MakeDrive(k256GiBBytes, m);
    FreeLastHFSPartition();
    ExpectSuccessAlert(kReverted);
    std::vector<uint8_t> head = Head();
    EXPECT_EQ(EntryText(head, 3, kApmParType), "Apple_Free");
    EXPECT_EQ(EntryField(head, 3, kApmPartBlkCnt), 2097168u);
    for (int k = 1; k <= 3; k++) EXPECT_EQ(EntryField(head, k, kApmMapBlkCnt), 3u) << "entry " << k;
}

// Block 1 holds no entry, so the map has none, whatever block 1's count field and block 2
// hold: no entry is free to extend (a fuzzer's finding: block 2's free entry was extended).
TEST_F(ExtensionTest, AMapWithoutEntry1HasNoEntries) {
    ApmMap m;
    m.blockCount = k256GiBBlocks;
    m.entries = {MapEntry(), MakeEntry("Apple_Free", 64, 536870000, "Extra")};
    MakeDrive(k256GiBBytes, m);
    std::vector<uint8_t> head = Head();
    head[kApmBlock] = 0xAF;  // block 1's signature
    MakeDrive(k256GiBBytes, head);
    FixPartitionMap();
    ExpectOneAlert(kAlertStopAlert, "Error", kLastNotFree);
    ExpectDriveUnchanged();
    capx::headless::ClearAlerts();
    FreeLastHFSPartition();
    EXPECT_TRUE(capx::headless::Alerts().empty());
    ExpectDriveUnchanged();
}

TEST_F(ExtensionTest, DriveOf2To32BlocksOrMoreIsCountedAsTheMostTheMapHolds) {
    // 3 TiB: 6,442,450,944 blocks. Its low 32 bits (2,147,483,648) would make a smaller drive.
    const uint64_t bytes = 3 * 1024 * kGiB;
    MakeDrive(bytes, ExampleMap());
    ExtendExpectingSuccess();
    std::vector<uint8_t> head = Head();
    const uint32_t t = 0xFFFFFFFFu;
    const uint32_t d = t - 268435356u - 17;
    EXPECT_EQ(GetBE32(head, 4), t);
    EXPECT_EQ(EntryField(head, 3, kApmDataCnt), d);
    EXPECT_EQ(EntryField(head, 3, kApmPartBlkCnt), d & ~511u);
    EXPECT_EQ(EntryField(head, 4, kApmPyPartStart), 268435356u + (d & ~511u));
}

TEST_F(ExtensionTest, ExactlyOneGigabyteIsEnough) {
    // D = 2,097,152 blocks: P is the smallest size that passes.
    const uint32_t s = k256GiBBlocks - 17 - 0x200000;
    ApmMap m;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, s - 64), MakeEntry("Apple_Free", s, k256GiBBlocks - s)};
    MakeDrive(k256GiBBytes, m);
    ExtendExpectingSuccess();
    EXPECT_EQ(EntryField(Head(), 3, kApmPartBlkCnt), 0x200000u);
}

// Outcomes that end in an alert and hand nothing over (or that the driver refuses).
struct Refusal {
    const char* what;
    std::vector<ApmEntry> entries;
    SInt16 type;
    const char* message;
    const char* explanation = nullptr;
};

ApmMap MapOf(const std::vector<ApmEntry>& entries) {
    ApmMap m;
    m.blockCount = 268435456;
    m.entries = entries;
    return m;
}

std::vector<ApmEntry> SixtyThreeEntriesEndingFree() {
    std::vector<ApmEntry> e = {MapEntry()};
    for (uint32_t k = 2; k < 63; k++) e.push_back(MakeEntry("Apple_HFS", 64 + (k - 2) * 1000, 1000));
    e.push_back(MakeEntry("Apple_Free", 64 + 61 * 1000, 1000));
    return e;
}

TEST_F(ExtensionTest, RefusalsHandNothingOver) {
    const uint32_t t = k256GiBBlocks;
    const std::vector<Refusal> cases = {
        {"last entry allocated", {MapEntry(), MakeEntry("Apple_HFS", 64, t - 65)}, 0, kLastNotFree},
        {"last entry Apple_HFSX",
         {MapEntry(), MakeEntry("Apple_Free", 64, 100), MakeEntry("Apple_HFSX", 164, 10)},
         0,
         kLastNotFree},
        {"free entry ending one block before the drive's end",
         {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_Free", 1064, t - 1064 - 1)},
         1,
         kAlreadyUpdated},
        {"free entry 10 blocks before the end",
         {MapEntry(), MakeEntry("Apple_HFS", 64, t - 74), MakeEntry("Apple_Free", t - 10, 10)},
         0,
         kNeedOneGigabyte},
        {"free entry beyond the reported end",
         {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_Free", t + 5000, 3000000)},
         0,
         kNeedOneGigabyte},
        {"one granule short of a gigabyte",
         {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_Free", t - 17 - 0x200000 + 1, 100)},
         0,
         kNeedOneGigabyte},
        {"all 63 slots in use", SixtyThreeEntriesEndingFree(), 0, kUnableToFix, kNoSlotExplained},
        {"entries out of disk order: the new partition would cover another",
         {MapEntry(), MakeEntry("Apple_HFS", 400000000, 1000000, "later"), MakeEntry("Apple_HFS", 64, 1000),
          MakeEntry("Apple_Free", 1064, 100)},
         0,
         kUnableToFix,
         kOverlapExplained},
        {"new partition over the map's own entry",
         {MakeEntry("Apple_partition_map", 1, 63), MakeEntry("Apple_Free", 32, 1000000)},
         0,
         kUnableToFix,
         kOverlapExplained},
        // Free entries that are neighbours on the disk merge first; the second overlapped a
        // driver entry as read, and the merged entry, with other blocks, overlaps it anew.
        {"a merged free entry over another entry",
         {MapEntry(), MakeEntry("Apple_Free", 64, 100), MakeEntry("Apple_Free", 164, 100),
          MakeEntry("Apple_Driver", 200, 10), MakeEntry("Apple_HFS", 264, 1000), MakeEntry("Apple_Free", 1264, 100)},
         0,
         kUnableToFix,
         kOverlapExplained},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        MakeDrive(k256GiBBytes, MapOf(c.entries));
        FixPartitionMap();
        ExpectOneAlert(c.type, c.type == 0 ? "Error" : "Note", c.message, c.explanation);
        ExpectDriveUnchanged();
    }
}

// Free entries that are neighbours in the map but not on the disk stay apart, so the one at
// the end of the disk becomes the new partition and the one before the allocated partition
// keeps its blocks: nothing covers "between".
TEST_F(ExtensionTest, FreeEntriesApartOnTheDiskAreNotMergedAcrossAPartition) {
    ApmMap m = MapOf({MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_HFS", 1164, 268434192, "between"),
                      MakeEntry("Apple_Free", 1064, 100), MakeEntry("Apple_Free", 268435356, 100)});
    MakeDrive(k256GiBBytes, m);
    ExtendExpectingSuccess();
    const uint32_t d = k256GiBBlocks - 268435356u - 17;
    ApmMap want = m;
    want.blockCount = k256GiBBlocks;
    ApmEntry created = MakeEntry("Apple_HFS", 268435356, d & ~511u, "Apple_HFS_Untitled_3");
    created.dataCount = d;
    created.status = 0x40000033;
    want.entries[4] = created;
    want.entries.push_back(MakeEntry("Apple_Free", 268435356 + (d & ~511u), 16));
    EXPECT_EQ(FirstDifference(BuildApmHead(want), Head()), "");
}

// Some real maps list driver entries over the same blocks; such a pair, unchanged, does not
// stop an extension, and is handed over as it was read.
TEST_F(ExtensionTest, OverlappingDriverEntriesAsReadStayAsTheyAre) {
    ApmMap m = MapOf({MapEntry(), MakeEntry("Apple_Driver43", 64, 54, "Macintosh"),
                      MakeEntry("Apple_Driver_ATA", 64, 54, "Macintosh"), MakeEntry("Apple_HFS", 118, 1000),
                      MakeEntry("Apple_Free", 1118, 100)});
    MakeDrive(k256GiBBytes, m);
    ExtendExpectingSuccess();
    std::vector<uint8_t> head = Head();
    EXPECT_EQ(EntryText(head, 5, kApmParType), "Apple_HFS");
    EXPECT_EQ(EntryField(head, 6, kApmPartBlkCnt), 16u);
    for (int k : {2, 3}) {
        EXPECT_EQ(EntryField(head, k, kApmPyPartStart), 64u);
        EXPECT_EQ(EntryField(head, k, kApmPartBlkCnt), 54u);
    }
}

TEST_F(ExtensionTest, BlankDriveHasNoLastEntry) {
    MakeDrive(k256GiBBytes, std::vector<uint8_t>(kApmHeadBytes, 0));
    FixPartitionMap();
    ExpectOneAlert(kAlertStopAlert, "Error", kLastNotFree);
    ExpectDriveUnchanged();
}

TEST_F(ExtensionTest, UnreadableMapIsReported) {
    // The descriptor that a device node which did not open leaves.
    MakeDrive(k256GiBBytes, ExampleMap());
    close(gUnixReadFileRef);
    gUnixReadFileRef = -1;
    FixPartitionMap();
    ExpectOneAlert(kAlertStopAlert, "Error", kReadFailed);
    ExpectDriveUnchanged();
}

TEST_F(ExtensionTest, ShortReadIsReported) {
    MakeDrive(k256GiBBytes, BuildApmHead(ExampleMap()), {}, 16384);
    FixPartitionMap();
    ExpectOneAlert(kAlertStopAlert, "Error", kReadFailed);
    ExpectDriveUnchanged();
}

TEST_F(ExtensionTest, DriverRefusalsAreReported) {
    struct Case {
        const char* what;
        DriveOptions options;
        const char* explanation;
    };
    Case cases[] = {{"write-protected media", {.readOnly = true}, kNotWritableExplained},
                    {"no BSD name below the driver entry", {.bsdName = false}, kNoDeviceExplained}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeDrive(k256GiBBytes, ExampleMap(), c.options);
        FixPartitionMap();
        ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, c.explanation);
        ExpectDriveUnchanged();
    }
}

}  // namespace
