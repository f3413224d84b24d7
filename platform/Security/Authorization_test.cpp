// SPDX-License-Identifier: GPL-2.0-or-later
// Starting a program as root: the choice of tool, the settings handed on, the argument vector.
#include <Security/Authorization.h>

#include "tests/support/MachineFixture.h"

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

// Tests starting a program as root at two levels. The Elevation tests feed made-up facts, settings
// and argument vectors to PlanElevation, SettingIsValid and TakeProgramSettings and compare what
// comes back. The Authorization tests go through the C calls that create, use and free a
// reference, and one of them really starts a script in place of pkexec or sudo. The environment
// and descriptor 0 belong to the whole process, so a test that changes them undoes it before it
// ends.
ElevationFacts Facts() {
    ElevationFacts f;
    // CAPX_UI=gtk must come out of a plan as console, and DISPLAY and PATH must not come out at
    // all.
    f.environment = {{"HOME", "/home/ann"}, {"CAPX_UI", "gtk"}, {"DISPLAY", ":0"}, {"PATH", "/x"}};
    f.pkexecPath = "/usr/bin/pkexec";
    f.sudoPath = "/usr/bin/sudo";
    f.systemBusRuns = true;
    f.polkitRuns = true;
    // stdinIsTerminal keeps its default, false. A test that expects pkexec or sudo has to set it,
    // since PlanElevation otherwise returns early with an empty argv.
    return f;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    // The space goes in front of each argument but the first, so {"a", "b"} gives "a b". An
    // argument with a space in it looks like two in the result.
    for (const auto& a : v) s += (s.empty() ? "" : " ") + a;
    return s;
}

}  // namespace

// The rows follow the branches of PlanElevation. Without a terminal it gives up before it looks at
// any tool, so those rows expect nullptr although sudo is there; their three texts are parts of
// one and the same message.
TEST(Elevation, ChoosesTheToolFromWhatRuns) {
    struct Case {
        const char* what;
        bool bus, polkit, tty, sudo;
        const char* tool;  // nullptr: nothing can start
        const char* because;
    } cases[] = {
        {"polkit and bus, terminal", true, true, true, true, "/usr/bin/pkexec", ""},
        {"polkit and bus, no terminal", true, true, false, true, nullptr, "sudo capacity-extender in a terminal"},
        {"no bus, terminal", false, true, true, true, "/usr/bin/sudo", ""},
        {"no polkit, terminal", true, false, true, true, "/usr/bin/sudo", ""},
        {"no bus, no terminal", false, true, false, true, nullptr, "install udisks2"},
        {"no polkit, no terminal", true, false, false, true, nullptr, "only in a terminal"},
        {"no polkit, no sudo", true, false, true, false, nullptr, "sudo is not installed"},
        {"no bus, no sudo", false, true, true, false, nullptr, "pkexec needs the system bus"},
    };
    for (const auto& c : cases) {
        ElevationFacts f = Facts();
        f.systemBusRuns = c.bus;
        f.polkitRuns = c.polkit;
        f.stdinIsTerminal = c.tty;
        // pkexecPath stays filled in every row, so pkexec is passed over just for want of the bus
        // or of polkit.
        if (!c.sudo) f.sudoPath.clear();
        auto plan = PlanElevation("/opt/CE.app/Contents/MacOS/CE", {"-un"}, f);
        if (c.tool == nullptr) {
            EXPECT_TRUE(plan.argv.empty()) << c.what;
            EXPECT_NE(plan.why.find(c.because), std::string::npos) << c.what << ": " << plan.why;
        } else {
            // An ASSERT leaves the whole test, so the rows after a failing one are not tried;
            // argv[0] below could not be read from an empty vector.
            ASSERT_FALSE(plan.argv.empty()) << c.what << ": " << plan.why;
            EXPECT_EQ(plan.argv[0], c.tool) << c.what;
            // The vector is pkexec, program, -un in one case and sudo, --, program, -un in the
            // other, so the program stands at 1 or at 2 and "-un" right behind it.
            size_t at = plan.argv[0] == "/usr/bin/sudo" ? 2 : 1;  // after "sudo --"
            ASSERT_GT(plan.argv.size(), at + 1) << c.what;
            EXPECT_EQ(plan.argv[at], "/opt/CE.app/Contents/MacOS/CE") << c.what;
            EXPECT_EQ(plan.argv[at + 1], "-un") << c.what;
            EXPECT_EQ(plan.sharesTerminal, c.tty) << c.what;
        }
    }
}

