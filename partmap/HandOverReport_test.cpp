// SPDX-License-Identifier: GPL-2.0-or-later
// What the user reads after a hand-over, for each status the driver can answer: the general
// failure alert with an explanation that names the reason, or the success alert naming the
// backup; the driver's note ends either. The statuses are forced: the alert is made from the
// status and the driver entry's properties alone.
#include <errno.h>

#include "tests/support/MapDriveFixture.h"
#include "partmap/MapGuards.h"
#include "platform/blockdriver/BlockDriverTesting.h"

using namespace capx::test;

namespace {

const char* const kBackup = "/home/u/.local/state/capacity-extender/backups/disk1-20261218T193000Z.apm";
const char* const kNote = "The kernel still uses partition 3 of the drive.";

class HandOverReportTest : public MapDriveTest {
protected:
    void Report(SInt32 status, std::vector<std::pair<std::string, std::string>> texts) {
        ApmMap m;
        m.entries = {MapEntry()};
        DriveOptions options;
        options.driverTexts = std::move(texts);
        MakeDrive(k256GiBBytes, m, options);
        ReportHandOver(&record_, status, CFSTR("Done."), NULL);
    }
};

TEST_F(HandOverReportTest, EachDriverStatusIsExplained) {
    struct Case {
        SInt32 status;
        const char* explanation;
    } const cases[] = {
        {kIOReturnBadArgument, "The driver takes a partition map of exactly 32768 bytes and refused this one."},
        {kIOReturnNoDevice, kNoDeviceExplained},
        {kIOReturnNotWritable, kNotWritableExplained},
        {kIOReturnIOError, "A read or write error occurred on the drive. Its partition map is as it was before."},
        {kIOReturnNoSpace,
         "The new partition map reaches past the end of the drive: the drive is smaller than it reports. Nothing "
         "was written."},
        {kIOReturnExclusiveAccess,
         "Another copy of Capacity Extender is changing this drive's partition map. Nothing was written; try again "
         "when it is done."},
        {kIOReturnAborted, "The drive's partition map changed after it was read here. Nothing was written; try again."},
        {kIOReturnNotPermitted,
         "The drive's device is not the one that was selected. Nothing was written; select the drive again."},
        {kIOReturnNoResources, "The partition map could not be backed up, so nothing was written."},
        {kIOReturnDeviceError,
         "Writing failed and the former partition map could not be put back: the drive's partition map may be "
         "damaged."},
        {kIOReturnUnsupported, "The driver does not support writing this drive's partition map."},
        {kIOReturnError, "The driver refused the new partition map (status 0xE00002BC)."},
        {-1, "The driver refused the new partition map (status 0xFFFFFFFF)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.explanation);
        Report(c.status, {});
        ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, c.explanation);
        // The driver's note ends the explanation.
        capx::headless::ClearAlerts();
        Report(c.status, {{"PartitionMapNote", kNote}});
        ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, (std::string(c.explanation) + " " + kNote).c_str());
    }
}

TEST_F(HandOverReportTest, ADamagedMapNamesTheBackupAndTheRestoreCommand) {
    Report(kIOReturnDeviceError, {{"PartitionMapBackup", kBackup}});
    std::string want = std::string("Writing failed and the former partition map could not be put back: the drive's "
                                   "partition map may be damaged. The map it replaced is kept in ") +
                       kBackup + "; the command capx-machine restore " + kBackup + " puts it back.";
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, want.c_str());

    // Other failures left the drive as it was: a backup made before them is not offered.
    capx::headless::ClearAlerts();
    Report(kIOReturnIOError, {{"PartitionMapBackup", kBackup}});
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix,
                   "A read or write error occurred on the drive. Its partition map is as it was before.");
}

TEST_F(HandOverReportTest, SuccessNamesTheBackup) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> texts;
        const char* explanation;  // null: none
    };
    const std::string kept = std::string("The former partition map is kept in ") + kBackup +
                             "; capx-machine restore puts it back.";
    const std::string keptAndNote = kept + " " + kNote;
    const Case cases[] = {
        {{{"PartitionMapBackup", kBackup}}, kept.c_str()},
        {{{"PartitionMapBackup", kBackup}, {"PartitionMapNote", kNote}}, keptAndNote.c_str()},
        {{{"PartitionMapNote", kNote}}, kNote},
        {{}, nullptr},
        {{{"PartitionMapBackup", ""}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.explanation != nullptr ? c.explanation : "(none)");
        capx::headless::ClearAlerts();
        Report(kIOReturnSuccess, c.texts);
        ExpectOneAlert(kAlertNoteAlert, "Note", "Done.", c.explanation);
    }
}

// The driver itself, with every write failing: the new map cannot be written and the old
// blocks cannot be put back. The alert names the backup the driver made first, which holds
// the map as it was.
TEST_F(HandOverReportTest, ADoubleFaultOfTheDriverNamesTheBackupThatPutsTheMapBack) {
    ApmMap m;
    m.blockCount = 268435456;
    m.entries = {MapEntry(), MakeEntry("Apple_HFS", 64, 1000), MakeEntry("Apple_Free", 1064, 100)};
    MakeDrive(k256GiBBytes, m);
    capx::blockdriver::IOFunctions failing = {};
    failing.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    capx::blockdriver::SetIOFunctions(failing);
    FixPartitionMap();
    capx::blockdriver::ResetIOFunctions();

    std::string backup = DriverText("PartitionMapBackup");
    ASSERT_FALSE(backup.empty()) << "the driver names no backup";
    EXPECT_EQ(ReadFile(backup), original_) << "the backup holds the map as it was";
    std::string want = "Writing failed and the former partition map could not be put back: the drive's partition "
                       "map may be damaged. The map it replaced is kept in " +
                       backup + "; the command capx-machine restore " + backup + " puts it back.";
    std::string note = DriverText("PartitionMapNote");
    if (!note.empty()) want += " " + note;
    ExpectOneAlert(kAlertStopAlert, "Error", kUnableToFix, want.c_str());
}

}  // namespace
