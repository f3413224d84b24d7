// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-program runs on the demo machine around the backups of replaced maps: every extension
// and revert leaves a backup that capx-machine restore puts back byte for byte; restore
// refuses a target that changed or is of another size; no backup, no write; two programs
// extending one image at once never both succeed; a node swapped or a FIFO in a drive's
// place is refused without a wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

using capx::e2e::Result;

namespace {

const char kExtended[] = "ALERT Note: A new drive volume has been created";
const char kReverted[] = "ALERT Note: The Extended Partition has been reverted.";
const char kGeneralFailure[] = "ALERT Error: Sorry, Unable to fix Partition Map on the currently selected drive.";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

std::string ReadHead(const std::string& path, size_t bytes = 32768) {
    std::ifstream in(path, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

// Byte-for-byte equality of two sparse images: equal sizes, and every range that holds data
// in either reads the same in both (holes read as zeros).
bool SameImage(const std::string& a, const std::string& b, std::string* why) {
    int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    struct stat sa, sb;
    bool same = fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    if (!same) *why = "sizes differ or a file is missing";
    for (int pass = 0; same && pass < 2; pass++) {
        int data = pass == 0 ? fa : fb;
        off_t at = 0;
        while (same) {
            off_t start = lseek(data, at, SEEK_DATA);
            if (start < 0) break;
            off_t end = lseek(data, start, SEEK_HOLE);
            for (off_t p = start; p < end && same; p += 65536) {
                size_t n = static_cast<size_t>(std::min<off_t>(65536, end - p));
                std::string x(n, '\0'), y(n, '\0');
                same = pread(fa, x.data(), n, p) == static_cast<ssize_t>(n) &&
                       pread(fb, y.data(), n, p) == static_cast<ssize_t>(n) && x == y;
                if (!same) *why = "they differ within bytes " + std::to_string(p) + "-" + std::to_string(p + n);
            }
            at = end;
        }
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

class Backups : public testing::Test {
protected:
    void SetUp() override {
        machine_ = capx::e2e::WriteDemo(dir_.Path("demo"));
        ASSERT_FALSE(machine_.empty()) << "capx-machine demo failed";
        state_ = dir_.Path("state");
    }

    Result Console(const std::string& input, const std::string& machine = "") {
        capx::e2e::Launch l;
        l.input = input;
        l.env = {{"CAPX_MACHINE", machine.empty() ? machine_ : machine}, {"XDG_STATE_HOME", state_}};
        l.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "PKEXEC_UID", "SUDO_UID"};
        return capx::e2e::Run(l);
    }

    Result Tool(const std::vector<std::string>& args) {
        capx::e2e::Launch l;
        l.executable = capx::e2e::CapxMachinePath();
        l.args = args;
        l.env = {{"XDG_STATE_HOME", state_}};
        l.unset = {"PKEXEC_UID", "SUDO_UID"};
        return capx::e2e::Run(l);
    }

    std::string Image(const std::string& name) const { return dir_.Path("demo/" + name); }

    std::string Keep(const std::string& name) {
        std::string copy = dir_.Path(name + ".orig");
        capx::e2e::Shell("cp --sparse=always " + capx::e2e::Quote(Image(name)) + " " + capx::e2e::Quote(copy));
        return copy;
    }

    // The backups, newest first, as capx-machine backups lists them.
    std::vector<std::string> Listed() {
        Result r = Tool({"backups"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> paths;
        for (const std::string& line : capx::e2e::LinesStartingWith(r.out, state_))
            paths.push_back(line.substr(0, line.find("  ")));
        return paths;
    }

    // A copy of the demo description with one text replaced (a device's path).
    std::string MachineWith(const std::string& from, const std::string& to) {
        std::ifstream in(machine_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        std::string path = dir_.Path("demo/changed.plist");
        std::ofstream(path) << text;
        return path;
    }

    bool PartedReads(const std::string& image) {
        int status = 0;
        capx::e2e::Shell("parted -s " + capx::e2e::Quote(image) + " unit s print >/dev/null 2>&1", &status);
        return status == 0;
    }

    capx::test::TempDir dir_;
    std::string machine_;
    std::string state_;
};

}  // namespace

TEST_F(Backups, ExtendAndRevertAreEachPutBackByteForByte) {
    struct Case {
        const char* image;
        const char* input;
        const char* alert;
    } cases[] = {
        {"disk1.img", "select 3\nextend\n", kExtended},  // the 250 GB drive
        {"disk4.img", "select 6\nrevert\n", kReverted},  // the 500 GB drive, already extended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string untouched = Keep(c.image);
        std::vector<std::string> before = Listed();
        Result r = Console(c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(Contains(r.out, c.alert)) << r.out;
        ASSERT_TRUE(ReadHead(Image(c.image)) != ReadHead(untouched));
        std::vector<std::string> after = Listed();
        ASSERT_EQ(after.size(), before.size() + 1);
        std::string backup = after.front();
        EXPECT_TRUE(ReadHead(backup, 40000) == ReadHead(untouched));

        Result restore = Tool({"restore", backup});
        EXPECT_EQ(restore.status, 0) << restore.err;
        EXPECT_TRUE(Contains(restore.out, "restored " + backup + " to " + Image(c.image))) << restore.out;
        std::string why;
        EXPECT_TRUE(SameImage(untouched, Image(c.image), &why)) << why;
        EXPECT_TRUE(PartedReads(Image(c.image)));
        // The map that restore replaced is kept as well, newest first.
        std::vector<std::string> last = Listed();
        ASSERT_EQ(last.size(), after.size() + 1);
        EXPECT_NE(last.front(), backup);
        EXPECT_EQ(last[1], backup);
    }
}

TEST_F(Backups, RestoreRefusesAChangedTargetAndOneOfAnotherSize) {
    std::string untouched = Keep("disk1.img");
    ASSERT_TRUE(Contains(Console("select 3\nextend\n").out, kExtended));
    std::vector<std::string> listed = Listed();
    ASSERT_FALSE(listed.empty());
    std::string backup = listed.front();

    // The map changed since the backup was made: refused, saying what differs; --force writes it.
    int fd = open(Image("disk1.img").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "Z", 1, 512 + 16), 1);  // inside entry 1's name
    close(fd);
    std::string changed = ReadHead(Image("disk1.img"));
    Result r = Tool({"restore", backup});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.err, "\n"), 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "is not the one written when the backup was made")) << r.err;
    EXPECT_TRUE(Contains(r.err, "--force")) << r.err;
    EXPECT_TRUE(ReadHead(Image("disk1.img")) == changed);

    // Another drive, of another size: refused even with --force.
    std::string other = ReadHead(Image("disk2.img"));
    r = Tool({"restore", "--force", backup, Image("disk2.img")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "bytes, but the backup was made of a drive of 250059350016 bytes")) << r.err;
    EXPECT_TRUE(ReadHead(Image("disk2.img")) == other);

    // A backup file that no longer holds what its record's sum says: refused even with --force.
    std::string apm = backup.substr(0, backup.rfind('.')) + ".apm";
    std::string kept = ReadHead(apm);
    ASSERT_EQ(kept.size(), 32768u) << apm;
    fd = open(apm.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "Z", 1, 512 + 16), 1);
    close(fd);
    r = Tool({"restore", "--force", backup});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "does not hold the map its record describes")) << r.err;
    EXPECT_TRUE(ReadHead(Image("disk1.img")) == changed);
    fd = open(apm.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, kept.data() + 512 + 16, 1, 512 + 16), 1);
    close(fd);

    r = Tool({"restore", "--force", backup});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string why;
    EXPECT_TRUE(SameImage(untouched, Image("disk1.img"), &why)) << why;

    // Nonsense arguments and targets that are no drive (a folder, a FIFO, never waited on):
    // one line each, status 1.
    ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0600), 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"restore"},
                                          {"restore", dir_.Path("none.apm")},
                                          {"restore", "--fast", backup},
                                          {"restore", backup, dir_.Dir()},
                                          {"restore", backup, dir_.Path("fifo")}}) {
        r = Tool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Count(r.err, "\n"), 1) << r.err;
    }
}

