// SPDX-License-Identifier: GPL-2.0-or-later
// What the privileged copy trusts: files and folders that root alone controls, reached by no
// one else's symlink, on file systems that no user can have made.
#include "machine/Machine.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/MountInfo.h"
#include "tests/support/RootFolder.h"

namespace machine = capx::machine;

namespace {

// Files and folders in a folder that root alone controls.
class TrustFolder : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to own the files it checks";
        if (root_.Dir().empty()) GTEST_SKIP() << "[machine] no folder here is root's alone: " << root_.why();
        dir_ = root_.Dir();
    }
    std::string File(const std::string& name, mode_t mode, uid_t owner = 0) {
        std::string p = dir_ + "/" + name;
        std::ofstream(p) << "x";
        chmod(p.c_str(), mode);
        EXPECT_EQ(chown(p.c_str(), owner, 0), 0);
        return p;
    }
    capx::test::RootFolder root_;
    std::string dir_;
};

}  // namespace

TEST_F(TrustFolder, OnlyWhatRootAloneControlsIsTrusted) {
    const uid_t nobody = 65534;
    std::string good = File("good.plist", 0644);
    std::string groupWritable = File("group.plist", 0664);
    std::string users = File("users.plist", 0644, nobody);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/open").c_str(), 0777), 0);
    chmod((dir_ + "/open").c_str(), 0777);
    std::string inOpen = dir_ + "/open/in.plist";
    std::ofstream(inOpen) << "x";
    ASSERT_EQ(symlink(good.c_str(), (dir_ + "/root-link").c_str()), 0);
    ASSERT_EQ(symlink(good.c_str(), (dir_ + "/user-link").c_str()), 0);
    ASSERT_EQ(lchown((dir_ + "/user-link").c_str(), nobody, 0), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);

    struct Case {
        std::string path;
        bool trusted;
        const char* why;
    } cases[] = {
        {good, true, ""},
        {dir_ + "/./sub/../good.plist", true, ""},
        {dir_ + "/root-link", true, ""},
        {groupWritable, false, "others may write to it (mode 0664)"},
        {users, false, "belongs to user 65534"},
        {inOpen, false, "open: others may write to it (mode 0777)"},
        {dir_ + "/user-link", false, "is a symbolic link of user 65534"},
        {dir_ + "/fifo", false, "is neither a regular file nor a block device"},
        {dir_ + "/absent", false, "No such file"},
        {dir_ + "/sub/..", false, "is neither a regular file nor a block device"},
        {"relative.plist", false, "is not an absolute path"},
        {"/tmp", false, "is neither a regular file"},
    };
    for (const Case& c : cases) {
        std::string canonical, why;
        EXPECT_EQ(machine::CheckRootOwned(c.path, true, &canonical, &why), c.trusted) << c.path << ": " << why;
        if (c.trusted) {
            EXPECT_EQ(canonical, good) << c.path;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        }
    }
    std::string canonical, why;
    int fd = machine::OpenRootOwned(dir_ + "/root-link", &canonical, &why);
    EXPECT_GE(fd, 0) << why;
    if (fd >= 0) close(fd);
    EXPECT_LT(machine::OpenRootOwned(dir_ + "/user-link", &canonical, &why), 0);

    // A mount table that cannot be read leaves nothing to judge the file systems by.
    machine::TrustSources none;
    none.mountInfoPath = dir_ + "/no-mountinfo";
    EXPECT_FALSE(machine::CheckRootOwned(good, true, &canonical, &why, none));
    EXPECT_NE(why.find("the mount table " + none.mountInfoPath + " cannot be read"), std::string::npos) << why;
}

// The rules by the mount table's own lines: the kind of file system, the mount's options and
// where it is mounted.
TEST(MountTrust, AUsersFileSystemIsNeverRoots) {
    const std::vector<std::string> homes = {"/home/alice", "/srv/bob"};
    struct Case {
        const char* line;
        machine::MountTrust trust;
        const char* rule;
    } cases[] = {
        {"32 2 254:0 / / rw,relatime - ext4 /dev/vda rw", machine::MountTrust::kTrusted, ""},
        {"28 32 0:9 / /dev rw,nosuid,relatime - devtmpfs udev rw,mode=755", machine::MountTrust::kDistrustedForFiles,
         "is mounted nosuid"},
        {"40 32 0:40 / /run rw,nosuid,nodev,noexec - tmpfs tmpfs rw", machine::MountTrust::kDistrustedForFiles,
         "is mounted nodev"},
        {"91 32 7:3 / /mnt/disk rw,nodev - ext4 /dev/loop3 rw", machine::MountTrust::kDistrustedForFiles, "nodev"},
        {"90 32 7:3 / /media/alice/DISK rw,relatime - ext4 /dev/loop3 rw", machine::MountTrust::kDistrusted,
         "is mounted below /media, where removable media are mounted for users"},
        {"90 32 7:3 / /run/media/alice/DISK rw - vfat /dev/sdc1 rw", machine::MountTrust::kDistrusted,
         "is mounted below /run/media"},
        // /media itself is the system's folder; only what is mounted in it is the media's.
        {"89 32 0:50 / /media rw,relatime - tmpfs tmpfs rw", machine::MountTrust::kTrusted, ""},
        {"92 32 0:51 / /mnt/sshfs rw,relatime - fuse.sshfs alice@host: rw", machine::MountTrust::kDistrusted,
         "is a FUSE file system (fuse.sshfs)"},
        {"93 32 8:33 / /mnt/ntfs rw,relatime - fuseblk /dev/sdc1 rw", machine::MountTrust::kDistrusted,
         "FUSE file system (fuseblk)"},
        {"94 32 0:52 / /mnt/plain rw - fuse /dev/fuse rw", machine::MountTrust::kDistrusted, "FUSE"},
        {"95 32 0:53 / /home/alice rw,relatime - ext4 /dev/sdb1 rw", machine::MountTrust::kDistrusted,
         "is a user's home"},
        {"96 95 7:4 / /home/alice/disk rw - ext4 /dev/loop4 rw", machine::MountTrust::kDistrusted,
         "is mounted below /home/alice, a user's home"},
        {"97 32 7:5 / /srv/bob/x\\040y rw - ext4 /dev/loop5 rw", machine::MountTrust::kDistrusted,
         "is mounted below /srv/bob"},
        // A name that merely begins like a home or /media is neither.
        {"98 32 7:6 / /home/alice2 rw - ext4 /dev/loop6 rw", machine::MountTrust::kTrusted, ""},
        {"99 32 7:7 / /mediastore rw - ext4 /dev/loop7 rw", machine::MountTrust::kTrusted, ""},
    };
    for (const Case& c : cases) {
        machine::MountEntry m;
        ASSERT_TRUE(machine::ParseMountLine(c.line, &m)) << c.line;
        std::string rule;
        EXPECT_EQ(machine::JudgeMount(m, homes, &rule), c.trust) << c.line << ": " << rule;
        EXPECT_NE(rule.find(c.rule), std::string::npos) << c.line << ": " << rule;
    }
}

