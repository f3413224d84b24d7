// Starting a program as root: the choice of tool, the settings handed on, the argument vector.
#include <Security/Authorization.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Security/Elevation.h"

using capx::security::ElevationFacts;
using capx::security::PlanElevation;

namespace {

ElevationFacts Facts() {
    ElevationFacts f;
    f.environment = {{"HOME", "/home/ann"}, {"CAPX_UI", "gtk"}, {"DISPLAY", ":0"}, {"PATH", "/x"}};
    f.pkexecPath = "/usr/bin/pkexec";
    f.sudoPath = "/usr/bin/sudo";
    f.envPath = "/usr/bin/env";
    f.systemBusRuns = true;
    f.polkitRuns = true;
    return f;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& a : v) s += (s.empty() ? "" : " ") + a;
    return s;
}

}  // namespace

TEST(Elevation, ChoosesTheToolFromWhatRuns) {
    struct Case {
        const char* what;
        bool bus, polkit, tty, sudo;
        const char* tool;  // nullptr: nothing can start
        const char* because;
    } cases[] = {
        {"polkit and bus", true, true, false, true, "/usr/bin/pkexec", ""},
        {"no bus, terminal", false, true, true, true, "/usr/bin/sudo", ""},
        {"no polkit, terminal", true, false, true, true, "/usr/bin/sudo", ""},
        {"no bus, no terminal", false, true, false, true, nullptr, "system bus"},
        {"no polkit, no terminal", true, false, false, true, nullptr, "polkit daemon"},
        {"no polkit, no sudo", true, false, true, false, nullptr, "sudo is not installed"},
    };
    for (const auto& c : cases) {
        ElevationFacts f = Facts();
        f.systemBusRuns = c.bus;
        f.polkitRuns = c.polkit;
        f.stdinIsTerminal = c.tty;
        if (!c.sudo) f.sudoPath.clear();
        auto plan = PlanElevation("/opt/CE.app/Contents/MacOS/CE", {"-un"}, f);
        if (c.tool == nullptr) {
            EXPECT_TRUE(plan.argv.empty()) << c.what;
            EXPECT_NE(plan.why.find(c.because), std::string::npos) << c.what << ": " << plan.why;
        } else {
            ASSERT_FALSE(plan.argv.empty()) << c.what << ": " << plan.why;
            EXPECT_EQ(plan.argv[0], c.tool) << c.what;
            EXPECT_EQ(plan.argv.back(), "-un") << c.what;
            EXPECT_EQ(plan.argv[plan.argv.size() - 2], "/opt/CE.app/Contents/MacOS/CE") << c.what;
            EXPECT_EQ(plan.sharesTerminal, c.tty) << c.what;
        }
    }
}

TEST(Elevation, HandsOnThePlatformSettingsOnly) {
    ElevationFacts f = Facts();
    f.environment["CAPX_MACHINE"] = "/data/m.plist";
    f.environment["LANGUAGE"] = "de";
    f.environment["LD_PRELOAD"] = "/evil.so";
    auto plan = PlanElevation("/a/CE", {"-un"}, f);
    EXPECT_EQ(Join(plan.argv),
              "/usr/bin/pkexec /usr/bin/env CAPX_MACHINE=/data/m.plist CAPX_UI=gtk DISPLAY=:0 LANGUAGE=de /a/CE -un");

    // Without a machine named the copy is pointed at the caller's own state folder, and the
    // display's default authority file is named since root's home would not give it.
    f = Facts();
    f.homeHasXauthority = true;
    plan = PlanElevation("/a/CE", {"-un"}, f);
    EXPECT_EQ(Join(plan.argv), "/usr/bin/pkexec /usr/bin/env CAPX_UI=gtk DISPLAY=:0 XAUTHORITY=/home/ann/.Xauthority "
                               "XDG_STATE_HOME=/home/ann/.local/state /a/CE -un");
    f.environment["XDG_STATE_HOME"] = "/s";
    f.environment["XAUTHORITY"] = "/run/x";
    plan = PlanElevation("/a/CE", {"-un"}, f);
    EXPECT_EQ(Join(plan.argv), "/usr/bin/pkexec /usr/bin/env CAPX_UI=gtk DISPLAY=:0 XAUTHORITY=/run/x "
                               "XDG_STATE_HOME=/s /a/CE -un");
}