TEST_F(Backups, NoBackupFolderNothingWritten) {
    std::string head = ReadHead(Image("disk1.img"));
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"a file where the folder goes", [&] { std::ofstream(state_) << "not a folder"; }},
        {"a symlink as the backups folder",
         [&] {
             unlink(state_.c_str());
             mkdir(state_.c_str(), 0700);
             mkdir((state_ + "/capacity-extender").c_str(), 0700);
             mkdir(dir_.Path("elsewhere").c_str(), 0700);
             symlink(dir_.Path("elsewhere").c_str(), (state_ + "/capacity-extender/backups").c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        Result r = Console("select 3\nextend\n");
        EXPECT_FALSE(Contains(r.out, kExtended)) << r.out;
        EXPECT_TRUE(Contains(r.out, kGeneralFailure)) << r.out;
        EXPECT_TRUE(Contains(r.err, "no backup of the map")) << r.err;
        EXPECT_TRUE(ReadHead(Image("disk1.img")) == head);
    }
    EXPECT_EQ(capx::e2e::Shell("ls -A " + capx::e2e::Quote(dir_.Path("elsewhere"))), "");
}

TEST_F(Backups, TwoProgramsExtendingOneImageAtOnceNeverBothSucceed) {
    const std::string head = ReadHead(Image("disk1.img"));
    int successes = 0, rounds = 15;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        int fd = open(Image("disk1.img").c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        close(fd);
        Result a, b;
        std::thread ta([&] { a = Console("select 3\nextend\n"); });
        std::thread tb([&] { b = Console("select 3\nextend\n"); });
        ta.join();
        tb.join();
        int won = Count(a.out, kExtended) + Count(b.out, kExtended);
        EXPECT_LE(won, 1) << a.out << b.out;
        successes += won;
        EXPECT_TRUE(PartedReads(Image("disk1.img")));
    }
    EXPECT_GE(successes, 1);  // the extension itself still works under contention
}

TEST_F(Backups, ASymlinkSwappedBetweenSelectAndExtendIsNotFollowed) {
    std::string victim = dir_.Path("victim");
    std::string content = ReadHead(Image("disk1.img"));  // a file that looks like the drive
    std::ofstream(victim) << content;
    ASSERT_EQ(symlink("disk1.img", Image("link.img").c_str()), 0);
    std::string machine = MachineWith("<string>disk1.img</string>", "<string>link.img</string>");
    std::string before = ReadHead(Image("disk1.img"));
    // The link is swapped once the console has answered the selection (show prints after it).
    capx::e2e::Launch l;
    l.env = {{"CAPX_MACHINE", machine}, {"XDG_STATE_HOME", state_}};
    l.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "PKEXEC_UID", "SUDO_UID"};
    std::string link = Image("link.img");
    Result r = capx::e2e::Converse(l, {{"", nullptr, "select 3\nshow\n", nullptr},
                                       {"push 2:",
                                        [&] {
                                            ASSERT_EQ(unlink(link.c_str()), 0);
                                            ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
                                        },
                                        "extend\n", nullptr}});
    const std::string& out = r.out;
    EXPECT_TRUE(ReadHead(victim) == content);
    if (geteuid() == 0) {
        // Root took the link for what it named when the machine was loaded: the drive it
        // selected is the one extended.
        EXPECT_TRUE(Contains(out, kExtended)) << out;
        EXPECT_FALSE(ReadHead(Image("disk1.img")) == before);
        EXPECT_TRUE(PartedReads(Image("disk1.img")));
    } else {
        EXPECT_FALSE(Contains(out, kExtended)) << out;
        EXPECT_TRUE(Contains(out, "ALERT Error:")) << out;
        EXPECT_TRUE(ReadHead(Image("disk1.img")) == before);
    }
}

