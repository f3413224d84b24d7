// SPDX-License-Identifier: GPL-2.0-or-later
// One medium reached by two paths, a loop device and the image file behind it: two copies of
// the program, one on each path, never both write over a map the other has changed. Needs
// root and loop devices; skipped with the reason where they cannot be made.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

extern char** environ;

namespace {

using capx::e2e::Quote;
using capx::e2e::Shell;

const char kReverted[] = "ALERT Note: The Extended Partition has been reverted.";
const char kCreated[] = "ALERT Note: A new drive volume has been created";
const int kGuardMs = 60000;  // one generous guard for every wait on a child

// A copy of the program on the console whose standard input the test writes as it goes.
class Copy {
public:
    Copy(const std::string& machine, const std::string& state) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const char* eq = strchr(*e, '=');
            if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
        for (const char* k : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "DISPLAY", "WAYLAND_DISPLAY"}) env.erase(k);
        env["CAPX_UI"] = "console";
        env["CAPX_MACHINE"] = machine;
        env["XDG_STATE_HOME"] = state;
        for (const auto& [k, v] : env) envStrings_.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envStrings_) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = capx::e2e::ExecutablePath();
        char* argv[] = {exe.data(), nullptr};
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execve(exe.c_str(), argv, envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Copy() { Finish(); }

    void Send(const std::string& text) {
        if (in_ >= 0 && write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "write";
    }
    // Reads until the output holds marker (true), or it ends or the guard passes (false).
    bool WaitFor(const std::string& marker) {
        while (output_.find(marker) == std::string::npos) {
            if (!ReadSome(kGuardMs)) return false;
        }
        return true;
    }
    // Ends its input and waits for its end; everything it printed.
    const std::string& Finish() {
        if (in_ >= 0) close(in_);
        in_ = -1;
        while (out_ >= 0 && ReadSome(kGuardMs)) {}
        if (out_ >= 0) close(out_);
        out_ = -1;
        if (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == 0) kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return output_;
    }

private:
    bool ReadSome(int timeoutMs) {
        struct pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    std::vector<std::string> envStrings_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string output_;
};

bool Has(const std::string& out, const char* line) { return out.find(line) != std::string::npos; }

std::vector<uint8_t> HeadOf(const std::string& path) { return capx::test::ReadAt(path, 0, capx::test::kApmHeadBytes); }

// The map both copies start from: an empty HFS partition that the revert frees, and free
// space at the end that the extension takes.
std::vector<uint8_t> StartingMap() {
    capx::test::ApmMap map;
    map.blockCount = 536870912;
    map.entries = {capx::test::MapEntry(), capx::test::MakeEntry("Apple_HFS", 64, 200000000, "old"),
                   capx::test::MakeEntry("Apple_Free", 200000064, 68435391, "Extra")};
    return capx::test::BuildApmHead(map);
}

class MediumLock : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to set up a loop device";
        if (Shell("command -v losetup") == "") GTEST_SKIP() << "[machine] needs losetup";
        image_ = dir_.Path("medium.img");
        ASSERT_TRUE(capx::test::MakeSparseImage(image_, 256ull << 30));
        ASSERT_TRUE(capx::test::WriteAt(image_, 0, StartingMap()));
        int status = 0;
        std::string out = Shell("losetup -f --show " + Quote(image_) + " 2>&1", &status);
        if (status != 0 || out.compare(0, 9, "/dev/loop") != 0)
            GTEST_SKIP() << "[machine] no loop device here: " << out;
        node_ = out.substr(0, out.find('\n'));
        Shell("partx -d " + Quote(node_) + " >/dev/null 2>&1");

        // What each order of the two operations leaves, worked out on copies of the image.
        revertOnly_ = Outcome("revert\n");
        extendOnly_ = Outcome("extend\n");
        revertThenExtend_ = Outcome("revert\n", "extend\n");
        extendThenRevert_ = Outcome("extend\n", "revert\n");
        ASSERT_NE(revertOnly_, extendOnly_);
        ASSERT_NE(revertThenExtend_, extendThenRevert_);
    }
    void TearDown() override {
        if (!node_.empty())
            Shell("partx -d " + Quote(node_) + " >/dev/null 2>&1; losetup -d " + Quote(node_) + " 2>&1");
    }

    // The map an image holds after the operations, one run each, from the starting map.
    std::vector<uint8_t> Outcome(const std::string& first, const std::string& second = "") {
        std::string copy = dir_.Path("outcome.img");
        unlink(copy.c_str());
        EXPECT_TRUE(capx::test::MakeSparseImage(copy, 256ull << 30));
        EXPECT_TRUE(capx::test::WriteAt(copy, 0, StartingMap()));
        for (const std::string& click : {first, second}) {
            if (click.empty()) continue;
            capx::e2e::Launch l;
            l.input = "select 3\n" + click;
            l.env = {{"CAPX_MACHINE", copy}, {"XDG_STATE_HOME", dir_.Path("state")}};
            capx::e2e::Result r = capx::e2e::Run(l);
            EXPECT_TRUE(Has(r.out, kReverted) || Has(r.out, kCreated)) << r.out << r.err;
        }
        return HeadOf(copy);
    }

    // Puts the starting map back through the file, with no copy of the program running.
    void Reset() { ASSERT_TRUE(capx::test::WriteAt(image_, 0, StartingMap())); }

    // What the two copies reported, checked against the map they left: each success is on the
    // disk, and a second success only ever came after the first, from the map it left.
    void ExpectNoLostWrite(const std::string& onLoop, const std::string& onFile, const std::string& round) {
        bool reverted = Has(onLoop, kReverted);
        bool extended = Has(onFile, kCreated);
        std::vector<uint8_t> now = HeadOf(image_);
        if (reverted && extended) {
            EXPECT_TRUE(now == revertThenExtend_ || now == extendThenRevert_)
                << round << ": both report success, but the map is neither order's\n"
                << onLoop << "\n---\n"
                << onFile;
        } else if (reverted) {
            EXPECT_EQ(capx::test::FirstDifference(revertOnly_, now), "") << round << "\n" << onFile;
        } else if (extended) {
            EXPECT_EQ(capx::test::FirstDifference(extendOnly_, now), "") << round << "\n" << onLoop;
        } else {
            EXPECT_EQ(capx::test::FirstDifference(StartingMap(), now), "") << round << "\n"
                                                                           << onLoop << "\n---\n"
                                                                           << onFile;
        }
    }

    capx::test::TempDir dir_;
    std::string image_, node_;
    std::vector<uint8_t> revertOnly_, extendOnly_, revertThenExtend_, extendThenRevert_;
};

