// SPDX-License-Identifier: GPL-2.0-or-later
// Reverting an extension on whole drives through the registry and the driver, and extending
// again afterwards. Every byte of blocks 0 to 63 is compared with what must be there.
#include "tests/support/MapDriveFixture.h"
#include "partmap/MapGuards.h"

using namespace capx::test;

namespace {

// Checks what a revert leaves on a scratch drive, and what an extension then makes of that result.
// A drive test writes a map with MakeDrive, calls FreeLastHFSPartition, and compares blocks 0 to
// 63 with a head built from the expected entries, or with the bytes saved before the call. The
// alert log is the second witness: a revert gives one success alert, a refusal one stop alert, and
// a map with nothing to free gives none. Alerts are counted exactly, so the log must be empty
// before an operation whose alert is checked; MakeDrive clears it for each new drive.
class RevertTest : public MapDriveTest {
protected:
    void ExpectReverted() { ExpectSuccessAlert(kReverted); }
    void ExpectNothingSaid() { EXPECT_TRUE(capx::headless::Alerts().empty()); }
    // A successful extension ends the process, so it runs in a death-test child. What the child
    // changes in memory is lost here, but its writes to the image file stay, so the caller can
    // read the new map with Head().
    void ExtendExpectingSuccess() {
        // The child clears the flag because the fixture's atexit handler would otherwise turn the
        // expected status 0 into 1. If FixPartitionMap returns instead of exiting, status 3 fails
        // the test. The alert is echoed to stderr because that is all the parent can match.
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

// What the extension of the 256 GiB example leaves (83 blocks lost to rounding).
ApmMap ExtendedExample() {
    // The entries follow each other without gaps: 64 + 268435292 = 268435356, + 268435456 =
    // 536870812, + 16 = 536870828. The drive's last block is 536870911, so the 83 blocks before
    // it, and that block itself, lie in no entry.
    ApmMap m;
    m.blockCount = k256GiBBlocks;
    ApmEntry created = MakeEntry("Apple_HFS", 268435356, 268435456, "Apple_HFS_Untitled_2");
    // Larger than the entry's block count by the 83 lost blocks: 268435456 + 83 = 268435539.
    created.dataCount = 268435539;
    created.status = 0x40000033;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 268435292, "untitled"), created,
                 MakeEntry("Apple_Free", 536870812, 16, "Extra")};
    m.entries[1].status = 0x7F;
    m.block0Fill = 0x44;
    return m;
}

TEST_F(RevertTest, RevertingTheExampleThenExtendingAgain) {
    MakeDrive(k256GiBBytes, ExtendedExample());
    FreeLastHFSPartition();
    ExpectReverted();

    // One free entry with the blocks of both, named as the map's other free entry is, still
    // carrying the status.
    ApmMap want = ExtendedExample();
    ApmEntry freed = MakeEntry("Apple_Free", 268435356, 268435472, "Extra");
    freed.status = 0x40000033;
    want.entries = {want.entries[0], want.entries[1], freed};
    EXPECT_EQ(FirstDifference(BuildApmHead(want), Head()), "") << "sbBlkCount stays 536,870,912";
    ExpectOutsideUntouched();

    // Extending again recreates the same partition; the trailing entry now copies the freed
    // entry's name and status.
    ExtendExpectingSuccess();
    ApmMap again = ExtendedExample();
    again.entries[3].status = 0x40000033;
    EXPECT_EQ(FirstDifference(BuildApmHead(again), Head()), "");
}

TEST_F(RevertTest, WithoutRoundingLossExtendingAgainSaysAlreadyUpdated) {
    // Computed back from the end of the drive: s is 268435439, the created partition ends at
    // 536870895, and the 16 free blocks behind it end at 536870911, leaving only the last block
    // over.
    const uint32_t s = k256GiBBlocks - 17 - 268435456;
    ApmMap m;
    m.blockCount = k256GiBBlocks;
    ApmEntry created = MakeEntry("Apple_HFS", s, 268435456, "Apple_HFS_Untitled_2");
    created.status = 0x40000033;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, s - 64), created,
                 MakeEntry("Apple_Free", k256GiBBlocks - 17, 16)};
    MakeDrive(k256GiBBytes, m);
    FreeLastHFSPartition();
    ExpectReverted();
    std::vector<uint8_t> head = Head();
    // The freed entry starts at s and holds 268435456 + 16 blocks, so it ends at 536870911. In the
    // example with rounding loss it ended 83 blocks earlier, and there the extension went ahead.
    EXPECT_EQ(EntryField(head, 3, kApmPyPartStart) + EntryField(head, 3, kApmPartBlkCnt), k256GiBBlocks - 1);

    capx::headless::ClearAlerts();
    // From here "unchanged" means as the revert left the drive, not as MakeDrive wrote it.
    original_ = head;
    // Called without a death test because it should return. Were it to extend the drive and exit,
    // the fixture's atexit handler would report a failure.
    FixPartitionMap();
    ExpectOneAlert(kAlertNoteAlert, "Note", kAlreadyUpdated);
    ExpectDriveUnchanged();
}

