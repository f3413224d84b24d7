// The unprivileged road as a whole process: an ordinary user's copy asks for its executable's
// path twice (first with size 0), has the elevation command start that path with the single
// argument "-un", and ends with 0 without waiting; a path longer than the buffer ends it with -1.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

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
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make an ordinary user to run the program as";
        if (!user_.made()) GTEST_SKIP() << "useradd could not make a user";
        chmod(dir_.Dir().c_str(), 0777);
        capx::test::Description d;
        std::ofstream(dir_.Path("machine.plist")) << capx::test::DescriptionXml(d);
        // The recorder stands for pkexec: it writes its arguments and the user it runs as.
        recorder_ = dir_.Path("recorder");
        std::ofstream(recorder_) << "#!/bin/sh\n{ id -u; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > "
                                 << capx::e2e::Quote(dir_.Path("args.part")) << "\nmv "
                                 << capx::e2e::Quote(dir_.Path("args.part")) << " "
                                 << capx::e2e::Quote(dir_.Path("args")) << "\n";
        chmod(recorder_.c_str(), 0755);
    }

    capx::e2e::Result RunAsUser(const std::string& executable) {
        capx::e2e::Launch l;
        l.executable = executable;
        l.asUser = true;
        l.uid = user_.uid();
        l.gid = user_.gid();
        l.cwd = "/";
        l.env = {{"CAPX_MACHINE", dir_.Path("machine.plist")},
                 {"CAPX_TEST_ELEVATE", recorder_},
                 {"CAPX_TEST_TRACE", dir_.Path("trace")},
                 {"HOME", "/nonexistent"}};
        return capx::e2e::Run(l);
    }

    // What the recorder wrote, once it has run (it is not waited for by the program).
    std::vector<std::string> RecordedArgs() {
        for (int i = 0; i < 600 && access(dir_.Path("args").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Lines(ReadFile(dir_.Path("args")));
    }

    OrdinaryUser user_;
    capx::test::TempDir dir_;
    std::string recorder_;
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
    EXPECT_EQ(args.back(), "-un");
    EXPECT_EQ(args[args.size() - 2], exe) << "the executable's own path";
    EXPECT_NE(std::find(args.begin(), args.end(), "CAPX_MACHINE=" + dir_.Path("machine.plist")), args.end())
        << "the machine is handed on";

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
    EXPECT_EQ(Lines(ReadFile(dir_.Path("trace"))),
              std::vector<std::string>{"_NSGetExecutablePath size=0 result=-1 size-after=" +
                                       std::to_string(exe.size() + 1)});
    EXPECT_NE(access(dir_.Path("args").c_str(), F_OK), 0) << "nothing was started";
}
