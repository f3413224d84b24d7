// SPDX-License-Identifier: GPL-2.0-or-later
// What an extension costs in calls beside its durable work: a console `select 3` and `extend`
// on a fresh demo machine, traced by strace, looks for and reads each file it needs once: the
// strings table once for the whole run (not once per text), the machine description opened
// once, each icon file's element headers read a window at a time (not one read per element),
// and no time zone, as every time it writes is in UTC.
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
        calls.push_back(c);
    }
    return calls;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(ExtensionCalls, EachFileIsLookedForAndReadOnce) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "[machine] strace is not installed";
    capx::test::TempDir dir;
    std::string machine = capx::e2e::WriteDemo(dir.Path("demo"));
    ASSERT_FALSE(machine.empty());
    std::string trace = dir.Path("trace");
    capx::e2e::Launch l;
    l.executable = "/usr/bin/strace";
    l.args = {"-qq", "-o", trace, "-e", "trace=%file,%desc", capx::e2e::ExecutablePath()};
    l.input = "select 3\nextend\n";
    l.env = {{"CAPX_MACHINE", machine}, {"XDG_STATE_HOME", dir.Path("state")}, {"HOME", dir.Dir()}};
    // The leak check of a sanitizer build does not run under a tracer; the count does.
    const char* asan = getenv("ASAN_OPTIONS");
    l.env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    l.cwd = "/";
    capx::e2e::Result r = capx::e2e::Run(l);
    std::vector<Call> calls = ReadTrace(trace);
    if (calls.empty() && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "[machine] strace cannot trace here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // The extension happened.
    ASSERT_NE(r.out.find("A new drive volume has been created"), std::string::npos) << r.out << r.err;

    std::map<std::string, int> stringsLookups;  // strings table -> calls naming it
    int descriptionOpens = 0, zoneLookups = 0;
    std::map<long, std::string> open;      // descriptor -> the icon file it reads
    std::map<std::string, int> iconReads;  // icon file -> reads of it
    std::map<std::string, int> iconOpens;
    for (const Call& c : calls) {
        if (EndsWith(c.path, "/Localizable.strings")) ++stringsLookups[c.path];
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

}  // namespace
