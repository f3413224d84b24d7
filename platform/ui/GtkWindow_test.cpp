// The gtk interface as a whole process: the bundle runs under Xvfb with CAPX_UI=gtk on a small
// machine, and a script (CAPX_GTK_SCRIPT) works its GTK widgets as a user would. The test
// reads what the widgets showed, the alerts, the exit status and the map on the drive image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

namespace {

namespace t = capx::test;

const char* const kDriverClass = "com_VexmorUSA_ATA6BlockStorageDriver";
const SInt64 kBigDrive = 250059350016;    // 488,397,168 blocks
const SInt64 kSmallDrive = 120034123776;  // below the 128 GB limit
const uint32_t kLimit = 0x0FFFFFFF;       // where the big drive's map stops

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

bool OnPath(const std::string& program) {
    std::stringstream path(Env("PATH"));
    std::string dir;
    while (std::getline(path, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

struct Outcome {
    bool ended = false;
    int status = -1;  // the exit status when it ended normally
    std::string output;
};

class GtkWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string bin = Env("CAPX_BINARY_DIR");
        if (bin.empty()) GTEST_SKIP() << "CAPX_BINARY_DIR is not set";
        exe_ = bin + "/CapacityExtender.app/Contents/MacOS/CapacityExtender";
        if (access((bin + "/CapacityExtender.app/Contents/PlugIns/capx-gtk.so").c_str(), F_OK) != 0)
            GTEST_SKIP() << "the gtk module is not built (GTK 3 was not found)";
        if (!OnPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";

        // A 250 GB drive whose map stops at the 128 GB limit with a free entry, and a 120 GB one.
        t::ApmMap map;
        map.blockCount = kLimit;
        t::ApmEntry hfs;
        hfs.type = "Apple_HFS";
        hfs.name = "Macintosh HD";
        hfs.start = 64;
        hfs.blocks = kLimit - 64 - 1024;
        t::ApmEntry free;
        free.type = "Apple_Free";
        free.start = kLimit - 1024;
        free.blocks = 1024;
        map.entries = {t::MapEntry(), hfs, free};
        head_ = t::BuildApmHead(map);
        big_ = dir_.Path("big.img");
        std::string small = dir_.Path("small.img");
        ASSERT_TRUE(t::CreateSparseImage(big_, kBigDrive));
        ASSERT_TRUE(t::CreateSparseImage(small, kSmallDrive));
        ASSERT_TRUE(t::WriteAt(big_, 0, head_));

        t::Description d;
        d.registry = t::Entry("Root", "IORegistryEntry")
                         .Add(t::DriveEntry(kDriverClass, "disk1", kBigDrive, "Big Drive"))
                         .Add(t::DriveEntry(kDriverClass, "disk2", kSmallDrive, "Small Drive"));
        d.devices = {{"disk1", big_}, {"disk2", small}};
        machine_ = dir_.Path("machine.plist");
        std::ofstream(machine_) << t::DescriptionXml(d);
    }

    // Runs the bundle with the script; a run that does not end is stopped and reported.
    Outcome Run(const std::string& script) {
        Outcome out;
        std::string log = dir_.Path("run.log");
        std::string suppressions = Env("CAPX_SOURCE_DIR") + "/platform/ui/gtk-lsan.supp";
        pid_t pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || fd < 0) _exit(126);
            dup2(in, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("CAPX_UI", "gtk", 1);
            setenv("CAPX_MACHINE", machine_.c_str(), 1);
            setenv("CAPX_GTK_SCRIPT", script.c_str(), 1);
            // GTK and GLib keep caches to the end of the process; the sanitizer build is told so.
            setenv("LSAN_OPTIONS", ("suppressions=" + suppressions + ":print_suppressions=0").c_str(), 1);
            setpgid(0, 0);
            execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", exe_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0) return out;
        int status = 0;
        // A guard against a run that hangs, not a measure of speed.
        for (int waited = 0; waited < 1200; ++waited) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                out.ended = true;
                break;
            }
            usleep(100000);
        }
        if (!out.ended) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (WIFEXITED(status)) {
            out.status = WEXITSTATUS(status);
        }
        std::ifstream f(log);
        std::stringstream all;
        all << f.rdbuf();
        out.output = all.str();
        return out;
    }

    t::TempDir dir_;
    std::string exe_, machine_, big_;
    std::vector<uint8_t> head_;
};

// The lines in this order, each after the one before it.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << output;
        at = found + line.size();
    }
}

size_t Count(const std::string& output, const std::string& what) {
    size_t n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1)) ++n;
    return n;
}

