// SPDX-License-Identifier: GPL-2.0-or-later
// The gtk interface's icons as a whole process: the bundle runs on an Xvfb display on the demo
// machine, shows its main window and the About window, and the test counts the .icns elements
// it decoded (the test setting CAPX_TEST_TRACE receives one line per decode): each element of a
// file at most once, the one nearest above each size shown, and never the JPEG 2000 element
// while the file has others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/MachineFixture.h"

namespace {

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream all;
    all << f.rdbuf();
    return all.str();
}

// An Xvfb server of this test's own; it says its display number when it is ready.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char c;
        pollfd p = {fds[0], POLLIN, 0};
        // A guard against a server that never answers, not a measure of speed.
        while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number_ += c;
        close(fds[0]);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string Name() const { return number_.empty() ? "" : ":" + number_; }

private:
    pid_t pid_ = -1;
    std::string number_;
};

bool OnPath(const std::string& program) {
    std::stringstream path(Env("PATH"));
    std::string dir;
    while (std::getline(path, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace

TEST(GtkIcons, EachWindowImageDecodedOnceFromTheNearestElement) {
    std::string bin = Env("CAPX_BINARY_DIR");
    if (bin.empty()) GTEST_SKIP() << "CAPX_BINARY_DIR is not set";
#ifndef CAPX_TEST_SETTINGS
    GTEST_SKIP() << "built without CAPX_TEST_SETTINGS, so the window reads no CAPX_GTK_SCRIPT";
#endif
    std::string exe = bin + "/CapacityExtender.app/Contents/MacOS/CapacityExtender";
    if (access((bin + "/CapacityExtender.app/Contents/PlugIns/capx-gtk.so").c_str(), F_OK) != 0)
        GTEST_SKIP() << "the gtk module is not built (GTK 3 was not found)";
    if (!OnPath("Xvfb")) GTEST_SKIP() << "[machine] Xvfb is not installed";
    Xvfb display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";

    capx::test::TempDir dir;
    std::string demo = dir.Path("demo");
    ASSERT_EQ(system(("'" + bin + "/capx-machine' demo '" + demo + "' >/dev/null").c_str()), 0);
    std::string trace = dir.Path("trace"), log = dir.Path("run.log");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("DISPLAY", display.Name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "GDK_DPI_SCALE", "GDK_SCALE"}) unsetenv(v);
        setenv("CAPX_UI", "gtk", 1);
        setenv("CAPX_MACHINE", (demo + "/machine.plist").c_str(), 1);
        setenv("XDG_STATE_HOME", dir.Path("state").c_str(), 1);
        setenv("CAPX_TEST_TRACE", trace.c_str(), 1);
        // The main window, the About window over it, the main window again with a drive chosen.
        setenv("CAPX_GTK_SCRIPT", "layout; menu abou; layout; close about; select 3; show; menu quit", 1);
        setenv("LSAN_OPTIONS",
               ("suppressions=" + Env("CAPX_SOURCE_DIR") + "/platform/ui/gtk-lsan.supp:print_suppressions=0").c_str(),
               1);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (fd >= 0) {
        pollfd p = {fd, POLLIN, 0};
        ended = poll(&p, 1, 120000) > 0;  // a guard against a run that hangs
        close(fd);
    }
    if (!ended) kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string output = ReadAll(log);
    ASSERT_TRUE(ended) << output;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    ASSERT_NE(output.find("GTK layout AboutWindow"), std::string::npos) << output;

    // Every decode of the run, per file.
    std::map<std::string, std::multiset<std::string>> decoded;
    std::stringstream lines(ReadAll(trace));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("icns decode ", 0) != 0) continue;
        std::stringstream words(line.substr(12));
        std::string file, element;
        words >> file >> element;
        std::string rest;
        std::getline(words, rest);
        decoded[file].insert(element + rest);
    }
    // The window icons (16 to 128 pixels) from the four classic elements, the 64-pixel logos
    // of both windows from the 128-pixel element, the drive image at 48 and 32 pixels, each
    // drive's 16-pixel popup icon and the chosen drive's image at 48 pixels (from 128, its
    // file has no 48-pixel element); no element twice, and the 256-pixel JPEG 2000 elements
    // never.
    std::map<std::string, std::multiset<std::string>> want = {
        {"AppIcon.icns", {"is32 16", "il32 32", "ih32 48", "it32 128"}},
        {"AppLogo.icns", {"it32 128"}},
        {"unknownDevice.icns", {"ih32 48", "il32 32"}},
        {"Internal.icns", {"is32 16", "it32 128"}},
        {"External.icns", {"is32 16"}},
        {"NonRAID.icns", {"is32 16"}},
    };
    EXPECT_EQ(decoded, want) << ReadAll(trace);

    // The window's icon list: one image per size up to 128 pixels.
    EXPECT_NE(output.find("GTK layout MainWindow "), std::string::npos) << output;
    EXPECT_NE(output.find(" icons 6 "), std::string::npos) << output;
}
