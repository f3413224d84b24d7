// ./run without a display: it builds what is missing, writes the demo machine on first use
// into the state folder and starts the program on it with the console.
#include <sys/stat.h>

#include <string>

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
    for (const char* item : {"item 3: Maxtor 6Y250P0", "item 4: IC35L120AVV207-0", "item 5: ST3300831A",
                             "item 6: WDC WD5000KS-00MNB0"})
        EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, item).size(), 1u) << item << "\n" << r.out;
    struct stat st;
    EXPECT_EQ(stat((state.Dir() + "/capacity-extender/demo/machine.plist").c_str(), &st), 0)
        << "the demo machine was written on first use";
}