// The tool starts the program itself (no env(1) in between), so that pkexec asks for the
// program's own action; the settings follow "-un" as arguments, only valid ones of the list,
// and the copy is a console without a display, whatever the caller's interface.
TEST(Elevation, HandsOnTheValidListedSettingsAfterUn) {
    ElevationFacts f = Facts();
    f.stdinIsTerminal = true;
    f.environment["CAPX_MACHINE"] = "/data/m.plist";
    f.environment["LANGUAGE"] = "de";
    // LD_PRELOAD and CAPX_GTK_SCRIPT are not on the list and so are not even looked up. LANG is on
    // it, but this value fails because a locale name has to begin with a letter.
    f.environment["LD_PRELOAD"] = "/evil.so";
    f.environment["LANG"] = "../../tmp/x";
    f.environment["CAPX_GTK_SCRIPT"] = "quit";
    // env(1) would read "/a=b/CE" as an assignment; here it has to arrive as the program.
    auto plan = PlanElevation("/a=b/CE", {"-un"}, f);
    // The order is that of kPrivilegedSettings, not that of the map. XDG_STATE_HOME is not in the
    // facts, so it is made from HOME: /home/ann plus /.local/state.
    EXPECT_EQ(Join(plan.argv), "/usr/bin/pkexec /a=b/CE -un CAPX_MACHINE=/data/m.plist CAPX_UI=console "
                               "LANGUAGE=de XDG_STATE_HOME=/home/ann/.local/state");

    // No display, its authority file nor a Wayland socket is handed on.
    f = Facts();
    f.stdinIsTerminal = true;
    f.homeHasXauthority = true;
    f.environment["WAYLAND_DISPLAY"] = "wayland-0";
    f.environment["XAUTHORITY"] = "/home/ann/.Xauthority";
    f.environment["XDG_RUNTIME_DIR"] = "/run/user/1000";
    // An absolute XDG_STATE_HOME is handed on as it is, without the detour through HOME.
    f.environment["XDG_STATE_HOME"] = "/s";
    // A listed setting with a bad value is left out silently; the plan is still made with the
    // others.
    f.environment["CAPX_MACHINE"] = "relative.plist";
    plan = PlanElevation("/a/CE", {"-un"}, f);
    EXPECT_EQ(Join(plan.argv), "/usr/bin/pkexec /a/CE -un CAPX_UI=console XDG_STATE_HOME=/s");
}

TEST(Elevation, SudoEndsItsOptionsAndTheTestToolOnlyInTestBuilds) {
    ElevationFacts f = Facts();
    // Without polkit the choice falls to sudo, whose "--" keeps it from reading anything behind it
    // as an option of its own.
    f.polkitRuns = false;
    f.stdinIsTerminal = true;
    auto plan = PlanElevation("/a/CE", {"-un"}, f);
    // Six entries are expected here: sudo, --, /a/CE, -un, CAPX_UI=console and the XDG_STATE_HOME
    // made from HOME. The checks need the first four.
    ASSERT_GE(plan.argv.size(), 4u);
    EXPECT_EQ(plan.argv[1], "--");
    EXPECT_EQ(plan.argv[2], "/a/CE");
    EXPECT_EQ(plan.argv[3], "-un");

    f.environment["CAPX_TEST_ELEVATE"] = "/t/recorder";
    plan = PlanElevation("/a/CE", {"-un"}, f);
    ASSERT_FALSE(plan.argv.empty());
    // A test build takes the named tool before it considers any other; other builds ignore the
    // setting, and the choice stays with sudo.
    EXPECT_EQ(plan.argv[0], capx::security::TestSettingsHonoured() ? "/t/recorder" : "/usr/bin/sudo");
}

