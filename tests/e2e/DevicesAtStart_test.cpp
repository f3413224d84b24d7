// SPDX-License-Identifier: GPL-2.0-or-later
// What a machine's Devices cost at start: a console `show` on machines of 10 and of 1000
// Devices entries (one drive of the driver's class among them, every entry on the same image
// through a folder link) makes the same number of path look-ups (readlink, stat, access and
// their kin, counted by strace), as root and as an ordinary user who can open the image: a
// device is resolved and checked when a drive is opened, not per entry as the machine loads.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

namespace {

const char kTraced[] = "trace=readlink,readlinkat,stat,lstat,newfstatat,statx,access,faccessat,faccessat2";

// A description of one drive of the driver's class (disk1) and `entries` Devices entries,
// every one of them link/drive.img.
std::string Description(int entries) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Registry</key><dict>"
           "<key>IORegistryEntryName</key><string>Root</string><key>IOObjectClass</key><string>IORegistryEntry</string>"
           "<key>IORegistryEntryChildren</key><array><dict>"
           "<key>IORegistryEntryName</key><string>com_VexmorUSA_ATA6BlockStorageDriver</string>"
           "<key>IOObjectClass</key><string>com_VexmorUSA_ATA6BlockStorageDriver</string>"
           "<key>Device Characteristics</key><dict><key>Product Name</key><string>Counted Drive</string></dict>"
           "<key>IORegistryEntryChildren</key><array><dict><key>IORegistryEntryName</key><string>Media</string>"
           "<key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>disk1</string>"
           "<key>Size</key><integer>1048576</integer><key>Whole</key><true/></dict></array></dict></array></dict>"
           "<key>Devices</key><dict>\n";
    for (int i = 1; i <= entries; ++i) out << "<key>disk" << i << "</key><string>link/drive.img</string>\n";
    out << "</dict></dict></plist>\n";
    return out.str();
}

struct Counted {
    int status = -1;
    int lookups = -1;  // lines of the trace
    std::string out, err;
};

// A console `show` of executable under strace on a machine of `entries` Devices entries in dir.
Counted CountLookups(const std::string& executable, const std::string& dir, int entries, bool asUser, uid_t uid,
                     gid_t gid) {
    std::string machine = dir + "/machine-" + std::to_string(entries) + ".plist";
    std::ofstream(machine) << Description(entries);
    std::string trace = dir + "/traces/" + std::to_string(entries) + (asUser ? "-user" : "-root");
    capx::e2e::Launch l;
    l.executable = "/usr/bin/strace";
    l.args = {"-f", "-qq", "-o", trace, "-e", kTraced, executable};
    l.input = "show\n";
    l.env = {{"CAPX_MACHINE", machine}, {"XDG_STATE_HOME", dir + "/state"}, {"HOME", dir}};
    // The leak check of a sanitizer build does not run under a tracer; the count does.
    const char* asan = getenv("ASAN_OPTIONS");
    l.env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    l.asUser = asUser;
    l.uid = uid;
    l.gid = gid;
    l.cwd = "/";
    capx::e2e::Result r = capx::e2e::Run(l);
    Counted c;
    c.status = r.status;
    c.out = r.out;
    c.err = r.err;
    std::ifstream in(trace);
    if (!in) return c;
    c.lookups = 0;
    for (std::string line; std::getline(in, line);) ++c.lookups;
    return c;
}

TEST(DevicesAtStart, PathLookUpsDoNotGrowWithDevicesEntries) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "[machine] strace is not installed";
    struct passwd* nobody = getpwnam("nobody");
    capx::test::TempDir dir;
    // The image and its folder link, open to an ordinary user (whose own image it is).
    ASSERT_EQ(chmod(dir.Dir().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.Path("images").c_str(), 0755), 0);
    ASSERT_TRUE(capx::test::CreateSparseImage(dir.Path("images/drive.img"), 1048576));
    ASSERT_EQ(symlink("images", dir.Path("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.Path("traces").c_str(), 0755), 0);
    // A copy of the bundle in the test's own folder, which the ordinary user can reach whatever
    // the modes of the checkout's folders.
    std::string executable = capx::e2e::CopyBundle(dir.Dir());
    ASSERT_FALSE(executable.empty());

    struct Case {
        const char* who;
        bool asUser;
    };
    for (const Case& c : {Case{"root", false}, Case{"an ordinary user", true}}) {
        SCOPED_TRACE(c.who);
        if (c.asUser) {
            if (nobody == nullptr) GTEST_SKIP() << "[machine] no user nobody";
            for (const char* name : {"images/drive.img", "traces"})
                ASSERT_EQ(chown(dir.Path(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        uid_t uid = c.asUser ? nobody->pw_uid : 0;
        gid_t gid = c.asUser ? nobody->pw_gid : 0;
        Counted few = CountLookups(executable, dir.Dir(), 10, c.asUser, uid, gid);
        if (few.lookups < 0 && few.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "[machine] strace cannot trace here: " << few.err;
        Counted many = CountLookups(executable, dir.Dir(), 1000, c.asUser, uid, gid);
        ASSERT_EQ(few.status, 0) << few.err;
        ASSERT_EQ(many.status, 0) << many.err;
        // Both ran on the machine and showed its drive.
        EXPECT_NE(few.out.find("Counted Drive"), std::string::npos) << few.out << few.err;
        EXPECT_EQ(few.out, many.out);
        ASSERT_GT(few.lookups, 0);
        // A few more at most (not one or more per entry: 990 more entries).
        EXPECT_LE(many.lookups, few.lookups + 5) << "10 entries: " << few.lookups << ", 1000: " << many.lookups;
    }
}

}  // namespace
