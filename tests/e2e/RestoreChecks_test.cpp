// SPDX-License-Identifier: GPL-2.0-or-later
// capx-machine restore against backups that someone else wrote: a map whose entry covers the
// whole disk (its sum recomputed), an entry of 0xFFFFFFFF blocks on a smaller medium, counts
// that disagree; a character device as the drive, by the record or named; run as root, a
// record naming another drive than the one named, and a backup of another user's. Each is
// refused with one line and nothing written (no drive, no backup of its own); what the checks
// let through is restored.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

using capx::e2e::Quote;
using capx::e2e::Result;
using capx::e2e::Shell;
using capx::test::ApmMap;
using capx::test::MakeEntry;

namespace {

const uint64_t kDriveBytes = uint64_t{1} << 30;  // 2097152 blocks
const uint32_t kDriveBlocks = kDriveBytes / 512;

// The drive's map now: its own entry, a volume, free space to the end.
ApmMap MapNow() {
    ApmMap m;
    m.blockCount = kDriveBlocks;
    m.entries = {capx::test::MapEntry(), MakeEntry("Apple_HFS", 64, 1048576, "Untitled"),
                 MakeEntry("Apple_Free", 64 + 1048576, kDriveBlocks - 64 - 1048576)};
    return m;
}

// The map the backup kept: the volume smaller, the rest free.
ApmMap MapKept() {
    ApmMap m = MapNow();
    m.entries[1].blocks = 524288;
    m.entries[1].dataCount = -1;
    m.entries[2] = MakeEntry("Apple_Free", 64 + 524288, kDriveBlocks - 64 - 524288);
    return m;
}

std::string Sha256(const std::string& path) {
    std::string out = Shell("sha256sum " + Quote(path));
    return out.substr(0, out.find(' '));
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class RestoreChecks : public testing::Test {
protected:
    void SetUp() override {
        drive_ = dir_.Path("drive.img");
        ASSERT_TRUE(capx::test::MakeSparseImage(drive_, kDriveBytes));
        ASSERT_TRUE(capx::test::WriteAt(drive_, 0, capx::test::BuildApmHead(MapNow())));
        state_ = dir_.Path("state");
    }

    // A backup pair as the program writes one: name.apm holding head, name.plist recording
    // it (its sum as OldSHA256), devicePath of size bytes, with the sum of what that drive
    // holds now as NewSHA256.
    std::string WriteBackup(const std::string& name, const std::vector<uint8_t>& head, const std::string& devicePath,
                            uint64_t size = kDriveBytes) {
        std::string apm = dir_.Path(name + ".apm");
        std::ofstream(apm, std::ios::binary)
            .write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        std::string now = dir_.Path(name + ".now");
        std::ofstream(now, std::ios::binary) << Text(capx::test::ReadAt(drive_, 0, 32768));
        std::ofstream(dir_.Path(name + ".plist"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            << "<key>BSDName</key><string>disk1</string>\n"
            << "<key>DevicePath</key><string>" << devicePath << "</string>\n"
            << "<key>ProductName</key><string>Test Drive</string>\n"
            << "<key>SizeBytes</key><integer>" << size << "</integer>\n"
            << "<key>Time</key><string>2026-12-18T19:40:05Z</string>\n"
            << "<key>OldSHA256</key><string>" << Sha256(apm) << "</string>\n"
            << "<key>NewSHA256</key><string>" << Sha256(now) << "</string>\n"
            << "</dict>\n</plist>\n";
        return apm;
    }

    Result Restore(const std::vector<std::string>& args) {
        capx::e2e::Launch l;
        l.executable = capx::e2e::CapxMachinePath();
        l.args = {"restore"};
        l.args.insert(l.args.end(), args.begin(), args.end());
        l.env = {{"XDG_STATE_HOME", state_}};
        l.unset = {"PKEXEC_UID", "SUDO_UID"};
        return capx::e2e::Run(l);
    }

    // Refused: status 1, one line holding part; the drive as it was, no backup made.
    void ExpectRefused(const Result& r, const std::string& part, const std::string& path, const std::string& before) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(capx::e2e::LinesStartingWith(r.err, "").size(), 1u) << r.err;
        EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        EXPECT_TRUE(Text(capx::test::ReadAt(path, 0, 32768)) == before) << path << " was written";
        EXPECT_EQ(Shell("find " + Quote(state_) + " -name '*.apm' 2>/dev/null"), "") << "a backup was made";
    }

    capx::test::TempDir dir_;
    std::string drive_;
    std::string state_;
};

}  // namespace

// Maps the driver would not write are refused with --force too; the kept map, and a map with
// a pair of overlapping entries that the drive's map has as well, are restored.
TEST_F(RestoreChecks, AMapTheDriverWouldNotWriteIsRefusedEvenWithForce) {
    const std::string before = Text(capx::test::ReadAt(drive_, 0, 32768));
    struct Case {
        const char* what;
        void (*change)(ApmMap*);
        const char* line;
    } cases[] = {
        {"entry 2 covers the whole disk",
         [](ApmMap* m) {
             m->entries[1].start = 0;
             m->entries[1].blocks = kDriveBlocks;
         },
         "holds a map that the driver would not write: entry 1 (blocks 1-63) and entry 2 (blocks 0-2097151) share "
         "blocks, which the map on "},
        {"an entry of 0xFFFFFFFF blocks", [](ApmMap* m) { m->entries[2].blocks = 0xFFFFFFFFu; },
         "holds a map that the driver would not write: map entry 3 ends at block 4295491647, past the medium's "
         "2097152 blocks"},
        {"counts that disagree", [](ApmMap* m) { m->entries[0].mapBlkCnt = 5; },
         "holds a map that the driver would not write: map entry 1 counts 5 entries in the map, which has 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ApmMap crafted = MapKept();
        c.change(&crafted);
        std::string apm = WriteBackup("crafted", capx::test::BuildApmHead(crafted), drive_);
        ExpectRefused(Restore({apm}), c.line, drive_, before);
        ExpectRefused(Restore({"--force", apm}), c.line, drive_, before);
        ExpectRefused(Restore({"--force", apm, drive_}), c.line, drive_, before);
    }
    int status = 0;
    Shell("parted -s " + Quote(drive_) + " unit s print >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "parted reads the drive's map";

    // The kept map goes back.
    std::vector<uint8_t> kept = capx::test::BuildApmHead(MapKept());
    Result r = Restore({WriteBackup("kept", kept, drive_)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(capx::test::ReadAt(drive_, 0, 32768) == kept);

    // A map whose entries count one fewer than it has, the last being free space (the shape
    // that an extension of the 128 GB limit leaves), is one the map operations read as sound.
    ApmMap oneShort = MapKept();
    for (auto& e : oneShort.entries) e.mapBlkCnt = 2;
    std::vector<uint8_t> oneShortHead = capx::test::BuildApmHead(oneShort);
    r = Restore({WriteBackup("one-short", oneShortHead, drive_)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(capx::test::ReadAt(drive_, 0, 32768) == oneShortHead);

    // Two driver entries that share blocks on the drive now and in the backup: restored.
    ApmMap shared;
    shared.blockCount = kDriveBlocks;
    shared.entries = {capx::test::MapEntry(), MakeEntry("Apple_Driver43", 64, 32, "Macintosh"),
                      MakeEntry("Apple_Driver_ATA", 64, 32, "Macintosh"),
                      MakeEntry("Apple_HFS", 96, 1048576, "Untitled"),
                      MakeEntry("Apple_Free", 96 + 1048576, kDriveBlocks - 96 - 1048576)};
    ASSERT_TRUE(capx::test::WriteAt(drive_, 0, capx::test::BuildApmHead(shared)));
    ApmMap sharedKept = shared;
    sharedKept.entries[3].blocks = 262144;
    sharedKept.entries[3].dataCount = -1;
    sharedKept.entries[4] = MakeEntry("Apple_Free", 96 + 262144, kDriveBlocks - 96 - 262144);
    std::vector<uint8_t> sharedHead = capx::test::BuildApmHead(sharedKept);
    r = Restore({WriteBackup("shared", sharedHead, drive_)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(capx::test::ReadAt(drive_, 0, 32768) == sharedHead);
}

// A character device as the drive, as the record's DevicePath or named: refused with its
// kind, and never opened (inotify sees every open of the node).
TEST_F(RestoreChecks, ACharacterDeviceIsNeverOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to make a device node";
    std::string node = dir_.Path("chr");
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "the null device's numbers";
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
    std::string apm = WriteBackup("chr", capx::test::BuildApmHead(MapKept()), node);
    const char line[] = " is a character device, not a disk or disk image; it is not opened";
    std::string before = Text(capx::test::ReadAt(drive_, 0, 32768));
    for (const std::vector<std::string>& args : {std::vector<std::string>{apm}, {"--force", apm}, {apm, node}}) {
        Result r = Restore(args);
        ExpectRefused(r, node + line, drive_, before);
    }
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the device node was opened";
    // The watch does see an open.
    int fd = open(node.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_GT(read(watch, events, sizeof events), 0);
    close(watch);
}

// Root restores a backup only onto the drive it was made of, and only a backup of root's
// own, unless --force says otherwise; each refusal says which.
TEST_F(RestoreChecks, AsRootTheRecordsDriveAndItsOwnerHold) {
    if (geteuid() != 0) GTEST_SKIP() << "[machine] these checks are root's";
    std::vector<uint8_t> kept = capx::test::BuildApmHead(MapKept());
    std::string apm = WriteBackup("kept", kept, drive_);
    std::string plist = dir_.Path("kept.plist");
    std::string before = Text(capx::test::ReadAt(drive_, 0, 32768));

    // Another image of the same size and map.
    std::string other = dir_.Path("other.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(other, kDriveBytes));
    ASSERT_TRUE(capx::test::WriteAt(other, 0, capx::test::BuildApmHead(MapNow())));
    ExpectRefused(Restore({apm, other}),
                  "the backup was made of " + drive_ + ", and " + other +
                      " is another drive or image; --force writes it to " + other + " anyway",
                  other, before);

    // Another user's .apm, then another user's record.
    ASSERT_EQ(chown(apm.c_str(), 65534, 65534), 0);
    ExpectRefused(Restore({apm}), apm + " belongs to nobody (user 65534), not to root", drive_, before);
    ASSERT_EQ(chown(apm.c_str(), 0, 0), 0);
    ASSERT_EQ(chown(plist.c_str(), 12345, 12345), 0);
    ExpectRefused(Restore({apm, drive_}), plist + " belongs to user 12345, not to root", drive_, before);
    EXPECT_NE(Restore({apm}).err.find("restore it with --force"), std::string::npos);

    // --force: root has looked at it.
    Result r = Restore({"--force", apm});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(capx::test::ReadAt(drive_, 0, 32768) == kept);
    r = Restore({"--force", apm, other});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(capx::test::ReadAt(other, 0, 32768) == kept);

    // The record's drive by another name of the same file is the record's drive.
    ASSERT_EQ(chown(plist.c_str(), 0, 0), 0);
    ASSERT_TRUE(capx::test::WriteAt(drive_, 0, capx::test::BuildApmHead(MapNow())));
    r = Restore({WriteBackup("again", kept, drive_), dir_.Dir() + "/./drive.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(capx::test::ReadAt(drive_, 0, 32768) == kept);
}
