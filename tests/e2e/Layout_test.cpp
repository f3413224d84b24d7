// SPDX-License-Identifier: GPL-2.0-or-later
// The console's "map": the selected drive's layout as read from the disk, in disk order, with
// the space after the last entry. partx reads the same images independently; the layout must
// say what it says, before and after an extension and a revert, and nothing is written by
// looking.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

using capx::e2e::Result;

namespace {

Result Console(const std::string& machine, const std::string& input) {
    capx::e2e::Launch l;
    l.input = input;
    l.env = {{"CAPX_MACHINE", machine}};
    l.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    return capx::e2e::Run(l);
}

struct Row {
    unsigned long long entry, start, count;
    std::string type, name;
};

// The map's entries as partx reads them, in disk order; "map" lines made from them, then the
// space beyond the last entry up to sizeBytes.
std::vector<std::string> ExpectedLines(const std::string& image, unsigned long long sizeBytes) {
    std::string out = capx::e2e::Shell("partx -g -r -o NR,START,SECTORS,TYPE,NAME " + capx::e2e::Quote(image));
    std::vector<Row> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Row r;
        if (!(f >> r.entry >> r.start >> r.count >> r.type)) continue;
        std::string raw;
        f >> raw;
        // partx writes blanks and other special bytes of a name as \xNN.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                r.name += static_cast<char>(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                r.name += raw[i];
            }
        }
        rows.push_back(r);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.start < b.start; });
    std::vector<std::string> lines;
    unsigned long long end = 0;
    for (const Row& r : rows) {
        lines.push_back("entry " + std::to_string(r.entry) + ": " + std::to_string(r.start) + " " +
                        std::to_string(r.count) + " " + r.type + " \"" + r.name + "\"");
        end = std::max(end, r.start + r.count);
    }
    if (sizeBytes / 512 > end)
        lines.push_back("beyond: " + std::to_string(end) + " " + std::to_string(sizeBytes / 512 - end));
    return lines;
}

unsigned long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// The "map" answers of a run: each a list of lines, in the order the commands came. Inputs put
// "help" after each "map", so that two answers in a row stay apart.
std::vector<std::vector<std::string>> MapAnswers(const std::string& out) {
    std::vector<std::vector<std::string>> answers;
    bool inAnswer = false;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        bool layoutLine = line.rfind("entry ", 0) == 0 || line.rfind("beyond: ", 0) == 0;
        if (line == "map: none") {
            answers.push_back({line});
            inAnswer = false;
        } else if (layoutLine) {
            if (!inAnswer) answers.emplace_back();
            answers.back().push_back(line);
            inAnswer = true;
        } else {
            inAnswer = false;
        }
    }
    return answers;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

class DemoLayout : public testing::Test {
protected:
    void SetUp() override {
        machine_ = capx::e2e::WriteDemo(dir_.Path("demo"));
        ASSERT_FALSE(machine_.empty()) << "capx-machine demo failed";
    }
    std::string Image(const char* name) const { return dir_.Path(std::string("demo/") + name); }

    capx::test::TempDir dir_;
    std::string machine_;
};

}  // namespace

TEST_F(DemoLayout, EveryDemoDriveShowsItsMapAndTheSpaceBeyond) {
    struct {
        int item;
        const char* image;
    } drives[] = {{3, "disk1.img"}, {5, "disk3.img"}, {6, "disk4.img"}};
    std::string input = "map\nhelp\n";
    for (const auto& d : drives) input += "select " + std::to_string(d.item) + "\nmap\nhelp\n";
    std::vector<uint8_t> before = capx::test::ReadAt(Image("disk1.img"), 0, capx::test::kApmHeadBytes);

    Result r = Console(machine_, input);
    ASSERT_EQ(r.status, 0) << r.err;
    auto answers = MapAnswers(r.out);
    ASSERT_EQ(answers.size(), 4u) << r.out;
    EXPECT_EQ(Joined(answers[0]), "map: none\n") << "nothing selected yet";
    for (size_t i = 0; i < 3; ++i) {
        std::string image = Image(drives[i].image);
        EXPECT_EQ(Joined(answers[i + 1]), Joined(ExpectedLines(image, FileSize(image)))) << drives[i].image;
    }
    // The 250 GB drive's map stops at 128 GB: the rest is beyond it.
    EXPECT_EQ(answers[1].back(), "beyond: 268435455 219961713");
    EXPECT_EQ(capx::test::FirstDifference(before, capx::test::ReadAt(Image("disk1.img"), 0, capx::test::kApmHeadBytes)),
              "")
        << "looking wrote to the drive";
}

