// SPDX-License-Identifier: GPL-2.0-or-later
// How often a console run opens the icon files (counted by strace): on a machine of twelve
// drives whose media share two drive icons, a `show`, a drive chosen and a second `show`
// open each .icns file once, however many drives and registrations name it; and neither a
// look-up of an icon file nor a call that clears memory (madvise) is made per drive.
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

namespace {

const int kDrives = 12;

// `drives` drives of the driver's class, every one on the same image, the odd ones with the
// internal drive icon of systemRoot and the even ones with the external one.
std::string Description(const std::string& image, const std::string& systemRoot, int drives) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Registry</key><dict>"
           "<key>IORegistryEntryName</key><string>Root</string><key>IOObjectClass</key><string>IORegistryEntry</string>"
           "<key>IORegistryEntryChildren</key><array>\n";
    for (int d = 1; d <= drives; ++d)
        out << "<dict><key>IORegistryEntryName</key><string>com_VexmorUSA_ATA6BlockStorageDriver</string>"
               "<key>IOObjectClass</key><string>com_VexmorUSA_ATA6BlockStorageDriver</string>"
               "<key>Device Characteristics</key><dict><key>Product Name</key><string>Icon Drive "
            << d
            << "</string></dict><key>IORegistryEntryChildren</key><array><dict>"
               "<key>IORegistryEntryName</key><string>Media</string><key>IOObjectClass</key><string>IOMedia</string>"
               "<key>BSD Name</key><string>disk"
            << d
            << "</string><key>IOMediaIcon</key><dict><key>CFBundleIdentifier</key>"
               "<string>com.apple.iokit.IOStorageFamily</string><key>IOBundleResourceFile</key><string>"
            << (d % 2 != 0 ? "Internal.icns" : "External.icns")
            << "</string></dict><key>Size</key><integer>274877906944</integer><key>Whole</key><true/></dict></array>"
               "</dict>\n";
    out << "</array></dict><key>Devices</key><dict>\n";
    for (int d = 1; d <= drives; ++d) out << "<key>disk" << d << "</key><string>" << image << "</string>\n";
    out << "</dict><key>SystemRoot</key><string>" << systemRoot << "</string></dict></plist>\n";
    return out.str();
}

TEST(IconFiles, AConsoleRunOpensEachIconFileOnceAndMakesNoCallsPerDrive) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "[machine] strace is not installed";
    capx::test::TempDir dir;
    // The demo machine's system folder holds the drive icons.
    int status = -1;
    capx::e2e::Shell(capx::e2e::Quote(capx::e2e::CapxMachinePath()) + " demo " + capx::e2e::Quote(dir.Path("demo")) +
                         " >/dev/null",
                     &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(capx::test::CreateSparseImage(dir.Path("drive.img"), 274877906944LL));

    // The calls of a run on a machine of `drives` drives: opens and look-ups per icon file, by
    // name, and the calls that clear memory.
    struct Calls {
        std::map<std::string, int> opened, lookedUp;
        int madvise = 0;
    };
    auto run = [&](int drives, Calls* calls) {
        std::string name = std::to_string(drives);
        std::string machine = dir.Path("machine-" + name + ".plist");
        std::ofstream(machine) << Description(dir.Path("drive.img"), dir.Path("demo/SystemRoot"), drives);
        std::string trace = dir.Path("trace-" + name);
        capx::e2e::Launch l;
        l.executable = "/usr/bin/strace";
        l.args = {"-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2,stat,lstat,newfstatat,statx,madvise",
                  capx::e2e::ExecutablePath()};
        l.input = "show\nselect 3\nshow\n";
        l.env = {{"CAPX_MACHINE", machine}, {"XDG_STATE_HOME", dir.Path("state")}, {"HOME", dir.Dir()}};
        // The leak check of a sanitizer build does not run under a tracer; the count does.
        const char* asan = getenv("ASAN_OPTIONS");
        l.env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
        capx::e2e::Result r = capx::e2e::Run(l);
        std::ifstream in(trace);
        if (!in && r.err.find("ptrace") != std::string::npos) return r;
        EXPECT_EQ(r.status, 0) << r.err;
        // The run showed every drive, and the chosen one's icon.
        EXPECT_NE(r.out.find("Icon Drive " + name + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("/Internal.icns\n"), std::string::npos) << r.out;
        for (std::string line; std::getline(in, line);) {
            if (line.find(" madvise(") != std::string::npos) calls->madvise++;
            size_t end = line.find(".icns\"");
            if (end == std::string::npos) continue;
            size_t start = line.rfind('/', end);
            std::string file = line.substr(start + 1, end + 5 - start - 1);
            (line.find(" open") != std::string::npos ? calls->opened : calls->lookedUp)[file]++;
        }
        return r;
    };
    Calls two, many;
    capx::e2e::Result r = run(2, &two);
    if (r.err.find("ptrace") != std::string::npos && two.opened.empty())
        GTEST_SKIP() << "[machine] strace cannot trace here: " << r.err;
    run(kDrives, &many);

    std::map<std::string, int> want = {{"AppIcon.icns", 1},  {"AppLogo.icns", 1},  {"unknownDevice.icns", 1},
                                       {"Internal.icns", 1}, {"External.icns", 1}};
    EXPECT_EQ(many.opened, want);
    // Looked up as often with 12 drives as with 2: the popup's items look each file up once
    // (selection and the start-up registrations look again, as many times either way).
    EXPECT_EQ(many.lookedUp, two.lookedUp);
    EXPECT_EQ(many.madvise, two.madvise) << "memory cleared per drive";
}

}  // namespace