// Maps that were never extended, and entries that the walk does or does not reach.
TEST_F(RevertTest, FreesTheLastHFSEntryTheWalkReaches) {
    struct Case {
        const char* what;
        std::vector<ApmEntry> entries;
        std::vector<ApmEntry> expected;
    };
    ApmEntry hfsx = MakeEntry("Apple_HFSX_Journaled", 1064, 500, "X");
    ApmEntry hfsxFreed = hfsx;
    hfsxFreed.type = std::string("Apple_Free\0Journaled", 20);
    hfsxFreed.name = "";
    const std::vector<Case> cases = {
        {"never extended: the last HFS joins the free entry behind it",
         {MapEntry(), MakeEntry("Apple_HFS", 64, 1000, "a"), MakeEntry("Apple_HFS", 1064, 500, "b"),
          MakeEntry("Apple_Free", 1564, 300)},
         {MapEntry(), MakeEntry("Apple_HFS", 64, 1000, "a"), MakeEntry("Apple_Free", 1064, 800)}},
        {"the freed entry joins a free entry before it",
         {MapEntry(), MakeEntry("Apple_Free", 64, 1000, "gap"), MakeEntry("Apple_HFS", 1064, 500, "b")},
         {MapEntry(), MakeEntry("Apple_Free", 64, 1500, "gap")}},
        {"Apple_HFSX is freed; the type's bytes after the terminator stay",
         {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), hfsx, MakeEntry("DOS_FAT_32", 1564, 10)},
         {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), hfsxFreed, MakeEntry("DOS_FAT_32", 1564, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ApmMap m;
        m.blockCount = k256GiBBlocks;
        m.entries = c.entries;
        MakeDrive(k256GiBBytes, m);
        FreeLastHFSPartition();
        ExpectReverted();
        ApmMap want = m;
        want.entries = c.expected;
        EXPECT_EQ(FirstDifference(BuildApmHead(want), Head()), "");
        ExpectOutsideUntouched();
    }
}

TEST_F(RevertTest, NothingToRevertIsSilent) {
    struct Case {
        const char* what;
        std::vector<ApmEntry> entries;
        int64_t entry1Count;
    };
    const std::vector<Case> cases = {
        {"the only HFS entry is entry 1", {MakeEntry("Apple_HFS", 1, 63), MakeEntry("Apple_Free", 64, 1000)}, -1},
        {"no HFS entry", {MapEntry(), MakeEntry("Apple_UFS", 64, 1000), MakeEntry("Apple_Free", 1064, 10)}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ApmMap m;
        m.blockCount = k256GiBBlocks;
        m.entries = c.entries;
        m.entries[0].mapBlkCnt = c.entry1Count;
        MakeDrive(k256GiBBytes, m);
        FreeLastHFSPartition();
        ExpectNothingSaid();
        ExpectDriveUnchanged();
    }
    // A blank drive, too.
    MakeDrive(k256GiBBytes, std::vector<uint8_t>(kApmHeadBytes, 0));
    FreeLastHFSPartition();
    ExpectNothingSaid();
    ExpectDriveUnchanged();
}

TEST_F(RevertTest, FailuresAreReported) {
    MakeDrive(k256GiBBytes, ExtendedExample());
    close(gUnixReadFileRef);
    // The descriptor is already closed; a value that is not positive keeps ForgetDrive from
    // closing it a second time when the next drive is made.
    gUnixReadFileRef = -1;
    FreeLastHFSPartition();
    ExpectOneAlert(kAlertStopAlert, "Error", kReadFailed);
    ExpectDriveUnchanged();

    // The machine description and the drive record still say 256 GiB, but the image file has only
    // 20000 bytes, fewer than the 32768 of blocks 0 to 63, so the map cannot be read in full.
    MakeDrive(k256GiBBytes, BuildApmHead(ExtendedExample()), {}, 20000);
    FreeLastHFSPartition();
    ExpectOneAlert(kAlertStopAlert, "Error", kReadFailed);
    ExpectDriveUnchanged();

    // Here the map can be read and the failure comes only when it is to be written, so the alert
    // is the general one with an explanation instead of the read failure.
    MakeDrive(k256GiBBytes, ExtendedExample(), {.readOnly = true});
    FreeLastHFSPartition();
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, kNotWritableExplained);
    ExpectDriveUnchanged();
}

// A map that was never extended: its last HFS partition holds the drive's volume.
ApmMap NeverExtended() {
    ApmMap m;
    m.blockCount = k256GiBBlocks;
    // The HFS partition ends at 64 + 268435200 = 268435264 and the free entry at 268435455, so the
    // map covers just under half of the drive's 536870912 blocks.
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 268435200, "Macintosh HD"),
                 MakeEntry("Apple_Free", 268435264, 191)};
    return m;
}

