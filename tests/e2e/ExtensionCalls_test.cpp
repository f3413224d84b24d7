// SPDX-License-Identifier: GPL-2.0-or-later
// What an extension costs in calls beside its durable work: a console `select 3` and `extend`
// on a fresh demo machine, traced by strace, looks for and reads each file it needs once: the
// strings table once for the whole run (not once per text, and no table that is not there), the
// machine description opened once, each icon file's element headers read a window at a time
// (not one read per element), and no time zone, as every time it writes is in UTC. The bundle's files and the description
// are each opened once, asked for their fstat once and read by one read of the size it gave;
// no descriptor is asked for its fstat twice with nothing done on it between; the image
// written is asked once; and zlib is not loaded.
#include <ctype.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

namespace {

struct Call {
    std::string name;  // the system call
    std::string path;  // its first quoted argument, when it has one
    int fd = -1;       // its first argument, when that is a descriptor
    long result = -1;  // what it returned
    std::string line;  // the whole line
};

// The calls of an strace -qq -o file of one process, one line per call.
std::vector<Call> ReadTrace(const std::string& file) {
    std::vector<Call> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        size_t paren = line.find('(');
        size_t eq = line.rfind(" = ");
        if (paren == std::string::npos || eq == std::string::npos) continue;
        Call c;
        c.name = line.substr(0, paren);
        size_t quote = line.find('"', paren);
        if (quote != std::string::npos) {
            size_t end = line.find('"', quote + 1);
            if (end != std::string::npos) c.path = line.substr(quote + 1, end - quote - 1);
        }
        if (isdigit(static_cast<unsigned char>(line[paren + 1]))) c.fd = atoi(line.c_str() + paren + 1);
        c.result = atol(line.c_str() + eq + 3);
        c.line = line;
        calls.push_back(c);
    }
    return calls;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A console `select 3` and `extend` on a fresh demo machine in dir, traced: its calls (empty,
// with *skip, when the machine cannot trace).
struct Traced {
    std::string machine;  // the description's path
    std::vector<Call> calls;
    std::string skip;  // why the run cannot be traced here, when it cannot
};

Traced TraceExtension(capx::test::TempDir& dir) {
    Traced t;
    if (access("/usr/bin/strace", X_OK) != 0) {
        t.skip = "[machine] strace is not installed";
        return t;
    }
    t.machine = capx::e2e::WriteDemo(dir.Path("demo"));
    EXPECT_FALSE(t.machine.empty());
    std::string trace = dir.Path("trace");
    capx::e2e::Launch l;
    l.executable = "/usr/bin/strace";
    l.args = {"-qq", "-o", trace, "-e", "trace=%file,%desc", capx::e2e::ExecutablePath()};
    l.input = "select 3\nextend\n";
    l.env = {{"CAPX_MACHINE", t.machine}, {"XDG_STATE_HOME", dir.Path("state")}, {"HOME", dir.Dir()}};
    // The leak check of a sanitizer build does not run under a tracer; the count does.
    const char* asan = getenv("ASAN_OPTIONS");
    l.env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    l.cwd = "/";
    capx::e2e::Result r = capx::e2e::Run(l);
    t.calls = ReadTrace(trace);
    if (t.calls.empty() && r.err.find("ptrace") != std::string::npos) {
        t.skip = "[machine] strace cannot trace here: " + r.err;
        return t;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    // The extension happened.
    EXPECT_NE(r.out.find("A new drive volume has been created"), std::string::npos) << r.out << r.err;
    return t;
}

bool IsFstat(const Call& c) {
    return c.name == "fstat" || (c.name == "newfstatat" && c.line.find("AT_EMPTY_PATH") != std::string::npos);
}

TEST(ExtensionCalls, EachFileIsLookedForAndReadOnce) {
    capx::test::TempDir dir;
    Traced t = TraceExtension(dir);
    if (!t.skip.empty()) GTEST_SKIP() << t.skip;
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::string& machine = t.machine;
    const std::vector<Call>& calls = t.calls;

    std::map<std::string, int> stringsLookups;  // strings table -> calls naming it
    std::vector<std::string> stringsMisses;     // calls naming a strings table that is not there
    int descriptionOpens = 0, zoneLookups = 0;
    std::map<long, std::string> open;      // descriptor -> the icon file it reads
    std::map<std::string, int> iconReads;  // icon file -> reads of it
    std::map<std::string, int> iconOpens;
    for (const Call& c : calls) {
        if (EndsWith(c.path, "/Localizable.strings")) {
            ++stringsLookups[c.path];
            if (c.result < 0) stringsMisses.push_back(c.line);
        }
        if (c.name == "openat" && c.path == machine) ++descriptionOpens;
        if (c.path.find("localtime") != std::string::npos || c.path.find("zoneinfo") != std::string::npos)
            ++zoneLookups;
        if (c.name == "openat" && EndsWith(c.path, ".icns") && c.result >= 0) {
            ++iconOpens[c.path];
            open[c.result] = c.path;
        } else if (c.name == "close") {
            open.erase(c.fd);
        } else if (c.name == "read" || c.name == "pread64" || c.name == "readv" || c.name == "preadv") {
            auto it = open.find(c.fd);
            if (it != open.end()) ++iconReads[it->second];
        }
    }
    // Every text of the run comes from one look at each strings table it needs: a stat, and an
    // open when it is there.
    ASSERT_FALSE(stringsLookups.empty());
    for (const auto& [path, lookups] : stringsLookups) EXPECT_LE(lookups, 2) << "calls naming " << path;
    // The alerts' explanations are made from the table already: none is looked up again as a
    // key, which would miss in English.lproj and look for a table of another name.
    for (const std::string& line : stringsMisses) ADD_FAILURE() << "a strings table looked for and not there: " << line;
    EXPECT_EQ(descriptionOpens, 1) << "opens of the machine description";
    // The backup's names and record hold times in UTC: no time zone is read for them.
    EXPECT_EQ(zoneLookups, 0) << "calls naming a time zone file";
    ASSERT_FALSE(iconOpens.empty());
    for (const auto& [path, opens] : iconOpens) {
        SCOPED_TRACE(path);
        // An icon's element headers are read at once, not one read per element.
        EXPECT_LE(iconReads[path], 2 * opens) << "reads of it, over " << opens << " opens";
    }
}

// The files an extension reads whole, each in as few calls as it can: one open, one fstat,
// and one read of the size the fstat gave (the description's first bytes are read on their
// own first, to tell it from an image); before the open, only the nib is looked for (as a
// resource of the bundle) and the description (to tell it from images).
TEST(ExtensionCalls, EachFileIsOpenedOnceAndReadInOneCall) {
    capx::test::TempDir dir;
    Traced t = TraceExtension(dir);
    if (!t.skip.empty()) GTEST_SKIP() << t.skip;
    ASSERT_FALSE(testing::Test::HasFailure());
    const struct {
        std::string suffix;
        int looks;  // calls naming it before it is opened
        int reads;  // reads through its descriptor
    } files[] = {
        {"/Contents/Resources/main.nib", 1, 1},
        {"/Contents/Resources/English.lproj/Localizable.strings", 0, 1},
        {"/Contents/Info.plist", 0, 1},
        {t.machine, 1, 2},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.suffix);
        int looks = 0, opens = 0, fstats = 0, reads = 0;
        long fd = -1;
        for (const Call& c : t.calls) {
            if (fd < 0 && EndsWith(c.path, f.suffix)) {
                if (c.name == "openat" && c.result >= 0) {
                    ++opens;
                    fd = c.result;
                } else if (c.name != "access") {  // an ordinary user's copy asks whether it may read it
                    ++looks;
                }
            } else if (fd >= 0 && c.fd == fd) {
                if (c.name == "close") {
                    fd = -2;  // done with it; a later open of it would count again
                } else if (IsFstat(c)) {
                    ++fstats;
                } else if (c.name == "read" || c.name == "pread64") {
                    ++reads;
                }
            } else if (fd == -2 && EndsWith(c.path, f.suffix) && c.name == "openat") {
                ++opens;
            }
        }
        EXPECT_EQ(opens, 1) << "opens";
        EXPECT_EQ(looks, f.looks) << "calls naming it before its open";
        EXPECT_EQ(fstats, 1) << "fstats of its descriptor";
        EXPECT_EQ(reads, f.reads) << "reads of it";
    }

    // No descriptor is asked for its fstat again with nothing else done on it between.
    std::map<long, const Call*> last;  // descriptor -> the last call on it
    long writtenFd = -1;
    int writtenFstats = 0;
    for (const Call& c : t.calls) {
        if (c.name == "openat" && c.result >= 0) {
            last.erase(c.result);
            // The image the extension writes, opened for writing without following a link.
            if (c.line.find("O_RDWR") != std::string::npos && EndsWith(c.path, ".img")) {
                writtenFd = c.result;
                writtenFstats = 0;
            }
            continue;
        }
        if (c.fd < 0) continue;
        if (IsFstat(c)) {
            auto it = last.find(c.fd);
            EXPECT_FALSE(it != last.end() && IsFstat(*it->second)) << "fstat again: " << c.line;
            if (c.fd == writtenFd) ++writtenFstats;
        }
        last[c.fd] = &c;
        if (c.name == "close") {
            last.erase(c.fd);
            if (c.fd == writtenFd) writtenFd = -2;
        }
    }
    EXPECT_EQ(writtenFd, -2) << "the image written was opened and closed";
    EXPECT_EQ(writtenFstats, 1) << "fstats of the image written";

    // zlib is opened only where a block device's kernel configuration is read.
    for (const Call& c : t.calls) EXPECT_EQ(c.path.find("libz.so"), std::string::npos) << c.line;
}

}  // namespace
