// SPDX-License-Identifier: GPL-2.0-or-later
// A console run of the demo machine: every demo drive listed with its interface, size, device
// path and icon; the 120 GB drive refused; the 250 GB drive extended (the program then ends
// with 0) and, run again, reverted; the drives that cannot be extended left as they were.
// parted reads the maps the program leaves behind.
#include <stdint.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

using capx::e2e::Result;

namespace {

// Each test gets a fresh instance and so its own demo folder. Within one test, runs of the program
// share only the files in that folder, so a second Console call sees what the first left on the
// images.
class DemoConsole : public testing::Test {
protected:
    void SetUp() override {
        machine_ = capx::e2e::WriteDemo(dir_.Path("demo"));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty machine path.
        ASSERT_FALSE(machine_.empty()) << "capx-machine demo failed";
    }

    // Starts a new process for each call and feeds it the whole input at once. The locale
    // variables are removed because the tests compare alert texts word for word.
    Result Console(const std::string& input) {
        capx::e2e::Launch l;
        l.input = input;
        l.env = {{"CAPX_MACHINE", machine_}};
        l.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        return capx::e2e::Run(l);
    }

    std::string Image(const char* name) const { return dir_.Path(std::string("demo/") + name); }

    // parted's partition lines of an image, "number:start:end:size:fs:name:flags;" each.
    std::string Partitions(const char* name) const {
        std::string out = capx::e2e::Shell("parted -sm " + capx::e2e::Quote(Image(name)) + " unit s print 2>/dev/null");
        std::string lines;
        // Drops parted's "BYT;" header and the line that describes the disk itself, which starts
        // with the image's path. The rest is joined without separators, as each line ends in ";".
        for (const std::string& line : capx::e2e::LinesStartingWith(out, ""))
            if (!line.empty() && line[0] >= '1' && line[0] <= '9') lines += line;
        return lines;
    }

