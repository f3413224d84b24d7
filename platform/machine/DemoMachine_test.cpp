// SPDX-License-Identifier: GPL-2.0-or-later
// The demo machine: its description loads, and parted, blkid and libicns read its disks,
// volumes and icons as the drives it stands for.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
extern "C" {
#include <icns.h>
}

#include "machine/Machine.h"
#include "tests/support/MachineFixture.h"

namespace machine = capx::machine;

namespace {

// Only what the command prints to its output pipe comes back: the exit status is dropped, and
// error text is included only when the command itself redirects it. A pipe that cannot be opened
// gives an empty string, which then fails the caller's comparison.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

// All or nothing: a missing file or one that ends before offset + n gives an empty vector, so
// callers assert on emptiness before they index into the result.
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> b(n);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(in.gcount()) != n) b.clear();
    return b;
}

// The caller must make sure that at + 3 lies inside b. Each byte is widened before its shift,
// since a byte of 0x80 or more shifted by 24 would not fit in a signed int.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// The last map entry of an image: (start, count, type).
struct LastEntry {
    uint32_t sbBlkCount, start, count;
    std::string type;
};
// The entries follow block 0, one per 512-byte block, and each carries the number of entries at
// its byte 4. With a count of 3 read from block 1, the last entry therefore starts at byte 1536.
// The type is read up to its first NUL.
LastEntry Last(const std::string& image) {
    std::vector<uint8_t> map = ReadBytes(image, 0, 32768);
    uint32_t n = Be32(map, 512 + 4);
    const size_t at = n * 512;
    return {Be32(map, 4), Be32(map, at + 8), Be32(map, at + 12),
            std::string(reinterpret_cast<const char*>(&map[at + 48]))};
}

class DemoMachine : public testing::Test {
protected:
    // Each test gets its own fixture object, so the machine is written anew for it. A fatal
    // failure here keeps the test body from running on a half-written machine.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(machine::WriteDemoMachine(dir_.Dir(), &error)) << error;
    }
    std::string Path(const std::string& name) const { return dir_.Path(name); }
    capx::test::TempDir dir_;
};

}  // namespace

TEST_F(DemoMachine, DescriptionLoadsWithEveryDriveAndVolume) {
    machine::Machine m;
    std::string error;
    ASSERT_TRUE(machine::Load(Path("machine.plist"), &m, &error)) << error;
    EXPECT_EQ(m.systemVersion, 0x1028);
    for (const char* bsd : {"disk0", "disk1", "disk2", "disk3", "disk4", "disk1s2", "disk2s2", "disk3s2", "disk4s2"}) {
        ASSERT_EQ(m.devices.count(bsd), 1u) << bsd;
        struct stat st;
        // Load has already made relative device paths absolute against the description's folder,
        // so this does not depend on the current folder of the test run.
        EXPECT_EQ(stat(m.devices.at(bsd).path.c_str(), &st), 0) << bsd;
    }
    ASSERT_EQ(m.volumes.size(), 5u);
    for (const auto& v : m.volumes) {
        // This holds for the wrapped volume on disk2s2 too: the description gives the signature of
        // the embedded volume, while the outer block on the disk carries 0x4244.
        EXPECT_EQ(v.sigWord, 0x482B) << v.name;
        EXPECT_EQ(m.devices.count(v.device), 1u) << v.name;
        EXPECT_LE(v.freeBytes, v.totalBytes) << v.name;
    }
    EXPECT_EQ(m.systemRoot, Path("SystemRoot"));
}

// parted lists the partitions (it leaves free entries out) and sees HFS Plus in them.
TEST_F(DemoMachine, PartedReadsEveryMap) {
    struct Case {
        const char* image;
        const char* lines;
    } cases[] = {
        {"disk1.img", "1:1s:63s:63s::Apple:;2:64s:268435263s:268435200s:hfs+:Macintosh HD:;"},
        {"disk2.img", "1:1s:63s:63s::Apple:;2:64s:241254703s:241254640s:hfs+:Archive:;"},
        {"disk3.img", "1:1s:63s:63s::Apple:;2:64s:586072367s:586072304s:hfs+:FireWire Backup:;"},
        {"disk4.img", "1:1s:63s:63s::Apple:;2:64s:268435486s:268435423s:hfs+:Media:;"
                      "3:268435487s:976773150s:708337664s::Apple_HFS_Untitled_2:;"},
    };
    for (const auto& c : cases) {
        // Machine-readable output without prompts, in sectors: number, start, end, size, file
        // system, name, flags. The end is inclusive, so 64 + 268435200 - 1 gives 268435263.
        std::string out = RunCommand("parted -sm '" + Path(c.image) + "' unit s print 2>&1");
        std::string lines;
        size_t pos = 0;
        // Each round takes the text after a newline, so the first line of the output is never
        // looked at. Only lines that start with a partition number are kept, which drops the line
        // about the disk itself and the empty rest after the final newline.
        while ((pos = out.find('\n', pos)) != std::string::npos) {
            size_t next = out.find('\n', pos + 1);
            std::string line = out.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
            if (!line.empty() && line[0] >= '1' && line[0] <= '9') lines += line;
            // Steps past the newline just found; without it the search would find the same one
            // forever.
            pos += 1;
        }
        EXPECT_EQ(lines, c.lines) << c.image << "\n" << out;
    }
}