namespace {

// Runs body in a child process of its own mount namespace (the mounts it makes go with it);
// what body writes to the pipe comes back. Empty with *skip set when no namespace can be had.
std::string InMountNamespace(const std::function<std::string()>& body, std::string* skip) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::string out;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            out = std::string("SKIP unshare: ") + strerror(errno);
        else
            out = body();
        ssize_t ignored = write(pipeFds[1], out.data(), out.size());
        (void)ignored;
        _exit(0);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out.rfind("SKIP ", 0) == 0) {
        *skip = out.substr(5);
        return "";
    }
    return out;
}

}  // namespace

// Real mounts below a folder of root's: a file on a mount that carries nosuid or nodev, or is
// mounted in a user's home, is refused with the mount named, whatever its owner and mode say;
// a block device node may lie on a nosuid mount (as /dev is mounted), a file may not; the
// mount on top is the one that counts.
TEST_F(TrustFolder, AFileOnAMountNoUserCouldMakeIsTrustedAndNoOther) {
    struct Case {
        const char* folder;
        std::vector<unsigned long> mounts;  // flags of each tmpfs mounted there, bottom first
        const char* file;                   // the name checked inside (a block device: "blockdev")
        bool trusted;
        std::string why;
    } cases[] = {
        {"plain", {0}, "machine.plist", true, ""},
        {"nosuid", {MS_NOSUID}, "machine.plist", false, "which is mounted nosuid"},
        {"nodev", {MS_NODEV}, "machine.plist", false, "which is mounted nodev"},
        {"both", {MS_NOSUID | MS_NODEV}, "sub/machine.plist", false, "is mounted nod"},
        {"devices", {MS_NOSUID}, "blockdev", true, ""},
        {"hidden", {MS_NOSUID, 0}, "machine.plist", true, ""},
        {"covering", {0, MS_NODEV}, "machine.plist", false, "which is mounted nodev"},
        {"home/user", {0}, "machine.plist", false, "home/user (tmpfs from tmpfs), which is a user's home"},
        {"users/bob/disk", {0}, "machine.plist", false, "which is mounted below " + dir_ + "/users/bob, a user's home"},
    };
    std::string skip;
    std::string out = InMountNamespace(
        [&]() -> std::string {
            std::string report;
            machine::TrustSources sources;
            sources.userHomes = std::vector<std::string>{dir_ + "/home/user", dir_ + "/users/bob"};
            for (const Case& c : cases) {
                std::string at = dir_ + "/" + c.folder;
                if (system(("mkdir -p '" + at + "'").c_str()) != 0) return "mkdir failed\n";
                for (unsigned long flags : c.mounts)
                    if (mount("tmpfs", at.c_str(), "tmpfs", flags, "mode=0755") != 0)
                        return std::string("SKIP mount tmpfs: ") + strerror(errno);
                std::string file = at + "/" + c.file;
                if (strcmp(c.file, "blockdev") == 0) {
                    if (mknod(file.c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0) return "mknod failed\n";
                } else {
                    if (system(("mkdir -p \"$(dirname '" + file + "')\"").c_str()) != 0) return "mkdir failed\n";
                    std::ofstream(file) << "x";
                    chmod(file.c_str(), 0644);
                }
                for (bool byId : {true, false}) {
                    sources.byMountId = byId;
                    std::string canonical, why;
                    bool trusted = machine::CheckRootOwned(file, true, &canonical, &why, sources);
                    report += std::string(c.folder) + (byId ? " by id" : " by number") + ": " +
                              (trusted ? "trusted" : "refused") + ": " + why + "\n";
                }
            }
            return report;
        },
        &skip);
    if (!skip.empty()) GTEST_SKIP() << "[machine] no private mount namespace here: " << skip;
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 2 * (sizeof cases / sizeof cases[0])) << out;
    size_t i = 0;
    for (const Case& c : cases) {
        for (const char* how : {" by id", " by number"}) {
            const std::string& line = lines[i++];
            std::string expected = std::string(c.folder) + how + ": " + (c.trusted ? "trusted" : "refused") + ": ";
            EXPECT_EQ(line.compare(0, expected.size(), expected), 0) << line;
            EXPECT_NE(line.find(c.why), std::string::npos) << line;
            if (!c.trusted) {
                EXPECT_NE(line.find(dir_ + "/" + c.folder), std::string::npos) << line;
                EXPECT_NE(line.find("root trusts no file system a user may have made"), std::string::npos) << line;
            }
        }
    }
}