    std::string Head(const char* name) const {
        std::ifstream in(Image(name), std::ios::binary);
        // 64 blocks of 512 bytes: block 0 and the 63 blocks of the partition map, where entry n
        // sits in block n. Bytes that cannot be read stay zero.
        std::string head(32768, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        return head;
    }

    // The map's numbers are big-endian: bytes 1D 1C 59 70 give 488397168. The cast to uint8_t
    // comes first, since a negative char would be sign-extended and spoil the higher bytes. The
    // caller keeps at + 3 inside b.
    static uint32_t Be32(const std::string& b, size_t at) {
        return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
               uint8_t(b[at + 3]);
    }

    capx::test::TempDir dir_;
    std::string machine_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(DemoConsole, ListsEveryDemoDriveAndRefusesTheSmallOne) {
    Result r = Console("show\nselect 3\nshow\nselect 4\nshow\nselect 5\nshow\nselect 6\nshow\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& out = r.out;
    // One unbroken string checks the order of the items as well as their names.
    EXPECT_TRUE(Contains(out, "item 2: -\nitem 3: Maxtor 6Y250P0\nitem 4: IC35L120AVV207-0\nitem 5: ST3300831A\n"
                              "item 6: WDC WD5000KS-00MNB0\n"))
        << out;
    EXPECT_TRUE(capx::e2e::LinesStartingWith(out, "item 7:").empty()) << "the start-up drive is not the driver's";

    struct Drive {
        const char* interface;
        const char* size;
        const char* path;
        const char* icon;
    } drives[] = {
        {"ATA Bus 2: Dev 0", "232.9 GB", "/dev/rdisk1", "IOStorageFamily.kext/Contents/Resources/Internal.icns"},
        {"FireWire:  GUID = 0030E0F4E0123456", "279.5 GB", "/dev/rdisk3",
         "IOStorageFamily.kext/Contents/Resources/External.icns"},
        {"Serial ATA Channel 1", "465.8 GB", "/dev/rdisk4", "Plexadon.kext/Contents/Resources/NonRAID.icns"},
    };
    for (const Drive& d : drives) {
        // The three texts and both button states must follow one another, so values from different
        // drives cannot satisfy the check together.
        EXPECT_TRUE(Contains(out, std::string("stxt 1: ") + d.interface + "\nstxt 2: " + d.size +
                                      "\nstxt 3: " + d.path + "\npush 1: active\npush 2: active\n"))
            << d.path << "\n"
            << out;
        const std::string icon = d.icon;
        bool iconShown = false;
        // Only the end of the path is compared, leaving the folders before it free. The length
        // test comes first because the unsigned subtraction would wrap on a shorter line.
        for (const std::string& line : capx::e2e::LinesStartingWith(out, "icon 3: "))
            iconShown = iconShown || (line.size() >= icon.size() && line.substr(line.size() - icon.size()) == icon);
        EXPECT_TRUE(iconShown) << d.icon << "\n" << out;
    }
    EXPECT_EQ(capx::e2e::LinesStartingWith(out, "ALERT "),
              std::vector<std::string>{"ALERT Error: Please select a drive greater than 128 Gigabytes in size."});
    EXPECT_FALSE(Contains(out, "/dev/rdisk2")) << "the refused drive is never selected";
}

TEST_F(DemoConsole, ExtendsThe250GBDriveAndRevertsItOnTheNextRun) {
    const std::string before = Partitions("disk1.img");
    // Fatal, because the check after the revert uses this text as its expected prefix.
    ASSERT_EQ(before, "1:1s:63s:63s::Apple:;2:64s:268435263s:268435200s:hfs+:Macintosh HD:;");

    Result r = Console("select 3\nextend\nshow\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT "),
              std::vector<std::string>{
                  "ALERT Note: A new drive volume has been created with the extra capacity of the drive. Please "
                  "restart your Macintosh, run Disk Utility and initialize the new volume."});
    EXPECT_FALSE(Contains(r.out, "popup value")) << "the program ends after the extension";
    // The free entry at 268435264 became a partition of 219961856 blocks up to the drive's end.
    EXPECT_EQ(Partitions("disk1.img"), "1:1s:63s:63s::Apple:;2:64s:268435263s:268435200s:hfs+:Macintosh HD:;"
                                       "3:268435264s:488397119s:219961856s::Apple_HFS_Untitled_2:;");
    std::string head = Head("disk1.img");
    EXPECT_EQ(Be32(head, 4), 488397168u) << "block 0 counts the whole drive";
    // Offsets 8 and 12 of an entry hold its start and block count. The new partition starts at
    // 268435264 and has 219961856 blocks, so the next free block is 488397120.
    EXPECT_EQ(Be32(head, 4 * 512 + 8), 488397120u) << "the 16-block free entry follows the new partition";
    EXPECT_EQ(Be32(head, 4 * 512 + 12), 16u);

    Result again = Console("select 3\nrevert\nshow\n");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(capx::e2e::LinesStartingWith(again.out, "ALERT "),
              std::vector<std::string>{"ALERT Note: The Extended Partition has been reverted. Please click on the "
                                       "Extend Capacity Now Button."});
    EXPECT_TRUE(Contains(again.out, "popup value 3\n")) << "the program goes on with the drive selected";
    // The freed entry keeps its name and status, so parted still lists it; its type is free.
    EXPECT_EQ(Partitions("disk1.img").substr(0, before.size()), before);
    // The string is a copy from before the revert, so the image must be read again.
    head = Head("disk1.img");
    EXPECT_EQ(Be32(head, 512 + 4), 3u) << "three entries again";
    // Eleven bytes take in the terminating zero, so a longer type that merely begins with
    // Apple_Free would not pass.
    EXPECT_EQ(head.substr(3 * 512 + 48, 11), std::string("Apple_Free\0", 11));
    EXPECT_EQ(Be32(head, 3 * 512 + 8), 268435264u);
    // 219961856 blocks of the removed partition plus the 16 of the old free entry. Offset 84, the
    // entry's data count, must agree.
    EXPECT_EQ(Be32(head, 3 * 512 + 12), 219961872u) << "one free entry again, with the 16 blocks behind it";
    EXPECT_EQ(Be32(head, 3 * 512 + 84), 219961872u);
    EXPECT_EQ(head.substr(4 * 512, 512), std::string(512, '\0')) << "the trailing entry's slot is empty";
    EXPECT_EQ(Be32(head, 4), 488397168u) << "block 0 keeps the whole drive's count";
}

TEST_F(DemoConsole, DrivesThatCannotBeExtendedAreLeftAsTheyWere) {
    const std::string fw = Head("disk3.img"), sata = Head("disk4.img");
    // Both drives are tried in one run: the second alert can only appear if the first refusal
    // leaves the program running.
    Result r = Console("select 5\nextend\nselect 6\nextend\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // between the two strings.
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT "),
              (std::vector<std::string>{"ALERT Error: Last Partition is not Free! Sorry, Unable to fix Partition Map "
                                        "on the currently selected drive",
                                        "ALERT Note: This drive has already been updated."}));
    EXPECT_EQ(Head("disk3.img"), fw);
    EXPECT_EQ(Head("disk4.img"), sata);
}
