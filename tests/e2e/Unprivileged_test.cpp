// SPDX-License-Identifier: GPL-2.0-or-later
// The unprivileged road as a whole process: an ordinary user's copy on a machine with a device
// it cannot open asks for its executable's path twice (first with size 0), has the elevation
// command start that path with "-un" and its settings, and ends with 0 without waiting; a path
// longer than the buffer ends it with -1. A user's own images need no elevation. The
// privileged copy, started as the elevation command would start it, refuses whatever an
// ordinary user controls (a description, a symlink on the way to a device, the demo machine)
// with one line and writes nothing.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Security/Elevation.h"
#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/RootFolder.h"

namespace {

// An ordinary user made for the test and removed after it.
class OrdinaryUser {
public:
    OrdinaryUser() {
        name_ = "capx" + std::to_string(getpid());
        int status = 0;
        capx::e2e::Shell("useradd -M -N -r -s /usr/sbin/nologin " + name_ + " 2>&1", &status);
        if (status != 0) return;
        if (struct passwd* pw = getpwnam(name_.c_str())) {
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            made_ = true;
        }
    }
    ~OrdinaryUser() {
        if (made_) capx::e2e::Shell("userdel " + name_ + " 2>&1");
    }
    bool made() const { return made_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) { return capx::e2e::LinesStartingWith(text, ""); }

class UnprivilegedRoad : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to make an ordinary user to run the program as";
        if (!user_.made()) GTEST_SKIP() << "[machine] useradd could not make a user";
        if (!capx::security::TestSettingsHonoured())
            GTEST_SKIP() << "the elevation recorder (CAPX_TEST_ELEVATE) is read only by test builds";
        chmod(dir_.Dir().c_str(), 0777);
        // A drive image the user may not open: the program needs the privileged copy for it.
        std::string image = dir_.Path("root-only.img");
        ASSERT_TRUE(capx::test::CreateSparseImage(image, 1 << 20));
        chmod(image.c_str(), 0600);
        capx::test::Description d;
        d.devices = {{"disk2", image}};
        std::ofstream(dir_.Path("machine.plist")) << capx::test::DescriptionXml(d);
        // The recorder stands for pkexec: it writes its arguments and the user it runs as.
        recorder_ = dir_.Path("recorder");
        std::ofstream(recorder_) << "#!/bin/sh\n{ id -u; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > "
                                 << capx::e2e::Quote(dir_.Path("args.part")) << "\nmv "
                                 << capx::e2e::Quote(dir_.Path("args.part")) << " "
                                 << capx::e2e::Quote(dir_.Path("args")) << "\n";
        chmod(recorder_.c_str(), 0755);
    }

    capx::e2e::Result RunAsUser(const std::string& executable, const std::string& machine = "",
                                const std::string& input = "") {
        capx::e2e::Launch l;
        l.executable = executable;
        l.asUser = true;
        l.uid = user_.uid();
        l.gid = user_.gid();
        l.cwd = "/";
        l.input = input;
        l.env = {{"CAPX_MACHINE", machine.empty() ? dir_.Path("machine.plist") : machine},
                 {"CAPX_TEST_ELEVATE", recorder_},
                 {"CAPX_TEST_TRACE", dir_.Path("trace")},
                 {"XDG_STATE_HOME", dir_.Path("state")},
                 {"HOME", "/nonexistent"}};
        return capx::e2e::Run(l);
    }