TEST(Elevation, SudoEndsItsOptionsAndTheTestToolWins) {
    ElevationFacts f = Facts();
    f.polkitRuns = false;
    f.stdinIsTerminal = true;
    auto plan = PlanElevation("/a/CE", {"-un"}, f);
    ASSERT_GE(plan.argv.size(), 3u);
    EXPECT_EQ(plan.argv[1], "--");
    EXPECT_EQ(plan.argv[2], "/usr/bin/env");

    f.environment["CAPX_TEST_ELEVATE"] = "/t/recorder";
    plan = PlanElevation("/a/CE", {"-un"}, f);
    ASSERT_FALSE(plan.argv.empty());
    EXPECT_EQ(plan.argv[0], "/t/recorder");
    EXPECT_EQ(plan.argv[1], "/usr/bin/env");
}

TEST(Elevation, RefusesWhatEnvWouldMisread) {
    auto plan = PlanElevation("/a=b/CE", {"-un"}, Facts());
    EXPECT_TRUE(plan.argv.empty());
    EXPECT_NE(plan.why.find("'='"), std::string::npos);
    ElevationFacts f = Facts();
    f.envPath.clear();
    EXPECT_TRUE(PlanElevation("/a/CE", {"-un"}, f).argv.empty());
}

TEST(Authorization, ReferencesAreCheckedAndFreedOnce) {
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDestroyRights), errAuthorizationSuccess);
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDestroyRights), errAuthorizationInvalidRef);
    char arg[] = "-un";
    char* args[] = {arg, nullptr};
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, args, nullptr), errAuthorizationInvalidRef);
}

// The tool receives the argument vector as it stands and the caller does not wait for it.
TEST(Authorization, StartsTheToolWithTheArgumentVector) {
    char dir[] = "/tmp/capx-auth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string recorder = std::string(dir) + "/recorder";
    const std::string out = std::string(dir) + "/args";
    {
        std::ofstream r(recorder);
        r << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out << ".part\nmv " << out
          << ".part " << out << "\n";
    }
    chmod(recorder.c_str(), 0755);
    setenv("CAPX_TEST_ELEVATE", recorder.c_str(), 1);
    setenv("CAPX_MACHINE", "/m/a b;$(x)", 1);
    int savedIn = dup(0);
    FILE* null = fopen("/dev/null", "r");
    ASSERT_NE(null, nullptr);
    dup2(fileno(null), 0);

    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
    char arg1[] = "-un";
    char arg2[] = "two words";
    char* args[] = {arg1, arg2, nullptr};
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/path/with space/CE", kAuthorizationFlagDefaults, args, nullptr),
              errAuthorizationSuccess);
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
    dup2(savedIn, 0);
    close(savedIn);
    fclose(null);
    unsetenv("CAPX_TEST_ELEVATE");
    unsetenv("CAPX_MACHINE");

    // The recorder runs on its own; wait (boundedly) for what it wrote.
    for (int i = 0; i < 600 && access(out.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) got.push_back(line);
    ASSERT_GE(got.size(), 4u) << "the recorder did not run";
    EXPECT_EQ(got[1], "CAPX_MACHINE=/m/a b;$(x)");
    EXPECT_EQ(got[got.size() - 3], "/path/with space/CE");
    EXPECT_EQ(got[got.size() - 2], "-un");
    EXPECT_EQ(got[got.size() - 1], "two words");
    EXPECT_EQ(got[0].substr(got[0].size() - 4), "/env");
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(Authorization, SaysWhyWhenNothingCanStart) {
    // Nothing is started for a pipe request or a relative path.
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
    FILE* pipe = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, nullptr, &pipe), errAuthorizationInternal);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "true", 0, nullptr, nullptr), errAuthorizationInvalidPointer);
    setenv("CAPX_TEST_ELEVATE", "/nonexistent/recorder", 1);
    int savedIn = dup(0);
    FILE* null = fopen("/dev/null", "r");
    ASSERT_NE(null, nullptr);
    dup2(fileno(null), 0);
    testing::internal::CaptureStderr();
    OSStatus s = AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, nullptr, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    dup2(savedIn, 0);
    close(savedIn);
    fclose(null);
    unsetenv("CAPX_TEST_ELEVATE");
    EXPECT_EQ(s, errAuthorizationToolExecuteFailure);
    EXPECT_NE(err.find("/nonexistent/recorder"), std::string::npos) << err;
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
}
