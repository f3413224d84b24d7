// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-program runs on small binary property lists that once took gigabytes to read: one data
// object referred to from thousands of places, as a backup record (capx-machine backups and
// restore) and in the machine description. The object is made once and shared, so each is read
// within an address space of 768 MB (in the sanitizer build, whose shadow memory needs more,
// without the limit) and judged for what it holds.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

using capx::e2e::Result;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::string BigEndian(UInt64 v, int width) {
    std::string s;
    for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    return s;
}

// A binary property list: an array of `refs` references to one data object of `bytes` bytes.
std::string SharedData(UInt32 refs, UInt32 bytes) {
    std::string out = "bplist00";
    std::string array = "\xAF\x12" + BigEndian(refs, 4) + std::string(refs, '\x01');
    std::string data = "\x4F\x12" + BigEndian(bytes, 4) + std::string(bytes, '\xA5');
    UInt64 dataAt = 8 + array.size();
    out += array + data;
    UInt64 table = out.size();
    out += BigEndian(8, 4) + BigEndian(dataAt, 4);
    out += std::string(6, '\0') + "\x04\x01" + BigEndian(2, 8) + BigEndian(0, 8) + BigEndian(table, 8);
    return out;
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class PropertyListBombs : public testing::Test {
protected:
    void SetUp() override {
        state_ = dir_.Path("state");
        folder_ = state_ + "/capacity-extender/backups";
        capx::e2e::Shell("mkdir -p " + capx::e2e::Quote(folder_));
    }

    // The program, or capx-machine, within an address space of 768 MB, given INPUT.
    Result Bounded(const std::string& executable, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, const std::string& input = "") {
        capx::e2e::Launch l;
        l.input = input;
#if defined(__SANITIZE_ADDRESS__)
        l.executable = executable;
        l.args = args;
#else
        l.executable = "/bin/sh";
        l.args = {"-c", "ulimit -v 786432 && exec \"$0\" \"$@\"", executable};
        l.args.insert(l.args.end(), args.begin(), args.end());
#endif
        l.env = env;
        l.env.push_back({"XDG_STATE_HOME", state_});
        l.unset = {"PKEXEC_UID", "SUDO_UID", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        return capx::e2e::Run(l);
    }

    capx::test::TempDir dir_;
    std::string state_, folder_;
};

}  // namespace

// A backup record of 64 KB whose one data object of 32,000 bytes is referred to 32,000 times
// (once 2 GB and 14 s to read): read, it is an array and no record, so the backup is listed
// without a record, and restore refuses it with one line.
TEST_F(PropertyListBombs, ABackupRecordThatSharesOneObjectIsNoRecord) {
    const std::string bomb = SharedData(32000, 32000);
    ASSERT_LE(bomb.size(), 65536u);
    Write(folder_ + "/bomb.plist", bomb);
    Write(folder_ + "/bomb.apm", std::string(32768, '\0'));

    Result r = Bounded(capx::e2e::CapxMachinePath(), {"backups"}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, folder_ + "/bomb.apm  (no readable record beside it)")) << r.out;

    r = Bounded(capx::e2e::CapxMachinePath(), {"restore", folder_ + "/bomb.apm", dir_.Path("none.img")}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "bomb.plist is not a backup record")) << r.err;
}

// The demo machine's description as a binary list of 200 KB, its registry's root given one
// more property: 65,000 references to one data object of 65,000 bytes (4 GB, once copied out
// where it is referred to, which was refused): read, and the machine's drives are listed.
TEST_F(PropertyListBombs, ADescriptionThatSharesOneObjectIsReadInBoundedMemory) {
    const std::string demo = capx::e2e::WriteDemo(dir_.Path("demo"));
    ASSERT_FALSE(demo.empty());
    const std::string description = dir_.Path("demo/bomb.plist");
    int status = -1;
    std::string out = capx::e2e::Shell("python3 -c 'import plistlib, sys\n"
                                       "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
                                       "d[\"Registry\"][\"Blob\"] = [bytes([0xA5]) * 65000] * 65000\n"
                                       "open(sys.argv[2], \"wb\").write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))' " +
                                           capx::e2e::Quote(demo) + " " + capx::e2e::Quote(description) + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(description, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    ASSERT_EQ(head, "bplist00");

    Result r = Bounded(capx::e2e::ExecutablePath(), {}, {{"CAPX_MACHINE", description}, {"CAPX_UI", "console"}},
                       "show\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(Contains(r.out, "item 3: Maxtor 6Y250P0")) << r.out;
    EXPECT_TRUE(Contains(r.out, "item 6: WDC WD5000KS-00MNB0")) << r.out;
}
