// SPDX-License-Identifier: GPL-2.0-or-later
// The privileged copy on a file system that a user made: an ext4 image written with
// mkfs.ext4 -d, whose folder, description and drive images all say they are root's, mounted
// the ways a user's file system comes to be mounted (nosuid and nodev as the desktop mounts
// removable media, below /media, in a user's home, served by FUSE). Each is refused with one
// line naming the mount and why, before anything is shown or written; the same image mounted
// as root mounts its own disks runs.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/RootFolder.h"

using capx::e2e::Quote;
using capx::e2e::Result;
using capx::e2e::Shell;

namespace {

// Mounts the image (loop with the options given, or "fuse" for fuse2fs), notes the SHA-256 of
// the first 32 KiB of the drive images the description names before and after, runs the
// command, unmounts. In a mount namespace of its own, so nothing of it is seen outside.
const char kScript[] = R"(set -e
img=$1 mp=$2 how=$3; shift 3
if [ -n "$MEDIA" ]; then mount --bind "$MEDIA" /media; mkdir -p "$mp"; fi
if [ "$how" = fuse ]; then fuse2fs -o suid,dev "$img" "$mp" >/dev/null; else mount -o "loop,$how" "$img" "$mp"; fi
heads() { for f in "$mp"/m/disk*.img; do head -c 32768 "$f" | sha256sum; done; }
heads > "$HEADS.before"
set +e
"$@"; status=$?
heads > "$HEADS.after"
umount "$mp"
exit $status
)";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UserFilesystem : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to mount file systems";
        if (root_.Dir().empty()) GTEST_SKIP() << "[machine] no folder here is root's alone: " << root_.why();
        int status = 0;
        Shell("unshare -m --propagation private true 2>&1", &status);
        if (status != 0) GTEST_SKIP() << "[machine] no private mount namespace here (unshare -m fails)";
        // The user's file system: a demo machine, every file of it root's and 0644, in a
        // folder of root's, written into an ext4 image.
        std::string stage = root_.Path("stage");
        ASSERT_EQ(mkdir(stage.c_str(), 0755), 0);
        ASSERT_FALSE(capx::e2e::WriteDemo(stage + "/m").empty());
        image_ = root_.Path("users-fs.img");
        std::string out = Shell("truncate -s 64M " + Quote(image_) + " && mkfs.ext4 -q -F -b 4096 -d " + Quote(stage) +
                                    " " + Quote(image_) + " 2>&1",
                                &status);
        ASSERT_EQ(status, 0) << out;
        mountPoint_ = root_.Path("mnt");
        ASSERT_EQ(mkdir(mountPoint_.c_str(), 0755), 0);
    }

    // The privileged copy as pkexec starts it for user uid, on the description in the image
    // mounted at mountPoint as how says; input is the console's.
    Result RunPrivileged(const std::string& how, const std::string& mountPoint, uid_t uid, const std::string& input,
                         const std::string& media = "") {
        unlink(root_.Path("heads.before").c_str());
        unlink(root_.Path("heads.after").c_str());
        capx::e2e::Launch l;
        l.executable = "/usr/bin/unshare";
        l.args = {"-m",
                  "--propagation",
                  "private",
                  "sh",
                  "-c",
                  kScript,
                  "sh",
                  image_,
                  mountPoint,
                  how,
                  capx::e2e::ExecutablePath(),
                  "-un",
                  "CAPX_MACHINE=" + mountPoint + "/m/machine.plist",
                  "CAPX_UI=console",
                  "XDG_STATE_HOME=" + root_.Path("state")};
        l.input = input;
        l.env = {{"PKEXEC_UID", std::to_string(uid)}, {"HOME", "/root"}, {"HEADS", root_.Path("heads")}};
        if (!media.empty()) l.env.push_back({"MEDIA", media});
        l.unset = {"CAPX_MACHINE", "XDG_STATE_HOME", "SUDO_UID", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        l.cwd = "/";
        return capx::e2e::Run(l);
    }

    // The refusal: status 1, one line, naming the mount and its rule; no drive written, no
    // backup made.
    void ExpectRefused(const Result& r, const std::string& mountPoint, const std::string& rule) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "") << "nothing is shown";
        EXPECT_EQ(capx::e2e::LinesStartingWith(r.err, "").size(), 1u) << r.err;
        EXPECT_NE(r.err.find("the privileged copy runs only on a machine that root owns, and this one is not"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("the file system mounted at " + mountPoint + " ("), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(rule), std::string::npos) << r.err;
        std::string before = ReadFile(root_.Path("heads.before"));
        EXPECT_GE(capx::e2e::LinesStartingWith(before, "").size(), 5u) << "the drive images were looked at";
        EXPECT_EQ(ReadFile(root_.Path("heads.after")), before) << "a drive image was written";
        EXPECT_NE(access(root_.Path("state").c_str(), F_OK), 0) << "no backup is made";
    }

    capx::test::RootFolder root_;
    std::string image_;
    std::string mountPoint_;
};