// One bad part spoils a whole list: "/a.img:b.img" is split at the colon and fails at "b.img". In
// ":0;rm" the semicolon fails, since just digits and dots may follow the last colon. The last
// three rows fail by their names, whatever the values are.
TEST(Elevation, SettingsAreCheckedAgainstTheList) {
    struct Case {
        const char* name;
        const char* value;
        bool valid;
    } cases[] = {
        {"CAPX_MACHINE", "host", true},
        {"CAPX_MACHINE", "/etc/capx/machine.plist", true},
        {"CAPX_MACHINE", "/a.img:/b.img", true},
        {"CAPX_MACHINE", "machine.plist", false},
        {"CAPX_MACHINE", "/a.img:b.img", false},
        {"CAPX_MACHINE", "", false},
        {"CAPX_UI", "console", true},
        {"CAPX_UI", "gtk2", false},
        {"DISPLAY", ":0", true},
        {"DISPLAY", "localhost:10.0", true},
        {"DISPLAY", "0", false},
        {"DISPLAY", ":0;rm", false},
        {"WAYLAND_DISPLAY", "wayland-0", true},
        {"WAYLAND_DISPLAY", "../x", false},
        {"XAUTHORITY", "/run/user/1000/gdm/Xauthority", true},
        {"XAUTHORITY", "~/.Xauthority", false},
        {"XDG_RUNTIME_DIR", "/run/user/1000", true},
        {"XDG_STATE_HOME", "/home/ann/.local/state", true},
        {"XDG_STATE_HOME", "/a\nb", false},
        {"LANGUAGE", "de:en", true},
        {"LANGUAGE", "de/../../x", false},
        {"LANG", "de_DE.UTF-8", true},
        {"LC_ALL", "C", true},
        {"LC_MESSAGES", "sr_RS@latin", true},
        {"LANG", "..", false},
        {"LANG", "de DE", false},
        {"LD_PRELOAD", "/x.so", false},
        {"CAPX_TEST_ELEVATE", "/t", false},
        {"HOME", "/root", false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so that the message of an earlier row cannot satisfy the check
        // of a later one.
        std::string why;
        EXPECT_EQ(capx::security::SettingIsValid(c.name, c.value, &why), c.valid) << c.name << "=" << c.value;
        if (!c.valid) {
            // Both forms of the message, for a bad value and for an unlisted name, begin with the
            // name.
            EXPECT_NE(why.find(c.name), std::string::npos) << why;
        }
    }
}

// After "-un" only listed settings with valid values; nothing is set when one is refused.
TEST(Elevation, ProgramSettingsAfterUn) {
    // args is taken by value because argv needs writable characters. The pointers hold until the
    // lambda returns, as args is not changed after they are collected. The closing nullptr is not
    // counted in argc, as with a real main().
    auto take = [](std::vector<std::string> args, std::string* why) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return capx::security::TakeProgramSettings(static_cast<int>(args.size()), argv.data(), why);
    };
    // A value inherited from the shell that runs the tests would break the nullptr check below.
    unsetenv("CAPX_UI");
    std::string why;
    // The good setting stands first: it has passed its check by the time LD_PRELOAD is refused,
    // and still must not reach the environment.
    EXPECT_FALSE(take({"CE", "-un", "CAPX_UI=console", "LD_PRELOAD=/x.so"}, &why));
    EXPECT_NE(why.find("LD_PRELOAD"), std::string::npos) << why;
    EXPECT_EQ(getenv("CAPX_UI"), nullptr) << "nothing is set when one is refused";
    // An argument without '=' is no setting at all, and the message quotes it whole.
    EXPECT_FALSE(take({"CE", "-un", "console"}, &why));
    EXPECT_NE(why.find("\"console\""), std::string::npos) << why;
    EXPECT_FALSE(take({"CE", "-un", "CAPX_MACHINE=relative"}, &why));
    EXPECT_TRUE(take({"CE", "-un", "CAPX_UI=console", "LANGUAGE=de"}, &why)) << why;
    ASSERT_NE(getenv("CAPX_UI"), nullptr);
    EXPECT_STREQ(getenv("CAPX_UI"), "console");
    // argv[1] is not "-un", so nothing behind it is looked at and the call succeeds.
    EXPECT_TRUE(take({"CE", "ignored", "LD_PRELOAD=/x.so"}, &why)) << "arguments without -un are ignored";
    EXPECT_EQ(getenv("LD_PRELOAD"), nullptr);
    unsetenv("CAPX_UI");
    unsetenv("LANGUAGE");
}

// The privileged copy (root, started by pkexec or sudo for a user) is a console whatever it is
// handed: a display, its authority or a gtk interface named after "-un" or inherited is dropped.
TEST(Elevation, ThePrivilegedCopyIsAConsoleWithoutADisplay) {
    if (getuid() != 0) GTEST_SKIP() << "[machine] a privileged copy is a process of root's";
    auto take = [](std::vector<std::string> args, std::string* why) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return capx::security::TakeProgramSettings(static_cast<int>(args.size()), argv.data(), why);
    };
    // pkexec and sudo each leave the calling user's id in a variable of their own. Each is set
    // alone and removed again before the next round.
    for (const char* by : {"PKEXEC_UID", "SUDO_UID"}) {
        setenv(by, "1000", 1);
        // XAUTHORITY is inherited while the other display settings come as arguments, so both ways
        // in are covered.
        setenv("XAUTHORITY", "/home/ann/.Xauthority", 1);
        std::string why;
        // These settings are listed and valid, so the call does not refuse them: it sets them
        // first, then removes the display ones and replaces gtk by console.
        EXPECT_TRUE(take({"CE", "-un", "CAPX_UI=gtk", "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0"}, &why)) << why;
        ASSERT_NE(getenv("CAPX_UI"), nullptr) << by;
        EXPECT_STREQ(getenv("CAPX_UI"), "console") << by;
        for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
            EXPECT_EQ(getenv(gone), nullptr) << by << " " << gone;
        unsetenv(by);
        unsetenv("CAPX_UI");
    }
    // Root's own session (neither variable set) keeps its display.
    setenv("DISPLAY", ":5", 1);
    std::string why;
    // There is no "-un" to take settings from, and a process that is not a privileged copy drops
    // nothing, so DISPLAY stays as set.
    EXPECT_TRUE(take({"CE"}, &why)) << why;
    EXPECT_STREQ(getenv("DISPLAY"), ":5");
    unsetenv("DISPLAY");
}