    // Runs what the elevation command was asked to run, as root, the way pkexec runs it: a
    // clean environment but for PKEXEC_UID, the settings only as the recorded arguments.
    capx::e2e::Result RunRecordedAsRoot(const std::vector<std::string>& recorded, const std::string& input) {
        capx::e2e::Launch l;
        l.executable = recorded.at(1);
        l.args.assign(recorded.begin() + 2, recorded.end());
        l.input = input;
        l.env = {{"PKEXEC_UID", std::to_string(user_.uid())}, {"HOME", "/root"}};
        l.unset = {"CAPX_MACHINE", "XDG_STATE_HOME", "CAPX_UI", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        l.cwd = "/";
        return capx::e2e::Run(l);
    }

    // The program as the ordinary user can reach it: a copy of the bundle in the test's open
    // folder (the checkout may lie below folders closed to other users).
    const std::string& UserExecutable() {
        if (userExe_.empty()) userExe_ = capx::e2e::CopyBundle(dir_.Dir());
        return userExe_;
    }

    // What the recorder wrote, once it has run (it is not waited for by the program).
    std::vector<std::string> RecordedArgs() {
        capx::test::WaitUntil([&] { return access(dir_.Path("args").c_str(), F_OK) == 0; });
        return Lines(ReadFile(dir_.Path("args")));
    }

    OrdinaryUser user_;
    capx::test::TempDir dir_;
    std::string recorder_;
    std::string userExe_;
};

}  // namespace

TEST_F(UnprivilegedRoad, AsksForTheCopyAsRootWithTheSingleArgumentUn) {
    std::string exe = capx::e2e::CopyBundle(dir_.Dir());
    ASSERT_FALSE(exe.empty());
    capx::e2e::Result r = RunAsUser(exe);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "the first copy shows no window";

    std::vector<std::string> args = RecordedArgs();
    ASSERT_GE(args.size(), 4u) << "the elevation command was not started";
    EXPECT_EQ(args[0], std::to_string(user_.uid())) << "started by the ordinary user's copy";
    EXPECT_EQ(args[1], exe) << "the tool starts the executable itself";
    EXPECT_EQ(args[2], "-un");
    EXPECT_NE(std::find(args.begin(), args.end(), "CAPX_MACHINE=" + dir_.Path("machine.plist")), args.end())
        << "the machine is handed on";
    EXPECT_NE(std::find(args.begin(), args.end(), "XDG_STATE_HOME=" + dir_.Path("state")), args.end())
        << "the user's state folder, for the backups";
    for (size_t i = 3; i < args.size(); ++i) EXPECT_NE(args[i].find('='), std::string::npos) << args[i];

    size_t need = exe.size() + 1;
    EXPECT_EQ(Lines(ReadFile(dir_.Path("trace"))),
              (std::vector<std::string>{
                  "_NSGetExecutablePath size=0 result=-1 size-after=" + std::to_string(need),
                  "_NSGetExecutablePath size=" + std::to_string(need) + " result=0 size-after=" + std::to_string(need),
                  "AuthorizationCreate",
                  "AuthorizationExecuteWithPrivileges " + exe + " -un",
                  "AuthorizationFree",
              }));
}