const char kExtend[] = "select 3\nextend\n";

}  // namespace

// As root mounts a disk of its own, the image's machine runs: what the other tests refuse is
// the mount, nothing else.
TEST_F(UserFilesystem, MountedAsRootsOwnDisksItRuns) {
    Result r = RunPrivileged("rw", mountPoint_, 65534, "show\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("item 3: Maxtor 6Y250P0"), std::string::npos) << r.out << r.err;
}

TEST_F(UserFilesystem, MountedNosuidOrNodevItIsRefused) {
    struct Case {
        const char* options;
        const char* rule;
    } cases[] = {
        {"nosuid,nodev", "which is mounted nodev, as removable media and users' own mounts are"},
        {"nosuid", "which is mounted nosuid"},
        {"nodev", "which is mounted nodev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Result r = RunPrivileged(c.options, mountPoint_, 65534, kExtend);
        ExpectRefused(r, mountPoint_, c.rule);
        EXPECT_NE(r.err.find("ext4 from /dev/loop"), std::string::npos) << r.err;
    }
}

// Below /media (a folder of root's put over /media inside the test's own namespace), with no
// option that marks it.
TEST_F(UserFilesystem, MountedBelowMediaItIsRefused) {
    struct stat st;
    if (stat("/media", &st) != 0 || !S_ISDIR(st.st_mode))
        GTEST_SKIP() << "[machine] there is no /media folder to mount over";
    std::string media = root_.Path("media");
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    Result r = RunPrivileged("rw", "/media/capx/DISK", 65534, kExtend, media);
    ExpectRefused(r, "/media/capx/DISK", "which is mounted below /media");
}

// A FUSE file system (fuse2fs serving the same image), mounted with suid and dev allowed.
TEST_F(UserFilesystem, ServedByFuseItIsRefused) {
    int status = 0;
    Shell("command -v fuse2fs >/dev/null && test -c /dev/fuse", &status);
    if (status != 0) GTEST_SKIP() << "[machine] needs fuse2fs and /dev/fuse";
    Result r = RunPrivileged("fuse", mountPoint_, 65534, kExtend);
    ExpectRefused(r, mountPoint_, "which is a FUSE file system (fuse.");
}

// In the home of an ordinary user (made for the test, its home a folder of root's).
TEST_F(UserFilesystem, MountedInAUsersHomeItIsRefused) {
    std::string name = "capxhome" + std::to_string(getpid());
    std::string home = root_.Path("home-" + name);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/disk").c_str(), 0755), 0);
    int status = 0;
    std::string out = Shell("useradd -M -N -d " + Quote(home) + " -s /usr/sbin/nologin " + name + " 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "[machine] useradd could not make a user: " << out;
    struct passwd* pw = getpwnam(name.c_str());
    uid_t uid = pw != nullptr ? pw->pw_uid : 0;
    Result r = RunPrivileged("rw", home + "/disk", uid, kExtend);
    Shell("userdel " + name + " 2>&1");
    ASSERT_NE(uid, 0u);
    ExpectRefused(r, home + "/disk", "which is mounted below " + home + ", a user's home");
}