// The review's case without its pause: the copy on the loop device has read the map (its
// layout, through the device's page cache) when the copy on the file extends the drive; its
// revert then must not write the map it read over the new one.
TEST_F(MediumLock, AWriteThroughTheFileIsSeenByTheCopyOnTheLoopDevice) {
    Copy onLoop(node_, dir_.Path("state"));
    onLoop.Send("select 3\nmap\n");
    ASSERT_TRUE(onLoop.WaitFor("beyond: ")) << onLoop.Finish();

    capx::e2e::Launch l;
    l.input = "select 3\nextend\n";
    l.env = {{"CAPX_MACHINE", image_}, {"XDG_STATE_HOME", dir_.Path("state")}};
    capx::e2e::Result onFile = capx::e2e::Run(l);
    ASSERT_TRUE(Has(onFile.out, kCreated)) << onFile.out << onFile.err;

    onLoop.Send("revert\n");
    const std::string& out = onLoop.Finish();
    EXPECT_FALSE(Has(out, kReverted)) << out;
    EXPECT_TRUE(Has(out, "  The drive's partition map changed after it was read here. Nothing was written; try again."))
        << out;
    EXPECT_EQ(capx::test::FirstDifference(extendOnly_, HeadOf(image_)), "") << "the new partition is kept";
}

// The lock of one path is the lock of the other: while the image file is locked (as a copy
// writing through it holds it), a copy on the loop device does not write, and the other way
// round.
TEST_F(MediumLock, TheLoopDeviceAndItsFileShareOneLock) {
    const std::string busy =
        "  Another copy of Capacity Extender is changing this drive's partition map. Nothing was written; try again "
        "when it is done.";
    struct Case {
        std::string locked, written;
    } cases[] = {{image_, node_}, {node_, image_}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked);
        // openat: the test's own open() is routed through the machine's devfs.
        int held = openat(AT_FDCWD, c.locked.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0) << strerror(errno);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        capx::e2e::Launch l;
        l.input = "select 3\nextend\n";
        l.env = {{"CAPX_MACHINE", c.written}, {"XDG_STATE_HOME", dir_.Path("state")}};
        capx::e2e::Result r = capx::e2e::Run(l);
        close(held);
        EXPECT_TRUE(Has(r.out, busy.c_str())) << r.out << r.err;
        EXPECT_EQ(capx::test::FirstDifference(StartingMap(), HeadOf(image_)), "");
    }
}

// A partition of the disk is no way around the disk's lock: restore aimed at partition 1 (the
// map's own entry, blocks 1 to 63 of the disk) waits for the whole disk's lock like any write.
TEST_F(MediumLock, APartitionOfTheDiskTakesTheDisksLock) {
    Shell("partx -a " + Quote(node_) + " >/dev/null 2>&1");
    std::string partition = node_ + "p1";
    if (!capx::test::WaitUntil([&] { return access(partition.c_str(), F_OK) == 0; }))
        GTEST_SKIP() << "[machine] the kernel makes no node for " << partition;
    // A backup to restore: the starting map extended, on a copy of the image.
    Outcome("extend\n");
    std::string backup = Shell("ls -t " + Quote(dir_.Path("state") + "/capacity-extender/backups") +
                               "/*.apm | head -n 1");
    ASSERT_FALSE(backup.empty());
    backup.pop_back();

    int held = openat(AT_FDCWD, node_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << strerror(errno);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    int status = 0;
    std::string out = Shell("XDG_STATE_HOME=" + Quote(dir_.Path("state")) + " " + Quote(capx::e2e::CapxMachinePath()) +
                                " restore --force " + Quote(backup) + " " + Quote(partition) + " 2>&1",
                            &status);
    close(held);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find(partition + " is being written by another program right now"), std::string::npos) << out;
    EXPECT_EQ(capx::test::FirstDifference(StartingMap(), HeadOf(image_)), "");
}

// Both copies started at once, many times over: never two successes over one map.
TEST_F(MediumLock, TwoCopiesOnTwoPathsNeverBothWriteOverTheSameMap) {
    const int kRounds = 40;
    int both = 0, one = 0;
    for (int round = 0; round < kRounds; round++) {
        Reset();
        Copy onLoop(node_, dir_.Path("state"));
        Copy onFile(image_, dir_.Path("state"));
        onLoop.Send("select 3\nrevert\n");
        onFile.Send("select 3\nextend\n");
        std::string loopOut = onLoop.Finish();
        std::string fileOut = onFile.Finish();
        ExpectNoLostWrite(loopOut, fileOut, "round " + std::to_string(round));
        bool a = Has(loopOut, kReverted), b = Has(fileOut, kCreated);
        both += a && b;
        one += a != b;
        if (HasFailure()) break;
    }
    RecordProperty("both", both);
    RecordProperty("one", one);
}

}  // namespace