// A path that does not fit the 1024-byte buffer is not asked for a second time.
TEST_F(UnprivilegedRoad, ExecutablePathLongerThanTheBufferEndsWithMinusOne) {
    std::string deep = dir_.Dir();
    while (deep.size() < 1100) {
        deep += "/" + std::string(200, 'p');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string exe = capx::e2e::CopyBundle(deep);
    ASSERT_FALSE(exe.empty());
    capx::e2e::Result r = RunAsUser(exe);
    EXPECT_EQ(r.status, 255) << "-1 as an exit status\n" << r.err;
    EXPECT_EQ(
        Lines(ReadFile(dir_.Path("trace"))),
        std::vector<std::string>{"_NSGetExecutablePath size=0 result=-1 size-after=" + std::to_string(exe.size() + 1)});
    EXPECT_NE(access(dir_.Path("args").c_str(), F_OK), 0) << "nothing was started";
}

namespace {

// The first 32 KiB of each image of a folder (the map a write would change), by name.
std::map<std::string, std::string> Heads(const std::string& dir) {
    std::map<std::string, std::string> heads;
    for (const char* name : {"disk0.img", "disk1.img", "disk2.img", "disk3.img", "disk4.img"}) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::string head(32768, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        heads[name] = head;
    }
    return heads;
}

}  // namespace

// A description the user wrote names root's images: the user's copy asks for the privileged
// copy, which refuses the description with its line, shows no window and writes nothing.
TEST_F(UnprivilegedRoad, PrivilegedCopyRefusesADescriptionTheUserOwns) {
    // In a folder of root's, so that the file's own owner is what the refusal names.
    capx::test::RootFolder root;
    if (root.Dir().empty()) GTEST_SKIP() << "[machine] no folder here is root's alone: " << root.why();
    std::string demo = root.Dir();
    std::string machine = capx::e2e::WriteDemo(demo);
    ASSERT_FALSE(machine.empty());
    capx::e2e::Shell("chmod 0600 " + capx::e2e::Quote(demo) + "/*.img");
    ASSERT_EQ(chown(machine.c_str(), user_.uid(), user_.gid()), 0);
    auto before = Heads(demo);

    capx::e2e::Result first = RunAsUser(UserExecutable(), machine);
    EXPECT_EQ(first.status, 0) << first.err;
    std::vector<std::string> recorded = RecordedArgs();
    ASSERT_GE(recorded.size(), 3u) << "the user's copy did not ask for the privileged copy\n" << first.err;

    capx::e2e::Result r = RunRecordedAsRoot(recorded, "select 3\nextend\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "no window";
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("the privileged copy runs only on a machine that root owns"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("belongs to user " + std::to_string(user_.uid())), std::string::npos) << r.err;
    EXPECT_TRUE(Heads(demo) == before) << "an image was written";
    EXPECT_NE(access(dir_.Path("state").c_str(), F_OK), 0) << "nothing is written into the user's state folder";
}

// Root's own description names a device through a folder the user can write, where the user
// planted a symlink to one of root's images: the privileged copy refuses the device.
TEST_F(UnprivilegedRoad, PrivilegedCopyRefusesADeviceBehindTheUsersSymlink) {
    capx::test::RootFolder root;
    if (root.Dir().empty()) GTEST_SKIP() << "[machine] no folder here is root's alone: " << root.why();
    std::string machine = capx::e2e::WriteDemo(root.Dir());
    ASSERT_FALSE(machine.empty());
    std::string link = dir_.Path("disk1-link");
    ASSERT_EQ(symlink((root.Dir() + "/disk1.img").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), user_.uid(), user_.gid()), 0);
    std::string text = ReadFile(machine);
    size_t at = text.find("<string>disk1.img</string>");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, strlen("<string>disk1.img</string>"), "<string>" + link + "</string>");
    std::ofstream(machine, std::ios::trunc) << text;
    auto before = Heads(root.Dir());

    RunAsUser(UserExecutable(), machine);
    std::vector<std::string> recorded = RecordedArgs();
    ASSERT_GE(recorded.size(), 3u) << "the user's copy did not ask for the privileged copy";

    capx::e2e::Result r = RunRecordedAsRoot(recorded, "select 3\nextend\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "no window";
    EXPECT_NE(r.err.find("Devices > disk1: " + link + ": the privileged copy opens only devices that root owns"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Heads(root.Dir()) == before) << "an image was written";
    EXPECT_NE(access(dir_.Path("state").c_str(), F_OK), 0);

    // The same machine with root's own paths runs in the privileged copy.
    text.replace(at, strlen("<string>") + link.size() + strlen("</string>"), "<string>disk1.img</string>");
    std::ofstream(machine, std::ios::trunc) << text;
    capx::e2e::Result ok = RunRecordedAsRoot(recorded, "show\n");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("item 3: Maxtor 6Y250P0"), std::string::npos) << ok.out << ok.err;
}

// Without a machine named, the privileged copy does not write a demo machine into the user's
// state folder (where a user's symlinks could lead root's writes).
TEST_F(UnprivilegedRoad, PrivilegedCopyWritesNoDemoMachine) {
    std::string state = dir_.Path("state");
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    ASSERT_EQ(chown(state.c_str(), user_.uid(), user_.gid()), 0);
    capx::e2e::Result r = RunRecordedAsRoot({"uid", capx::e2e::ExecutablePath(), "-un", "XDG_STATE_HOME=" + state},
                                            "show\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the demo machine runs without privileges"), std::string::npos) << r.err;
    EXPECT_EQ(capx::e2e::Shell("find " + capx::e2e::Quote(state) + " -mindepth 1"), "") << "nothing is written there";
}

