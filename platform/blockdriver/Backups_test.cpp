// SPDX-License-Identifier: GPL-2.0-or-later
// The backups folder of the privileged copy: made as the user who started the program, never
// through a symlink that user planted; and restore's refusal of a record that names a file
// holding no partition map.
#include "platform/blockdriver/Backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/blockdriver/Restore.h"
#include "platform/blockdriver/Sha256.h"
#include "tests/support/MachineFixture.h"

namespace {

// Sets or unsets an environment variable for the test's lifetime.
class ScopedEnv {
public:
    // Whether the variable existed is kept apart from its value, so one that was set but empty
    // comes back as empty and not as unset. A null value unsets it for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        // The text is copied before the environment changes, since the pointer from getenv may not
        // survive a later setenv or unsetenv.
        if (had_) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// The fixed time makes the backup's file name predictable: 2026-12-18T19:40:05Z on disk1 becomes
// disk1-20261218T194005Z.
capx::blockdriver::BackupRecord Record() {
    capx::blockdriver::BackupRecord r;
    r.bsdName = "disk1";
    r.devicePath = "/nowhere/disk1.img";
    r.productName = "Test Drive";
    r.sizeBytes = 250059350016;
    r.time = "2026-12-18T19:40:05Z";
    r.oldSha256 = r.newSha256 = std::string(64, '0');
    return r;
}

}  // namespace

TEST(Backups, ThePrivilegedCopyMakesThemAsTheUserWhoStartedIt) {
    if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to act for another user";
    // The process ID keeps test runs going on at the same time from sharing an account name.
    std::string name = "capxb" + std::to_string(getpid());
    capx::test::TempDir dir;
    int status = system(("useradd -M -N -r -s /usr/sbin/nologin " + name + " >/dev/null 2>&1").c_str());
    // The account is looked up only if useradd made it, so an existing one of that name is neither
    // used nor deleted at the end.
    struct passwd* pw = status == 0 ? getpwnam(name.c_str()) : nullptr;
    if (pw == nullptr) GTEST_SKIP() << "[machine] useradd could not make a user";
    // As a destructor, the removal also runs when a failed ASSERT leaves the test early.
    struct RemoveUser {
        std::string name;
        ~RemoveUser() { (void)!system(("userdel " + name + " >/dev/null 2>&1").c_str()); }
    } removeUser{name};
    // The IDs are copied out because getpwnam returns static storage that a later lookup may
    // overwrite.
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;

    // The other user needs search permission here to reach home at all; without it the first
    // backup would fail.
    chmod(dir.Dir().c_str(), 0755);
    std::string home = dir.Path("home");
    mkdir(home.c_str(), 0755);
    chown(home.c_str(), uid, gid);
    // Owned by root with mode 0755: the user can enter and list it but not create anything in it.
    std::string rootOnly = dir.Path("root-only");
    mkdir(rootOnly.c_str(), 0755);

    ScopedEnv pkexec("PKEXEC_UID", std::to_string(uid).c_str());
    std::vector<UInt8> old(32768, 0x5A);
    {
        // The state folder does not exist yet, so its owner and mode below show how StoreBackup
        // creates missing parents.
        ScopedEnv state("XDG_STATE_HOME", (home + "/state").c_str());
        std::string path, why;
        ASSERT_TRUE(capx::blockdriver::StoreBackup(Record(), old.data(), &path, &why)) << why;
        EXPECT_EQ(path, home + "/state/capacity-extender/backups/disk1-20261218T194005Z.apm");
        for (const std::string& p : {path, path.substr(0, path.size() - 4) + ".plist",
                                     home + "/state/capacity-extender/backups", home + "/state"}) {
            struct stat st;
            ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
            EXPECT_EQ(st.st_uid, uid) << p;
            EXPECT_EQ(st.st_gid, gid) << p;
            // No bit for group or others may be set: 0600 and 0700 both give 0 under this mask,
            // while 0640 would give 0040.
            EXPECT_EQ(st.st_mode & 0077, 0u) << p;
        }
    }
    {
        // The user plants a symlink to a folder of root's in place of the backups folder.
        std::string planted = home + "/planted/capacity-extender";
        mkdir((home + "/planted").c_str(), 0755);
        mkdir(planted.c_str(), 0755);
        symlink(rootOnly.c_str(), (planted + "/backups").c_str());
        ScopedEnv state("XDG_STATE_HOME", (home + "/planted").c_str());
        std::string path, why;
        EXPECT_FALSE(capx::blockdriver::StoreBackup(Record(), old.data(), &path, &why));
        // The reason is checked as well as the failure, so a refusal for some other cause does not
        // pass.
        EXPECT_NE(why.find("is a symbolic link"), std::string::npos) << why;
    }
    {
        // A folder the user cannot write: the user's own rights hold, not root's.
        ScopedEnv state("XDG_STATE_HOME", rootOnly.c_str());
        std::string path, why;
        EXPECT_FALSE(capx::blockdriver::StoreBackup(Record(), old.data(), &path, &why));
        EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
    }
    // Both refused attempts lead to this folder, one through the link and one directly, so one
    // count covers them.
    int entries = 0;
    if (DIR* d = opendir(rootOnly.c_str())) {
        while (struct dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 0);  // nothing was made in root's folder
}

TEST(Backups, ARecordNamingAFileWithoutAMapIsNotRestoredUnlessNamed) {
    capx::test::TempDir dir;
    // Both variables are cleared so that the result does not depend on the test itself having been
    // started through pkexec or sudo.
    ScopedEnv pkexec("PKEXEC_UID", nullptr);
    ScopedEnv sudo("SUDO_UID", nullptr);
    ScopedEnv state("XDG_STATE_HOME", dir.Path("state").c_str());
    // A file of the right size that holds something else, and a backup whose record names it.
    std::string target = dir.Path("precious");
    std::vector<char> content(65536, 'x');
    std::ofstream(target, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    std::vector<UInt8> map(32768, 0);
    map[0] = 'E';
    map[1] = 'R';
    capx::blockdriver::BackupRecord r = Record();
    r.devicePath = target;
    r.sizeBytes = 65536;
    r.oldSha256 = capx::blockdriver::Sha256Hex(map.data(), map.size());
    // The record's size and this hash of the first 32768 bytes both match the target, so neither
    // can be the cause of the refusal; only the missing map is left.
    r.newSha256 = capx::blockdriver::Sha256Hex(content.data(), 32768);
    std::string backup, why;
    ASSERT_TRUE(capx::blockdriver::StoreBackup(r, map.data(), &backup, &why)) << why;

    // An empty target takes the path from the record, and force does not lift this refusal.
    for (bool force : {false, true}) {
        capx::blockdriver::RestoreResult result = capx::blockdriver::RestoreBackup(backup, "", force);
        EXPECT_EQ(result.status, kIOReturnNotPermitted) << result.why;
        EXPECT_NE(result.why.find("holds no Apple partition map"), std::string::npos) << result.why;
    }
    std::ifstream in(target, std::ios::binary);
    std::vector<char> now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(now == content);
    // Named by whoever restores, it is written.
    capx::blockdriver::RestoreResult result = capx::blockdriver::RestoreBackup(backup, target, false);
    // Force is still false and the file is the same one; only passing its path explicitly turns
    // the refusal into a write.
    EXPECT_EQ(result.status, kIOReturnSuccess) << result.why;
}
