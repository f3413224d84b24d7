// SPDX-License-Identifier: GPL-2.0-or-later
// The start-up road as a whole process: the version gate, the resources directory and its
// icon paths, and what ends start-up before any window is shown.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

using capx::e2e::Launch;
using capx::e2e::Result;

namespace {

// A machine without drives, of the given system version.
std::string MachineOfVersion(const capx::test::TempDir& dir, long version) {
    capx::test::Description d;
    d.systemVersion = version;
    std::string path = dir.Path("machine.plist");
    std::ofstream(path) << capx::test::DescriptionXml(d);
    return path;
}

Result RunShow(const std::string& machine, const std::string& executable = "",
               std::vector<std::pair<std::string, std::string>> env = {}) {
    Launch l;
    l.executable = executable;
    l.input = "show\n";
    l.env = env;
    l.env.push_back({"CAPX_MACHINE", machine});
    l.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    return capx::e2e::Run(l);
}

bool ShowsMainWindow(const Result& r) { return r.out.find("popup value 1\n") != std::string::npos; }

}  // namespace

TEST(StartupProcess, SystemsBefore10_2AreRefusedWithOneAlert) {
    struct Case {
        long version;
        bool runs;
    } cases[] = {{0x101F, false}, {0x1000, false}, {0x0922, false}, {0x1020, true}, {0x1028, true}, {0x1039, true}};
    for (const auto& c : cases) {
        capx::test::TempDir dir;
        Result r = RunShow(MachineOfVersion(dir, c.version));
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.version << "\n" << r.out << r.err);
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> alerts = capx::e2e::LinesStartingWith(r.out, "ALERT ");
        if (c.runs) {
            EXPECT_TRUE(ShowsMainWindow(r));
            EXPECT_TRUE(alerts.empty());
        } else {
            EXPECT_FALSE(ShowsMainWindow(r));
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0], "ALERT Error: Capacity Extender needs Mac OS X 10.2 or later.");
        }
    }
}

TEST(StartupProcess, VersionAlertIsLocalized) {
    capx::test::TempDir dir;
    Result r = RunShow(MachineOfVersion(dir, 0x1015), "", {{"LANGUAGE", "de"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT "),
              std::vector<std::string>{"ALERT Fehler: Capacity Extender benötigt Mac OS X 10.2 oder neuer."})
        << r.out << r.err;
}

// A bundle that lacks a resource start-up needs ends with 0 before any window.
TEST(StartupProcess, MissingResourcesEndStartUpBeforeAnyWindow) {
    for (const char* missing : {"AppIcon.icns", "main.nib"}) {
        SCOPED_TRACE(missing);
        capx::test::TempDir dir;
        std::string exe = capx::e2e::CopyBundle(dir.Dir());
        ASSERT_FALSE(exe.empty());
        ASSERT_EQ(unlink(dir.Path(std::string("CapacityExtender.app/Contents/Resources/") + missing).c_str()), 0);
        Result r = RunShow(MachineOfVersion(dir, 0x1028), exe);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "") << "nothing shown";
        // The end is not silent: one line names what was missing.
        EXPECT_EQ(capx::e2e::LinesStartingWith(r.err, "capacity-extender: ").size(), 1u) << r.err;
        EXPECT_NE(r.err.find(std::string(missing) == "main.nib" ? "nib \"main\"" : "AppIcon.icns"), std::string::npos)
            << r.err;
    }
}

// When the drive table's block cannot be had, nothing could list the drives: start-up ends.
TEST(StartupProcess, DriveTableNotAllocatedEndsStartUpBeforeAnyWindow) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "[sanitizer] the allocation is made to fail by a preloaded malloc, which the address sanitizer's own "
           "allocator does not allow";
#else
    capx::test::TempDir dir;
    std::string failing = std::string(getenv("CAPX_BINARY_DIR") ? getenv("CAPX_BINARY_DIR") : "build") +
                          "/libcapx_fail_drive_table.so";
    ASSERT_EQ(access(failing.c_str(), R_OK), 0) << failing;
    Result r = RunShow(MachineOfVersion(dir, 0x1028), "", {{"LD_PRELOAD", failing}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "nothing shown";
    EXPECT_NE(r.err.find("capacity-extender: cannot allocate the drive table"), std::string::npos) << r.err;
#endif
}

// The icons are looked up in the resources directory: the icon path cut at the first
// "AppIcon.icns" in it, even when that text stands in a folder name above the bundle.
TEST(StartupProcess, IconFolderIsCutAtTheFirstAppIconName) {
    capx::test::TempDir dir;
    std::string exe = capx::e2e::CopyBundle(dir.Dir());
    ASSERT_FALSE(exe.empty());
    std::string resources = dir.Path("CapacityExtender.app/Contents/Resources/");
    Result plain = RunShow(MachineOfVersion(dir, 0x1028), exe);
    EXPECT_NE(plain.out.find("icon 2: " + resources + "AppLogo.icns\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("icon 3: " + resources + "unknownDevice.icns\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("icon 4: " + resources + "unknownDevice.icns\n"), std::string::npos) << plain.out;

    std::string odd = dir.Path("old AppIcon.icns copies");
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    std::string oddExe = capx::e2e::CopyBundle(odd);
    ASSERT_FALSE(oddExe.empty());
    // The cut leaves ".../old " as the folder: a logo placed under that name is the one shown.
    std::string cutLogo = dir.Path("old AppLogo.icns");
    capx::e2e::Shell("cp " + capx::e2e::Quote(resources + "AppLogo.icns") + " " + capx::e2e::Quote(cutLogo));
    Result r = RunShow(MachineOfVersion(dir, 0x1028), oddExe);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("icon 2: " + cutLogo + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("icon 3: none\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("icon 4: none\n"), std::string::npos) << r.out;
}

// A resources path that does not fit the 1024-byte path buffer counts as not found.
TEST(StartupProcess, ResourcesPathLongerThanTheBufferEndsStartUp) {
    capx::test::TempDir dir;
    std::string deep = dir.Dir();
    while (deep.size() < 1100) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string exe = capx::e2e::CopyBundle(deep);
    ASSERT_FALSE(exe.empty());
    Result r = RunShow(MachineOfVersion(dir, 0x1028), exe);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}