// Root running the program itself on a machine reached through a linked folder: the drive is
// written where it lies (the link was there when the machine was loaded), with its backup.
TEST_F(Backups, RootWritesADriveReachedThroughALinkedFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "[machine] runs the program as root";
    std::string linked = dir_.Path("linked");
    ASSERT_EQ(symlink(dir_.Path("demo").c_str(), linked.c_str()), 0);
    std::string before = ReadHead(Image("disk1.img"));
    Result r = Console("select 3\nextend\n", linked + "/machine.plist");
    EXPECT_TRUE(Contains(r.out, kExtended)) << r.out << r.err;
    EXPECT_FALSE(ReadHead(Image("disk1.img")) == before);
    EXPECT_TRUE(PartedReads(Image("disk1.img")));
    EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(Backups, AFifoInADrivesPlaceIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(Image("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Image("fifo2").c_str(), 0600), 0);
    std::string machine = MachineWith("<string>disk1.img</string>", "<string>fifo</string>");
    std::ifstream in(machine);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    text.replace(text.find("<string>disk1s2.img</string>"), 28, "<string>fifo2</string>");  // its volume too
    std::ofstream(machine) << text;

    capx::e2e::Launch l;
    l.executable = "/usr/bin/timeout";
    l.args = {"30", capx::e2e::ExecutablePath()};
    l.input = "select 3\nshow\nextend\n";
    l.env = {{"CAPX_MACHINE", machine}, {"XDG_STATE_HOME", state_}};
    Result r = capx::e2e::Run(l);
    // 4: the click found its button inactive (no drive was selected); 124 would mean it
    // waited on the FIFO.
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(Contains(r.err, Image("fifo") + " is a FIFO, not a disk or disk image")) << r.err;
    EXPECT_TRUE(Contains(r.out, "popup value 1\n")) << r.out;  // the drive was not selected
    EXPECT_TRUE(Contains(r.out, "inactive")) << r.out;
    EXPECT_FALSE(Contains(r.out, kExtended)) << r.out;
}