TEST_F(RevertTest, APartitionWithASurveyedVolumeIsNotFreed) {
    MakeDrive(k256GiBBytes, NeverExtended());
    // The start-up survey found "Macintosh HD" on entry 2 of the drive's map, and another on
    // entry 5.
    record_.volumeCount = 2;
    record_.volumes[0].mapEntry = 5;
    snprintf(record_.volumes[0].volumeNameCStr, sizeof record_.volumes[0].volumeNameCStr, "Elsewhere");
    record_.volumes[1].mapEntry = 2;
    snprintf(record_.volumes[1].volumeNameCStr, sizeof record_.volumes[1].volumeNameCStr, "Macintosh HD");
    FreeLastHFSPartition();
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix,
                   "The partition to be freed holds the volume \"Macintosh HD\". Nothing was changed.");
    ExpectDriveUnchanged();

    // A volume without a name is "a volume".
    capx::headless::ClearAlerts();
    record_.volumes[1].volumeNameCStr[0] = '\0';
    FreeLastHFSPartition();
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, kSomeVolumeExplained);
    ExpectDriveUnchanged();
}

TEST_F(RevertTest, APartitionWhoseBlock2HoldsAVolumeHeaderIsNotFreed) {
    struct Case {
        const char* what;
        const char* signature;
        bool freed;
    } cases[] = {
        {"HFS master directory block", "BD", false},
        {"HFS Plus volume header", "H+", false},
        {"HFSX volume header", "HX", false},
        {"anything else", "H-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Making the drive also zeroes the record, so no surveyed volume is listed and a refusal
        // can come only from the block written below.
        MakeDrive(k256GiBBytes, NeverExtended());
        std::vector<uint8_t> block(kApmBlock, 0);
        memcpy(block.data(), c.signature, 2);
        // The partition starts at block 64, so its block 2 is block 66 of the drive, byte 33792.
        // That is behind the map and the sentinel in block 64, so the comparisons of the drive are
        // not affected.
        ASSERT_TRUE(WriteAt(image_, (64 + 2) * kApmBlock, block));
        FreeLastHFSPartition();
        if (c.freed) {
            ExpectReverted();
            EXPECT_EQ(EntryText(Head(), 2, kApmParType), "Apple_Free");
        } else {
            ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, kSomeVolumeExplained);
            ExpectDriveUnchanged();
        }
    }
}

// Maps whose entries are not in disk order: the freed partition joins only the free space
// that touches it on the disk, never a free neighbour in the map that lies elsewhere.
TEST_F(RevertTest, FreedEntryJoinsOnlyFreeSpaceThatTouchesItOnTheDisk) {
    ApmMap m;
    m.blockCount = k256GiBBlocks;
    m.entries = {MapEntry(), MakeEntry("Apple_Free", 64, 100, "gap"), MakeEntry("Apple_HFS", 1164, 500, "b"),
                 MakeEntry("Apple_UFS", 164, 1000, "live")};
    MakeDrive(k256GiBBytes, m);
    FreeLastHFSPartition();
    ExpectReverted();
    ApmMap want = m;
    want.entries[2].type = "Apple_Free";
    want.entries[2].name = "";
    EXPECT_EQ(FirstDifference(BuildApmHead(want), Head()), "") << "the free entry at 64 does not grow over 'live'";
}

TEST_F(RevertTest, AMergeThatWouldAddAnOverlapIsRefused) {
    // The freed entry overlapped a driver entry as read; merged with the free space before it,
    // it would overlap that entry with other blocks.
    ApmMap m;
    m.blockCount = k256GiBBlocks;
    m.entries = {MapEntry(), MakeEntry("Apple_Free", 64, 100), MakeEntry("Apple_HFS", 164, 100, "b"),
                 MakeEntry("Apple_Driver", 200, 10)};
    MakeDrive(k256GiBBytes, m);
    FreeLastHFSPartition();
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, kOverlapExplained);
    ExpectDriveUnchanged();

    // Overlapping driver entries that stay as they were read do not stop a revert.
    m.entries = {MapEntry(),
                 MakeEntry("Apple_Driver43", 64, 54),
                 MakeEntry("Apple_Driver_ATA", 64, 54),
                 MakeEntry("Apple_HFS", 118, 1000),
                 MakeEntry("Apple_HFS", 1118, 500, "new"),
                 MakeEntry("Apple_Free", 1618, 16)};
    MakeDrive(k256GiBBytes, m);
    FreeLastHFSPartition();
    ExpectReverted();
    ApmMap want = m;
    want.entries.pop_back();
    want.entries[4] = MakeEntry("Apple_Free", 1118, 516);
    EXPECT_EQ(FirstDifference(BuildApmHead(want), Head()), "");
}

}  // namespace