// The user's own images: the program runs as the user, with no elevation asked.
TEST_F(UnprivilegedRoad, OwnImagesRunAsTheUserWithoutElevation) {
    std::string demo = dir_.Path("own");
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    std::string machine = capx::e2e::WriteDemo(demo);
    ASSERT_FALSE(machine.empty());
    capx::e2e::Shell("chown -R " + std::to_string(user_.uid()) + ":" + std::to_string(user_.gid()) + " " +
                     capx::e2e::Quote(demo));
    capx::e2e::Result r = RunAsUser(UserExecutable(), machine, "show\nselect 3\nshow\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("item 3: Maxtor 6Y250P0"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("stxt 1: ATA Bus 2: Dev 0"), std::string::npos) << r.out;
    std::string trace = ReadFile(dir_.Path("trace"));
    EXPECT_EQ(trace.find("AuthorizationCreate"), std::string::npos) << trace;
    EXPECT_NE(access(dir_.Path("args").c_str(), F_OK), 0) << "no elevation command was started";
}

// The user's own machine reached through a folder that is a symbolic link (a home folder
// linked elsewhere is common): the user writes what the user may write, so the extension
// goes through; only root's writes refuse links on the way.
TEST_F(UnprivilegedRoad, OwnImagesInALinkedFolderAreExtendedAsTheUser) {
    std::string demo = dir_.Path("own");
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    ASSERT_FALSE(capx::e2e::WriteDemo(demo).empty());
    capx::e2e::Shell("chown -R " + std::to_string(user_.uid()) + ":" + std::to_string(user_.gid()) + " " +
                     capx::e2e::Quote(demo));
    ASSERT_EQ(symlink(demo.c_str(), dir_.Path("linked").c_str()), 0);
    capx::e2e::Result r = RunAsUser(UserExecutable(), dir_.Path("linked/machine.plist"), "select 3\nextend\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ALERT Note: A new drive volume has been created"), std::string::npos) << r.out << r.err;
    EXPECT_NE(access(dir_.Path("args").c_str(), F_OK), 0) << "no elevation command was started";
}

// Below the 1 MiB locked-memory limit the I/O buffer cannot be held resident: one line that
// names the limit and the ulimit -l that would do, and status 1 (not a silent 0).
TEST_F(UnprivilegedRoad, LockedMemoryLimitBelowTheBufferEndsWithOneLineAndStatus1) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "[sanitizer] the address sanitizer answers mlock with success whatever the limit";
#endif
    std::string prlimit = access("/usr/bin/prlimit", X_OK) == 0 ? "/usr/bin/prlimit" : "/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    capx::e2e::Launch l;
    l.executable = prlimit;
    l.args = {"--memlock=65536", UserExecutable()};
    l.asUser = true;
    l.uid = user_.uid();
    l.gid = user_.gid();
    l.cwd = "/";
    l.input = "show\n";
    l.env = {{"CAPX_MACHINE", dir_.Path("machine.plist")}, {"HOME", "/nonexistent"}};
    capx::e2e::Result r = capx::e2e::Run(l);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("cannot hold the 1048576-byte I/O buffer resident"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the locked-memory limit is 64 KiB"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ulimit -l 1088"), std::string::npos) << r.err;
}
