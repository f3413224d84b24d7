// SPDX-License-Identifier: GPL-2.0-or-later
// Telling a description from an image by content, and the drive an image becomes: its map's
// entries as partitions (bounded by the head), its name, size and write protection.
#include "machine/ImageMachine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ApmImage.h"

namespace {

using capx::machine::NamesImages;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Null or a value that is no string gives "", so a missing key shows up as a failed comparison,
// not a crash.
std::string Text(CFTypeRef v) {
    char buffer[512] = "";
    if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID())
        CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// The value is borrowed from the dictionary: it must not be released, and it is gone once the
// whole description is.
CFTypeRef Get(CFTypeRef dict, const char* key) {
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), k);
    CFRelease(k);
    return v;
}

// Gives nullptr when the entry has no children or fewer than i + 1. Get does not check its
// dictionary, so test a result that may be null before descending further.
CFTypeRef Child(CFTypeRef entry, CFIndex i) {
    CFTypeRef children = Get(entry, "IORegistryEntryChildren");
    return children != nullptr && CFArrayGetCount(static_cast<CFArrayRef>(children)) > i
               ? CFArrayGetValueAtIndex(static_cast<CFArrayRef>(children), i)
               : nullptr;
}

}  // namespace

TEST(ImageMachine, ADescriptionIsToldFromAnImageByItsContent) {
    capx::test::ScratchDir dir;
    WriteText(dir.File("xml.plist"), "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    // NamesImages has to step over the three bytes of the byte order mark and then the blanks
    // before it sees the '<'.
    WriteText(dir.File("bom.plist"), "\xEF\xBB\xBF \n\t<plist version=\"1.0\"><dict/></plist>");
    // The length is passed because the data holds zero bytes, at which a plain C string would end.
    // Only the first six bytes, "bplist", decide the answer.
    WriteText(dir.File("binary.plist"), std::string("bplist00\xD0\x08\0\0\0\0\0\0\x01\x01", 16));
    WriteText(dir.File("empty"), "");
    ASSERT_TRUE(capx::test::MakeSparseImage(dir.File("disk.img"), 1 << 20));
    ASSERT_TRUE(capx::test::WriteAt(dir.File("disk.img"), 0, capx::test::BuildApmHead({})));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    struct Case {
        // A value as CAPX_MACHINE would hold it. The joined one names no existing file as a whole,
        // and its ':' is what makes it a list of images; gone.plist alone, without one, counts as
        // a description.
        std::string value;
        bool images;
    } cases[] = {
        {dir.File("xml.plist"), false},
        {dir.File("bom.plist"), false},
        {dir.File("binary.plist"), false},
        {dir.File("empty"), false},  // no description, as the description reader says
        {dir.File("gone.plist"), false},
        {dir.File("disk.img"), true},
        {dir.File("fifo"), true},  // told without being opened, so nothing waits
        {dir.path(), true},
        {dir.File("disk.img") + ":" + dir.File("gone.img"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(NamesImages(c.value), c.images) << c.value;
}

// Follows one image through ReadMedium and PartitionsOfMap into the registry tree that
// DescribeImageMachine returns.
TEST(ImageMachine, AnImageIsOneDriveWithItsMapsEntriesAsPartitions) {
    capx::test::ScratchDir dir;
    std::string image = dir.File("Caf\xC3\xA9.img");
    // Sparse, so 300 GiB take little room on disk; the size in bytes, 322122547200, does not fit
    // in 32 bits.
    ASSERT_TRUE(capx::test::MakeSparseImage(image, 300ull << 30));
    capx::test::ApmMap map;
    // Entry 1 claims 200 entries: only the head's 63 blocks are looked at, and entry 4 is no
    // entry, so the partitions end with entry 3.
    capx::test::ApmEntry first = capx::test::MapEntry();
    // The count is cut to 32768 / 512 - 1 = 63, the blocks of the head after block 0.
    first.mapBlkCnt = 200;
    map.entries = {first, {"Apple_HFS", "Macintosh HD", 64, 1000}, {"Apple_Free", "", 1064, 2000}};
    std::vector<uint8_t> head = capx::test::BuildApmHead(map);
    head[5 * 512] = 'P';  // block 5 holds an entry, but after the gap at block 4
    head[5 * 512 + 1] = 'M';
    ASSERT_TRUE(capx::test::WriteAt(image, 0, head));
    // Must follow the write above. Write protection is judged by the permission bits alone, so the
    // result is the same for a user who could write anyway.
    chmod(image.c_str(), 0444);

    // The sysfs root can stay at its default, because it is consulted only for block devices.
    capx::machine::HostSources sources;
    sources.devRoot = dir.File("dev");
    std::vector<std::string> notes;
    std::string error;
    CFDictionaryRef d = capx::machine::DescribeImageMachine({image}, sources, &notes, &error);
    ASSERT_NE(d, nullptr) << error;
    CFTypeRef nub = Child(Get(d, "Registry"), 0);
    CFTypeRef driver = Child(nub, 0);
    // One level lies between the driver and its media, hence the two steps down.
    CFTypeRef media = Child(Child(driver, 0), 0);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(Text(Get(Get(driver, "Device Characteristics"), "Product Name")), "Caf\xC3\xA9.img");
    EXPECT_EQ(Text(Get(Get(nub, "Protocol Characteristics"), "Physical Interconnect Location")), "Disk Image");
    SInt64 size = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(Get(media, "Size")), kCFNumberSInt64Type, &size);
    EXPECT_EQ(size, 300ll << 30);
    // The two CFBoolean values are single shared objects, so comparing pointers is enough.
    EXPECT_EQ(Get(media, "Whole"), kCFBooleanTrue);
    EXPECT_EQ(Get(media, "Writable"), kCFBooleanFalse) << "no write permission bit: write-protected";
    CFTypeRef scheme = Child(media, 0);
    ASSERT_NE(scheme, nullptr);
    CFArrayRef parts = static_cast<CFArrayRef>(Get(scheme, "IORegistryEntryChildren"));
    ASSERT_EQ(CFArrayGetCount(parts), 3);
    // Index 1 is map entry 2: partitions are numbered from 1, and the map's own entry comes first.
    EXPECT_EQ(Text(Get(CFArrayGetValueAtIndex(parts, 1), "BSD Name")), "disk1s2");
    EXPECT_EQ(Text(Get(CFArrayGetValueAtIndex(parts, 1), "Content")), "Apple_HFS");
    // The image is the only device: its partitions have no nodes of their own.
    CFDictionaryRef devices = static_cast<CFDictionaryRef>(Get(d, "Devices"));
    EXPECT_EQ(CFDictionaryGetCount(devices), 1);
    // The path recorded is the one realpath gives, so it equals image as long as the scratch
    // folder's path has no symbolic link in it.
    EXPECT_EQ(Text(Get(Get(devices, "disk1"), "Path")), image);
    CFRelease(d);
}