// The drive the utility exists for, the one it refuses to extend and the one it extended.
TEST_F(DemoMachine, MapsEndAsTheirDrivesNeed) {
    LastEntry d1 = Last(Path("disk1.img"));
    EXPECT_EQ(d1.sbBlkCount, 0x0FFFFFFFu) << "the map stops at the 128 GB limit";
    EXPECT_EQ(d1.type, "Apple_Free");
    // The count covers blocks 0 to 0x0FFFFFFE, so an entry that reaches the end has start + count
    // equal to it, not one less.
    EXPECT_EQ(d1.start + d1.count, d1.sbBlkCount) << "the free entry reaches the end the map knows";

    EXPECT_EQ(Last(Path("disk3.img")).type, "Apple_HFS");

    LastEntry d4 = Last(Path("disk4.img"));
    const uint32_t T = 976773168;
    EXPECT_EQ(d4.type, "Apple_Free");
    EXPECT_EQ(d4.count, 16u);
    // With 16 free blocks the entry starts at 976773151, right after partition 3 ends at 976773150
    // in the parted test. It covers up to 976773166, leaving block 976773167 outside.
    EXPECT_EQ(d4.start + d4.count + 1, T) << "an extension leaves the last block in no entry";
}

TEST_F(DemoMachine, VolumesCarryTheirHeaders) {
    for (const char* slice : {"disk1s2.img", "disk2s2.img", "disk3s2.img", "disk4s2.img"}) {
        // The -p option probes the file directly instead of answering from blkid's cache. The
        // wrapper on disk2s2 must also be reported by its embedded volume's type.
        EXPECT_EQ(RunCommand("blkid -p -o value -s TYPE '" + Path(slice) + "'"), "hfsplus\n") << slice;
    }
    std::vector<uint8_t> journaled = ReadBytes(Path("disk1s2.img"), 1024, 512);
    ASSERT_FALSE(journaled.empty());
    EXPECT_EQ(Be16(journaled, 0), 0x482B);
    EXPECT_NE(Be32(journaled, 4) & 0x2000, 0u) << "journaled";
    std::vector<uint8_t> plain = ReadBytes(Path("disk3s2.img"), 1024, 512);
    EXPECT_EQ(Be32(plain, 4) & 0x2000, 0u);

    // The wrapper's master directory block points at the embedded volume's header.
    std::vector<uint8_t> mdb = ReadBytes(Path("disk2s2.img"), 1024, 162);
    ASSERT_FALSE(mdb.empty());
    EXPECT_EQ(Be16(mdb, 0), 0x4244);
    EXPECT_EQ(Be16(mdb, 124), 0x482B);
    // Counted in 512-byte sectors: the first allocation block's sector plus the embedded volume's
    // start block times the sectors per block. For example, 16 + 3 * (4096 >> 9) is 40; the header
    // lies 1024 bytes further, at sector 42.
    uint64_t start = Be16(mdb, 28) + uint64_t(Be16(mdb, 126)) * (Be32(mdb, 20) >> 9);
    std::vector<uint8_t> embedded = ReadBytes(Path("disk2s2.img"), (start + 2) * 512, 512);
    ASSERT_FALSE(embedded.empty());
    EXPECT_EQ(Be16(embedded, 0), 0x482B);
    // The drive image holds the same headers where its map puts the volume.
    EXPECT_EQ(ReadBytes(Path("disk2.img"), 64 * 512 + 1024, 162), mdb);
}

TEST_F(DemoMachine, DriveIconsAreIconFamilies) {
    for (const char* icon :
         {"IOStorageFamily.kext/Contents/Resources/Internal.icns",
          "IOStorageFamily.kext/Contents/Resources/External.icns", "Plexadon.kext/Contents/Resources/NonRAID.icns"}) {
        std::string path = Path("SystemRoot/System/Library/Extensions/") + icon;
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << path;
        icns_family_t* family = nullptr;
        ASSERT_EQ(icns_import_family_data(static_cast<icns_size_t>(bytes.size()),
                                          reinterpret_cast<icns_byte_t*>(bytes.data()), &family),
                  ICNS_STATUS_OK)
            << path;
        for (icns_type_t type : {ICNS_16x16_32BIT_DATA, ICNS_32x32_32BIT_DATA, ICNS_128X128_32BIT_DATA}) {
            icns_image_t image = {};
            EXPECT_EQ(icns_get_image32_with_mask_from_family(family, type, &image), ICNS_STATUS_OK) << path;
            EXPECT_GT(image.imageWidth, 0u);
            // Releases the pixel data the image points to, not the struct, which lives on the
            // stack.
            icns_free_image(&image);
        }
        free(family);
    }
}

TEST(DemoMachineFirstUse, WrittenWhenNoMachineIsNamed) {
    capx::test::MachineFixture f;
    const char* oldState = getenv("XDG_STATE_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string saved = oldState != nullptr ? oldState : "";
    setenv("XDG_STATE_HOME", f.Dir().c_str(), 1);
    unsetenv("CAPX_MACHINE");
    // The environment has to be set before this, so that the machine is looked up again under the
    // new state folder.
    machine::Reload();
    EXPECT_EQ(machine::Current().file, f.Dir() + "/capacity-extender/demo/machine.plist");
    EXPECT_NE(machine::FindDevice("disk1"), nullptr);
    if (oldState != nullptr)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

TEST(DemoMachineErrors, UnwritableFolderIsNamed) {
    std::string error;
    EXPECT_FALSE(machine::WriteDemoMachine("/nonexistent/folder", &error));
    // Looks only for the folder within the message, so the rest of the wording can change freely.
    EXPECT_NE(error.find("/nonexistent/folder"), std::string::npos) << error;
}
