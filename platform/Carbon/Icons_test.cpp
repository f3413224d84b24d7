// SPDX-License-Identifier: GPL-2.0-or-later
// Icon Services: registrations from .icns files and their removal, files that are not icon
// families, the generic system icons, and icon families turned into suites.
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace hl = capx::headless;

namespace {

class IconsTest : public ::testing::Test {
protected:
    void SetUp() override {
        hl::Reset();
        char pattern[] = "/tmp/capx-icons-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        first = dir + "/first.icns";
        second = dir + "/second.icns";
        ASSERT_TRUE(hl::WriteIconFile(first));
        ASSERT_TRUE(hl::WriteIconFile(second));
    }
    void TearDown() override {
        for (const char* name : {"first.icns", "second.icns", "text.icns", "empty.icns", "short.icns", "bare.icns",
                                 "overrun.icns", "stray.icns", "fifo.icns"})
            unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    FSRef Ref(const std::string& path) {
        FSRef ref;
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
        return ref;
    }
    void WriteBytes(const std::string& name, const std::string& bytes) {
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    std::string dir, first, second;
};

TEST_F(IconsTest, RegisterFindReplaceAndUnregister) {
    FSRef ref = Ref(first);
    IconRef icon = 0;
    ASSERT_EQ(RegisterIconRefFromFSRef('Qvlt', 'icn3', &ref, &icon), noErr);
    ASSERT_NE(icon, 0u);
    EXPECT_EQ(hl::IconFile(icon), first);
    IconRef found = 0;
    ASSERT_EQ(GetIconRef(kOnSystemDisk, 'Qvlt', 'icn3', &found), noErr);
    EXPECT_EQ(found, icon);

    // The same pair registered again names the new file.
    FSRef other = Ref(second);
    IconRef replaced = 0;
    ASSERT_EQ(RegisterIconRefFromFSRef('Qvlt', 'icn3', &other, &replaced), noErr);
    EXPECT_EQ(hl::IconFile(hl::RegisteredIcon('Qvlt', 'icn3')), second);

    EXPECT_EQ(UnregisterIconRef('Qvlt', 'icn3'), noErr);
    EXPECT_EQ(hl::RegisteredIcon('Qvlt', 'icn3'), 0u);
    EXPECT_EQ(GetIconRef(kOnSystemDisk, 'Qvlt', 'icn3', &found), noSuchIconErr);
    EXPECT_EQ(found, 0u);
    // A pair never registered, or already removed, answers an error that callers may ignore.
    EXPECT_EQ(UnregisterIconRef('Qvlt', 'icn3'), noSuchIconErr);
    EXPECT_EQ(UnregisterIconRef('Qvlt', 'icn1'), noSuchIconErr);
    // References already handed out still name their file.
    EXPECT_EQ(hl::IconFile(icon), first);
}

TEST_F(IconsTest, FilesThatAreNotIconFamiliesAreRefused) {
    WriteBytes("text.icns", "just some text, not an icon\n");
    WriteBytes("empty.icns", "");
    WriteBytes("short.icns", std::string("icns\x00\x00\x01\x00", 8));  // claims 256 bytes, has 8
    WriteBytes("bare.icns", std::string("icns\x00\x00\x00\x08", 8));   // a family without icons
    // One element that claims more than the family holds; one that leaves bytes unaccounted.
    WriteBytes("overrun.icns",
               std::string("icns\x00\x00\x00\x18is32\x00\x00\x00\x20\x01\x02\x03\x04\x05\x06\x07\x08", 24));
    WriteBytes("stray.icns", std::string("icns\x00\x00\x00\x14is32\x00\x00\x00\x08\x01\x02\x03\x04", 20));
    // A FIFO planted as an icon file is refused at once rather than waited on.
    ASSERT_EQ(mkfifo((dir + "/fifo.icns").c_str(), 0600), 0);
    for (const char* name :
         {"text.icns", "empty.icns", "short.icns", "bare.icns", "overrun.icns", "stray.icns", "fifo.icns"}) {
        FSRef ref = Ref(dir + "/" + name);
        IconRef icon = 77;
        EXPECT_EQ(RegisterIconRefFromFSRef('Qvlt', 'icn1', &ref, &icon), noSuchIconErr) << name;
        EXPECT_EQ(icon, 0u);
        IconFamilyHandle family = 77;
        EXPECT_EQ(ReadIconFromFSRef(&ref, &family), noSuchIconErr) << name;
        EXPECT_EQ(family, 0u);
    }
    EXPECT_EQ(hl::RegisteredIcon('Qvlt', 'icn1'), 0u);
    // A directory is not an icon family either.
    FSRef folder = Ref(dir);
    IconRef icon = 0;
    EXPECT_EQ(RegisterIconRefFromFSRef('Qvlt', 'icn1', &folder, &icon), noSuchIconErr);
}

TEST_F(IconsTest, GenericSystemIcons) {
    IconRef disk = 0;
    ASSERT_EQ(GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericHardDiskIcon, &disk), noErr);
    EXPECT_NE(disk, 0u);
    EXPECT_EQ(hl::IconFile(disk), "");
    IconRef again = 0;
    ASSERT_EQ(GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericHardDiskIcon, &again), noErr);
    EXPECT_EQ(again, disk);
    EXPECT_EQ(ReleaseIconRef(again), noErr);
    EXPECT_EQ(ReleaseIconRef(disk), noErr);
    EXPECT_EQ(ReleaseIconRef(disk), invalidIconRefErr);  // released more often than had
    IconRef none = 5;
    EXPECT_EQ(GetIconRef(kOnSystemDisk, kSystemIconsCreator, 'zzzz', &none), noSuchIconErr);
    EXPECT_EQ(GetIconRef(kOnSystemDisk, 'Qvlt', kGenericHardDiskIcon, &none), noSuchIconErr);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(ReleaseIconRef(0x12345678), invalidIconRefErr);
}

TEST_F(IconsTest, FamilyToSuiteKeepsTheFile) {
    FSRef ref = Ref(first);
    IconFamilyHandle family = 0;
    ASSERT_EQ(ReadIconFromFSRef(&ref, &family), noErr);
    EXPECT_EQ(hl::IconFile(family), first);
    IconSuiteRef suite = 0;
    ASSERT_EQ(IconFamilyToIconSuite(family, kSelectorAllAvailableData, &suite), noErr);
    EXPECT_EQ(hl::IconFile(suite), first);
    EXPECT_EQ(IconFamilyToIconSuite(0, kSelectorAllAvailableData, &suite), paramErr);
    EXPECT_EQ(suite, 0u);
}

}  // namespace