TEST_F(GtkWindowTest, ExtendsTheChosenDriveThroughTheWindows) {
    Outcome run = Run(
        "show; click 1; select 4; dismiss; show; select 3; show; menu abou; show; close about; show; "
        "shot " + dir_.Path("main.png") + "; click 1; dismiss");
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, "using the console"), 0u) << run.output;
    ExpectInOrder(run.output, {
        // The windows as the nib lays them out, the menu bar, the drives in the popup.
        "GTK window MainWindow \"Capacity Extender\" shown",
        "GTK menu \"Capacity Extender\": \"About Capacity Extender\" - \"Quit Capacity Extender\"",
        "GTK MainWindow icon 2 64x64 at 20,20",
        "GTK MainWindow popb 1 active 1 at 104,40",
        "GTK MainWindow popb 1 item 1 \"Select a drive\" icon none",
        "GTK MainWindow popb 1 item 2 -",
        "GTK MainWindow popb 1 item 3 \"Big Drive\" icon none",
        "GTK MainWindow popb 1 item 4 \"Small Drive\" icon none",
        "GTK MainWindow icon 3 48x48 at 20,110",
        "GTK MainWindow push 1 \"Extend Capacity Now\" insensitive at 374,250",
        "GTK window AboutWindow \"About Capacity Extender\" hidden",
        // The click on the inactive button did nothing; the small drive is refused.
        "ALERT Error: Please select a drive greater than 128 Gigabytes in size.",
        "GTK MainWindow popb 1 active 1 at 104,40",
        "GTK MainWindow push 1 \"Extend Capacity Now\" insensitive at 374,250",
        // The big drive is selected and described.
        "GTK MainWindow popb 1 active 3 at 104,40",
        "GTK MainWindow stxt 2 \"232.9 GB\" at 104,128",
        "GTK MainWindow stxt 3 \"/dev/rdisk1\" at 104,152",
        "GTK MainWindow push 2 \"Revert Extension\" sensitive at 214,250",
        "GTK MainWindow push 1 \"Extend Capacity Now\" sensitive at 374,250",
        // The about command shows the about window; its close box hides it.
        "GTK window AboutWindow \"About Capacity Extender\" shown",
        "GTK AboutWindow icon 1 64x64 at 138,20",
        "GTK window AboutWindow \"About Capacity Extender\" hidden",
        "GTK shot ",
        "ALERT Note: A new drive volume has been created with the extra capacity of the drive. Please restart "
        "your Macintosh, run Disk Utility and initialize the new volume.",
    });
    EXPECT_EQ(Count(run.output, "ALERT "), 2u) << run.output;
    // The process ended when the note was dismissed, before the script did.
    EXPECT_EQ(Count(run.output, "GTK script done"), 0u) << run.output;
    std::vector<uint8_t> after = t::ReadAt(big_, 0, t::kApmHeadBytes);
    ASSERT_EQ(after.size(), t::kApmHeadBytes);
    EXPECT_EQ(t::EntryText(after, 3, t::kApmParType), "Apple_HFS");
    EXPECT_EQ(t::EntryField(after, 3, t::kApmPyPartStart), kLimit - 1024);
}

// The bar under the drive's texts shows the selected drive's map as the widget draws it: every
// entry in disk order, then the space beyond the map, side by side across the whole bar, the
// larger ones never narrower than the smaller, the small ones still visible.
TEST_F(GtkWindowTest, TheLayoutBarShowsTheSelectedDrivesMap) {
    Outcome run = Run("show; select 3; show");
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(Count(run.output, "GTK MainWindow play 1 0 segments"), 1u) << "empty before a drive is chosen\n"
                                                                          << run.output;
    struct Seg {
        unsigned long long entry, start, count;
        std::string name;
        int x, width;
    };
    std::vector<Seg> segs;
    std::regex line("GTK MainWindow play 1 segment (\\d+) (\\d+) (\\d+) \"([^\"]*)\" x (\\d+) width (\\d+)");
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), line), end; it != end; ++it)
        segs.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]), (*it)[4],
                        std::stoi((*it)[5]), std::stoi((*it)[6])});
    ASSERT_EQ(segs.size(), 4u) << run.output;
    const unsigned long long expected[4][3] = {
        {1, 1, 63}, {2, 64, kLimit - 64 - 1024}, {3, kLimit - 1024, 1024}, {0, kLimit, kBigDrive / 512 - kLimit}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segs[i].entry, expected[i][0]) << i;
        EXPECT_EQ(segs[i].start, expected[i][1]) << i;
        EXPECT_EQ(segs[i].count, expected[i][2]) << i;
        EXPECT_GE(segs[i].width, 8) << "segment " << i << " is too narrow to see";
        if (i > 0) {
            EXPECT_EQ(segs[i].x, segs[i - 1].x + segs[i - 1].width) << i;
        }
        for (size_t j = 0; j < i; ++j) {
            if (segs[j].count > segs[i].count) {
                EXPECT_GE(segs[j].width, segs[i].width) << j << " vs " << i;
            }
        }
    }
    EXPECT_EQ(segs[0].x, 0);
    EXPECT_EQ(segs[1].name, "Macintosh HD");
    EXPECT_EQ(segs[3].name, "not in the map");
    EXPECT_EQ(segs[3].x + segs[3].width, 416) << "the bar spans its frame";
}

// Each way out ends the event loop at once; nothing is written.
struct WayOut {
    const char* name;
    const char* script;
};

class GtkWayOutTest : public GtkWindowTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(GtkWayOutTest, EndsTheProgramAndLeavesTheDrive) {
    Outcome run = Run(std::string("select 3; ") + GetParam().script);
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, "ALERT "), 0u) << run.output;
    EXPECT_EQ(Count(run.output, "GTK script done"), 0u) << run.output;
    EXPECT_EQ(Count(run.output, "GTK no "), 0u) << run.output;
    EXPECT_EQ(t::FirstDifference(head_, t::ReadAt(big_, 0, t::kApmHeadBytes)), "");
}

INSTANTIATE_TEST_SUITE_P(Gtk, GtkWayOutTest,
                         ::testing::Values(WayOut{"QuitMenuItem", "menu quit"}, WayOut{"MainCloseBox", "close"},
                                           WayOut{"AboutThenQuit", "menu abou; close about; menu quit"}),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