TEST_F(DemoLayout, TheLayoutFollowsAnExtensionAndARevert) {
    std::string image = Image("disk1.img");
    Result extended = Console(machine_, "select 3\nextend\n");
    ASSERT_EQ(extended.status, 0) << extended.err;
    std::vector<std::string> afterExtension = ExpectedLines(image, FileSize(image));
    ASSERT_GE(afterExtension.size(), 4u);
    EXPECT_EQ(afterExtension.back(), "beyond: 488397136 32") << "the new partition takes the space beyond the old map";

    Result r = Console(machine_, "select 3\nmap\nhelp\nrevert\nmap\nhelp\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto answers = MapAnswers(r.out);
    ASSERT_EQ(answers.size(), 2u) << r.out;
    EXPECT_EQ(Joined(answers[0]), Joined(afterExtension));
    EXPECT_EQ(Joined(answers[1]), Joined(ExpectedLines(image, FileSize(image)))) << "the layout after the revert";
    EXPECT_NE(Joined(answers[1]), Joined(afterExtension)) << r.out;
}

// Names are Mac Roman on the disk and shown in UTF-8; a control character shows as '?'.
TEST(Layout, AMapOutOfDiskOrderIsShownInDiskOrderAndABlankDriveHasNone) {
    capx::test::TempDir dir;
    const SInt64 size = 200LL * 1000 * 1000 * 1000;
    capx::test::ApmMap map;
    map.blockCount = 0x0FFFFFFF;
    map.entries = {capx::test::MapEntry(),
                   {"Apple_HFS",
                    "Donn\x8E"
                    "es",
                    1000064, 5000},
                   {"Apple_HFS", "First\tOne", 64, 1000000},
                   {"Apple_Free", "", 1005064, 200}};
    std::string shuffled = dir.Path("shuffled.img"), blank = dir.Path("blank.img");
    ASSERT_TRUE(capx::test::CreateSparseImage(shuffled, size));
    ASSERT_TRUE(capx::test::CreateSparseImage(blank, size));
    ASSERT_TRUE(capx::test::WriteAt(shuffled, 0, capx::test::BuildApmHead(map)));

    capx::test::Description d;
    d.registry = capx::test::Entry("Root", "IORegistryEntry")
                     .Add(capx::test::DriveEntry("com_VexmorUSA_ATA6BlockStorageDriver", "disk1", size, "Shuffled"))
                     .Add(capx::test::DriveEntry("com_VexmorUSA_ATA6BlockStorageDriver", "disk2", size, "Blank"));
    d.devices = {{"disk1", shuffled}, {"disk2", blank}};
    std::string machine = dir.Path("machine.plist");
    std::ofstream(machine) << capx::test::DescriptionXml(d);

    Result r = Console(machine, "select 3\nmap\nhelp\nselect 4\nmap\nhelp\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto answers = MapAnswers(r.out);
    ASSERT_EQ(answers.size(), 2u) << r.out;
    EXPECT_EQ(Joined(answers[0]), "entry 1: 1 63 Apple_partition_map \"Apple\"\n"
                                  "entry 3: 64 1000000 Apple_HFS \"First?One\"\n"
                                  "entry 2: 1000064 5000 Apple_HFS \"Donn\xC3\xA9"
                                  "es\"\n"
                                  "entry 4: 1005064 200 Apple_Free \"\"\n"
                                  "beyond: 1005264 " +
                                      std::to_string(size / 512 - 1005264) + "\n");
    EXPECT_EQ(Joined(answers[1]), "map: none\n");
}
