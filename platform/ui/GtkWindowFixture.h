// SPDX-License-Identifier: GPL-2.0-or-later
// The fixture of the window tests: a display of the test's own (GtkTestDisplay.h), a small
// machine (a 250 GB drive whose map stops at the 128 GB limit with a free entry, and a 120 GB
// one) and the bundle run on it with a script of user actions (CAPX_GTK_SCRIPT, gtkScript.cpp).
#ifndef CAPX_UI_GTKWINDOWFIXTURE_H
#define CAPX_UI_GTKWINDOWFIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/GtkTestDisplay.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

namespace capx::gtktest {

namespace t = capx::test;

inline const char* const kDriverClass = "com_VexmorUSA_ATA6BlockStorageDriver";
inline const SInt64 kBigDrive = 250059350016;    // 488,397,168 blocks
inline const SInt64 kSmallDrive = 120034123776;  // below the 128 GB limit
inline const uint32_t kLimit = 0x0FFFFFFF;       // where the big drive's map stops

struct Outcome {
    bool ended = false;
    int status = -1;  // the exit status when it ended normally
    std::string output;
};

// Waits for a run to end (a guard against a run that hangs, not a measure of speed); one that
// does not end is stopped and reported.
inline void Finish(pid_t pid, Outcome* out) {
    int status = 0;
    out->ended = capx::gtktest::WaitFor(pid, 120000, &status);
    if (!out->ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        out->status = WEXITSTATUS(status);
    }
}

class GtkWindowTest : public ::testing::Test {
protected:
    // The display the test runs on; a test of both kinds says which.
    virtual capx::gtktest::Kind DisplayKind() const { return capx::gtktest::Kind::kX11; }

    void SetUp() override {
        std::string bin = Env("CAPX_BINARY_DIR");
        if (bin.empty()) GTEST_SKIP() << "CAPX_BINARY_DIR is not set";
#ifndef CAPX_TEST_SETTINGS
        GTEST_SKIP() << "built without CAPX_TEST_SETTINGS, so the window reads no CAPX_GTK_SCRIPT";
#endif
        exe_ = bin + "/CapacityExtender.app/Contents/MacOS/CapacityExtender";
        if (access((bin + "/CapacityExtender.app/Contents/PlugIns/capx-gtk.so").c_str(), F_OK) != 0)
            GTEST_SKIP() << "the gtk module is not built (GTK 3 was not found)";
        ASSERT_TRUE(server_.Start(DisplayKind(), dir_.Dir())) << server_.Why();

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

    // Runs the bundle with the script and these further settings; a run that does not end
    // is stopped and reported.
    // Starts the bundle with the script and these further settings, its output going to out.
    pid_t Start(const std::string& script, const std::vector<std::pair<std::string, std::string>>& env, int out) {
        std::string suppressions = Env("CAPX_SOURCE_DIR") + "/platform/ui/gtk-lsan.supp";
        pid_t pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            if (in < 0 || out < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            for (const char* v :
                 {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"})
                unsetenv(v);
            for (const auto& [name, value] : server_.ClientEnv()) setenv(name.c_str(), value.c_str(), 1);
            for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "GDK_DPI_SCALE", "GDK_SCALE"})
                unsetenv(v);
            setenv("CAPX_UI", "gtk", 1);
            setenv("CAPX_MACHINE", machine_.c_str(), 1);
            setenv("CAPX_GTK_SCRIPT", script.c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            // GTK and GLib keep caches to the end of the process; the sanitizer build is told so.
            setenv("LSAN_OPTIONS", ("suppressions=" + suppressions + ":print_suppressions=0").c_str(), 1);
            setpgid(0, 0);
            execl(exe_.c_str(), exe_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // Runs the bundle with the script and these further settings to its end.
    Outcome Run(const std::string& script, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        Outcome out;
        std::string log = dir_.Path("run.log");
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_t pid = Start(script, env, fd);
        if (fd >= 0) close(fd);
        if (pid < 0) return out;
        Finish(pid, &out);
        std::ifstream f(log);
        std::stringstream all;
        all << f.rdbuf();
        out.output = all.str();
        return out;
    }

    t::TempDir dir_;
    capx::gtktest::DisplayServer server_;  // after dir_: it stops before its folder goes
    std::string exe_, machine_, big_;
    std::vector<uint8_t> head_;
};

// The lines in this order, each after the one before it.
inline void ExpectInOrder(const std::string& output, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << output;
        at = found + line.size();
    }
}

inline size_t Count(const std::string& output, const std::string& what) {
    size_t n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1)) ++n;
    return n;
}

}  // namespace capx::gtktest

#endif