TEST(Authorization, ReferencesAreCheckedAndFreedOnce) {
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDestroyRights), errAuthorizationSuccess);
    // ref still holds the old value after the free; using it again, here or for a start below, has
    // to be answered with an error.
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDestroyRights), errAuthorizationInvalidRef);
    char arg[] = "-un";
    char* args[] = {arg, nullptr};
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, args, nullptr), errAuthorizationInvalidRef);
}

// The tool receives the argument vector as it stands and the caller does not wait for it.
TEST(Authorization, StartsTheToolWithTheArgumentVector) {
    if (!capx::security::TestSettingsHonoured())
        GTEST_SKIP() << "CAPX_TEST_ELEVATE is read only by test builds (-DCAPX_TEST_SETTINGS=ON)";
    // mkdtemp writes the final name over the X's, so this has to be an array and not a pointer to
    // a literal.
    char dir[] = "/tmp/capx-auth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string recorder = std::string(dir) + "/recorder";
    const std::string out = std::string(dir) + "/args";
    {
        std::ofstream r(recorder);
        // The script writes to a ".part" file and renames it at the end. The file waited for below
        // thus appears with all its lines, not half written.
        r << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out << ".part\nmv " << out << ".part "
          << out << "\n";
    }
    chmod(recorder.c_str(), 0755);
    setenv("CAPX_TEST_ELEVATE", recorder.c_str(), 1);
    // A shell would split this value at the space and the semicolon and run $(x). It passes as an
    // absolute path and must come back unchanged.
    setenv("CAPX_MACHINE", "/m/a b;$(x)", 1);
    int savedIn = dup(0);
    FILE* null = fopen("/dev/null", "r");
    ASSERT_NE(null, nullptr);
    // With /dev/null as descriptor 0, isatty is false and the plan shares no terminal. The test
    // tool is still chosen, as it comes before the terminal check.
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
    capx::test::WaitUntil([&] { return access(out.c_str(), F_OK) == 0; });
    std::ifstream in(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) got.push_back(line);
    // "$@" leaves out the script's own path, so the lines are the program, its two arguments and
    // then the settings, with CAPX_MACHINE first as on the list.
    ASSERT_GE(got.size(), 4u) << "the recorder did not run";
    EXPECT_EQ(got[0], "/path/with space/CE");
    EXPECT_EQ(got[1], "-un");
    EXPECT_EQ(got[2], "two words");
    EXPECT_EQ(got[3], "CAPX_MACHINE=/m/a b;$(x)");
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(Authorization, SaysWhyWhenNothingCanStart) {
    // Nothing is started for a pipe request or a relative path.
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
    // A marker that is not null, so that the check below can tell that the call itself wrote
    // nullptr. The test does not follow the pointer.
    FILE* pipe = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, nullptr, &pipe), errAuthorizationInternal);
    EXPECT_EQ(pipe, nullptr);
    // A bare name is refused rather than searched for in PATH.
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "true", 0, nullptr, nullptr), errAuthorizationInvalidPointer);
    if (!capx::security::TestSettingsHonoured()) {
        // GTEST_SKIP returns from the test, so the reference is freed before it.
        AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
        GTEST_SKIP() << "CAPX_TEST_ELEVATE is read only by test builds (-DCAPX_TEST_SETTINGS=ON)";
    }
    // PlanElevation does not check that the test tool exists, so a plan is made and the failure
    // comes when the tool is started.
    setenv("CAPX_TEST_ELEVATE", "/nonexistent/recorder", 1);
    int savedIn = dup(0);
    FILE* null = fopen("/dev/null", "r");
    ASSERT_NE(null, nullptr);
    dup2(fileno(null), 0);
    testing::internal::CaptureStderr();
    OSStatus s = AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, nullptr, nullptr);
    // This ends the capture, so it comes before the checks, whose own output must not land in it.
    std::string err = testing::internal::GetCapturedStderr();
    dup2(savedIn, 0);
    close(savedIn);
    fclose(null);
    unsetenv("CAPX_TEST_ELEVATE");
    // The failed start has to reach the caller as a status, and the user as a line on stderr that
    // names the tool.
    EXPECT_EQ(s, errAuthorizationToolExecuteFailure);
    EXPECT_NE(err.find("/nonexistent/recorder"), std::string::npos) << err;
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
}
