// SPDX-License-Identifier: GPL-2.0-or-later
// ./run without a display: it builds what is missing, writes the demo machine on first use
// into the state folder and starts the program on it with the console.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

TEST(RunCommand, ShowsTheDemoDrivesOnTheConsole) {
    capx::test::TempDir state;
    capx::e2e::Launch l;
    l.executable = capx::e2e::SourceDir() + "/run";
    l.cwd = capx::e2e::SourceDir();
    l.input = "show\n";
    l.env = {{"XDG_STATE_HOME", state.Dir()}, {"CAPX_UI", "console"}};
    l.unset = {"CAPX_MACHINE", "DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    capx::e2e::Result r = capx::e2e::Run(l);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* item :
         {"item 3: Maxtor 6Y250P0", "item 4: IC35L120AVV207-0", "item 5: ST3300831A", "item 6: WDC WD5000KS-00MNB0"})
        EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, item).size(), 1u) << item << "\n" << r.out;
    struct stat st;
    EXPECT_EQ(stat((state.Dir() + "/capacity-extender/demo/machine.plist").c_str(), &st), 0)
        << "the demo machine was written on first use";
}

// ./run builds the application alone, never the tests or the test settings, and shows the build
// on standard error; the program then refuses an option it does not know (one line, status 2)
// and its --help names ./run as it was started.
TEST(RunCommand, BuildsTheApplicationAloneAndPassesItsArgumentsOn) {
    capx::test::TempDir state;
    std::string run = capx::e2e::SourceDir() + "/run";
    auto Start = [&](std::vector<std::string> args) {
        capx::e2e::Launch l;
        l.executable = run;
        l.args = std::move(args);
        l.cwd = capx::e2e::SourceDir();
        l.env = {{"XDG_STATE_HOME", state.Dir()}, {"CAPX_UI", "console"}};
        l.unset = {"CAPX_MACHINE", "DISPLAY", "WAYLAND_DISPLAY"};
        return capx::e2e::Run(l);
    };
    capx::e2e::Result r = Start({"--bogus"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // With the build up to date (the first start made it) the refusal is all there is on standard
    // error; before it, a build's progress (ninja's numbered steps) may come first.
    std::string refusal = "capacity-extender: the option --bogus is not known (" + run + " --help lists what is)\n";
    ASSERT_GE(r.err.size(), refusal.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - refusal.size()), refusal) << r.err;
    if (r.err.size() > refusal.size()) {
        EXPECT_EQ(r.err.rfind("[", 0), 0u) << "no build progress:\n" << r.err;
    }
    struct stat st;
    EXPECT_NE(stat((state.Dir() + "/capacity-extender").c_str(), &st), 0) << "the program started";

    r = Start({"--bogus"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, refusal) << "a second start builds nothing and says so in no line of its own";

    r = Start({"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Usage: " + run + " [--help | --version]");

    std::string build = capx::e2e::SourceDir() + "/build";
    std::string cache = capx::e2e::Shell("grep -E '^CAPX_(TESTS|TEST_SETTINGS):BOOL=' " +
                                         capx::e2e::Quote(build + "/CMakeCache.txt") + " | sort");
    EXPECT_EQ(cache, "CAPX_TESTS:BOOL=OFF\nCAPX_TEST_SETTINGS:BOOL=OFF\n");
    int status = 0;
    std::string tests = capx::e2e::Shell("ninja -C " + capx::e2e::Quote(build) + " -t targets all | grep -c '_test:'",
                                         &status);
    EXPECT_EQ(tests, "0\n") << "build/ has test targets";
}
