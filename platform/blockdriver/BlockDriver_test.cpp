// The block-storage driver: "ReplacePartitionMap" writes exactly blocks 0-63 of the drive
// below the entry, and every refusal or failure leaves the drive as it was.
#include "blockdriver/BlockDriver.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/IOKit/IOKitTesting.h"
#include "platform/blockdriver/BlockDriverTesting.h"
#include "tests/support/MachineFixture.h"

using namespace capx::test;

namespace {

const SInt64 kImageBytes = 48 * 1024;  // blocks 0-95

std::vector<UInt8> Pattern(size_t size, int seed) {
    std::vector<UInt8> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<UInt8>((i * 7 + seed) % 251);
    return bytes;
}

std::vector<UInt8> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<UInt8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<UInt8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Entry Driver(const std::string& name, const std::string& cls, const std::string& bsdName) {
    Entry driver(name, cls);
    if (!bsdName.empty()) {
        Entry media(name + " Media", "IOMedia");
        media.Set("BSD Name", Str(bsdName)).Set("Whole", Bool(true));
        driver.Add(media);
    }
    return driver;
}

// A driver whose only medium names its BSD device without saying whether it is a whole disk
// (no "Whole", or one that is not a Boolean).
Entry DriverOfUnknownMedium(const std::string& name, const Value* whole) {
    Entry media(name + " Media", "IOMedia");
    media.Set("BSD Name", Str("disk2"));
    if (whole != nullptr) media.Set("Whole", *whole);
    return Entry(name, "com_VexmorUSA_ATA6BlockStorageDriver").Add(media);
}

class BlockDriver : public testing::Test {
protected:
    void SetUp() override {
        original = Pattern(kImageBytes, 1);
        disk = f.Path("disk2.img");
        WriteFile(disk, original);
        WriteFile(f.Path("disk3.img"), original);
        WriteFile(f.Path("small.img"), Pattern(16 * 1024, 1));
        WriteFile(f.Path("part.img"), original);

        // Below Driver the whole disk comes first, its partition below it (as on a Mac).
        Entry partition("Partition", "IOMedia");
        partition.Set("BSD Name", Str("disk2s1")).Set("Whole", Bool(false));
        Entry media("Media", "IOMedia");
        media.Set("BSD Name", Str("disk2")).Set("Whole", Bool(true));
        media.Add(Entry("Scheme", "IOApplePartitionScheme").Add(partition));
        Entry driver("Driver", "com_VexmorUSA_ATA6BlockStorageDriver");
        driver.Add(Entry("Nub", "IOService")).Add(media);
        // Below PartitionFirst a partition comes first, where the program reads the map from.
        Entry strayPartition("StrayPartition", "IOMedia");
        strayPartition.Set("BSD Name", Str("disk2s1")).Set("Whole", Bool(false));
        Entry wholeAfter("WholeAfter", "IOMedia");
        wholeAfter.Set("BSD Name", Str("disk2")).Set("Whole", Bool(true));
        Entry partitionFirst("PartitionFirst", "com_VexmorUSA_ATA6BlockStorageDriver");
        partitionFirst.Add(Entry("Nub2", "IOService").Add(strayPartition)).Add(wholeAfter);

        const Value kWholeAsText = Str("yes");
        Description d;
        d.classes = {{"MyDriver", "com_VexmorSoftwareCorp_driver_VexmorATA6b"}};
        d.registry = Entry("Root", "IORegistryEntry")
                         .Add(driver)
                         .Add(partitionFirst)
                         .Add(Driver("ATA6", "com_VexmorSoftwareCorp_driver_VexmorATA6", "disk2"))
                         .Add(Driver("ATA6b", "com_VexmorSoftwareCorp_driver_VexmorATA6b", "disk2"))
                         .Add(Driver("ATA6c", "com_VexmorSoftwareCorp_driver_VexmorATA6c", "disk2"))
                         .Add(Driver("Derived", "MyDriver", "disk2"))
                         .Add(Driver("Other", "IOBlockStorageDriver", "disk2"))
                         .Add(Driver("ReadOnly", "com_VexmorUSA_ATA6BlockStorageDriver", "disk3"))
                         .Add(Driver("NoMedia", "com_VexmorUSA_ATA6BlockStorageDriver", ""))
                         .Add(Driver("NoDevice", "com_VexmorUSA_ATA6BlockStorageDriver", "disk4"))
                         .Add(Driver("Missing", "com_VexmorUSA_ATA6BlockStorageDriver", "disk5"))
                         .Add(Driver("Small", "com_VexmorUSA_ATA6BlockStorageDriver", "disk6"))
                         .Add(DriverOfUnknownMedium("NoWhole", nullptr))
                         .Add(DriverOfUnknownMedium("WholeNotBoolean", &kWholeAsText));
        d.devices = {{"disk2", "disk2.img"}, {"disk2s1", "part.img"}, {"disk3", "disk3.img", true},
                     {"disk5", "absent.img"}, {"disk6", "small.img"}};
        f.Load(d);
    }

    void TearDown() override {
        for (auto& [name, h] : entries) IOObjectRelease(h);
    }

    io_registry_entry_t EntryNamed(const std::string& name) {
        if (entries.count(name)) return entries[name];
        io_iterator_t it = IO_OBJECT_NULL;
        IORegistryCreateIterator(kIOMasterPortDefault, kIOServicePlane, kIORegistryIterateRecursively, &it);
        io_registry_entry_t found = IO_OBJECT_NULL;
        while (io_registry_entry_t e = IOIteratorNext(it)) {
            io_name_t n;
            IORegistryEntryGetName(e, n);
            if (found == IO_OBJECT_NULL && name == n)
                found = e;
            else
                IOObjectRelease(e);
        }
        IOObjectRelease(it);
        entries[name] = found;
        return found;
    }

    IOReturn Submit(const std::string& entry, CFTypeRef value) {
        return IORegistryEntrySetCFProperty(EntryNamed(entry), CFSTR("ReplacePartitionMap"), value);
    }

    static CFDataRef Data(const std::vector<UInt8>& bytes) {
        return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    }

    MachineFixture f;
    std::string disk;
    std::vector<UInt8> original;
    std::map<std::string, io_registry_entry_t> entries;
};

}  // namespace

TEST_F(BlockDriver, EveryDriverClassWritesBlocks0To63AndNothingElse) {
    int seed = 10;
    for (const char* entry : {"Driver", "ATA6", "ATA6b", "ATA6c", "Derived"}) {
        SCOPED_TRACE(entry);
        std::vector<UInt8> image = Pattern(capx::blockdriver::kPartitionMapBytes, seed++);
        CFDataRef data = Data(image);
        io_registry_entry_t e = EntryNamed(entry);
        int references = capx::iokit::OutstandingReferences();
        EXPECT_EQ(IORegistryEntrySetCFProperty(e, CFSTR("ReplacePartitionMap"), data), kIOReturnSuccess);
        EXPECT_EQ(capx::iokit::OutstandingReferences(), references);  // the driver's walk releases what it takes
        CFRelease(data);
        std::vector<UInt8> now = ReadFile(disk);
        ASSERT_EQ(now.size(), original.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), now.begin()));
        EXPECT_TRUE(std::equal(original.begin() + image.size(), original.end(), now.begin() + image.size()));
    }
    EXPECT_EQ(ReadFile(f.Path("part.img")), original);  // the partition above the whole disk is not written
}

TEST_F(BlockDriver, RefusalsLeaveTheDriveUnchanged) {
    std::vector<UInt8> good = Pattern(capx::blockdriver::kPartitionMapBytes, 99);
    CFDataRef exact = Data(good);
    CFDataRef shorter = CFDataCreate(nullptr, good.data(), 32767);
    std::vector<UInt8> big = Pattern(32769, 5);
    CFDataRef longer = Data(big);
    CFDataRef empty = CFDataCreate(nullptr, nullptr, 0);
    struct Case {
        const char* entry;
        CFTypeRef value;
        IOReturn expected;
    } cases[] = {
        {"Driver", CFSTR("not data"), kIOReturnBadArgument},
        {"Driver", kCFBooleanTrue, kIOReturnBadArgument},
        {"Driver", nullptr, kIOReturnBadArgument},
        {"Driver", shorter, kIOReturnBadArgument},
        {"Driver", longer, kIOReturnBadArgument},
        {"Driver", empty, kIOReturnBadArgument},
        {"Other", exact, kIOReturnUnsupported},  // not a driver class
        {"Media", exact, kIOReturnUnsupported},
        {"NoMedia", exact, kIOReturnNoDevice},
        {"NoDevice", exact, kIOReturnNoDevice},
        {"Missing", exact, kIOReturnNoDevice},
        {"ReadOnly", exact, kIOReturnNotWritable},
        {"Small", exact, kIOReturnIOError},  // fewer than 64 blocks
        {"NoWhole", exact, kIOReturnNoDevice},  // not known to be a whole disk
        {"WholeNotBoolean", exact, kIOReturnNoDevice},
        {"PartitionFirst", exact, kIOReturnNoDevice},  // the medium read first is a partition
    };
    for (const Case& c : cases) EXPECT_EQ(Submit(c.entry, c.value), c.expected) << c.entry;
    EXPECT_EQ(IORegistryEntrySetCFProperty(EntryNamed("Driver"), CFSTR("Size"), exact), kIOReturnUnsupported);
    EXPECT_EQ(ReadFile(disk), original);
    EXPECT_EQ(ReadFile(f.Path("disk3.img")), original);
    EXPECT_EQ(ReadFile(f.Path("small.img")), Pattern(16 * 1024, 1));
    EXPECT_EQ(ReadFile(f.Path("part.img")), original);
    EXPECT_NE(access(f.Path("absent.img").c_str(), F_OK), 0);  // not created
    for (CFDataRef d : {exact, shorter, longer, empty}) CFRelease(d);
}

namespace {

// I/O calls that fail at one chosen step, counted from the first call of their kind.
int gCalls = 0;
int gFailAt = 0;

ssize_t WriteFailingPartWay(int fd, const void* buffer, size_t count, off_t offset) {
    if (++gCalls == gFailAt) {
        errno = EIO;
        return -1;
    }
    if (gCalls == 1 && count > 4096) count = 4096;  // the first write stops short
    return pwrite(fd, buffer, count, offset);
}

int FlushFailingOnce(int fd) {
    if (++gCalls == gFailAt) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

ssize_t ReadBackDiffering(int fd, void* buffer, size_t count, off_t offset) {
    ssize_t n = pread(fd, buffer, count, offset);
    if (++gCalls == gFailAt && n > 100) static_cast<UInt8*>(buffer)[100] ^= 0xFF;
    return n;
}

}  // namespace

TEST_F(BlockDriver, FailedWriteFlushOrCompareRestoresTheOldBlocks) {
    struct Case {
        const char* what;
        capx::blockdriver::IOFunctions io;
        int failAt;
    } cases[] = {
        {"write fails after 4096 bytes", {nullptr, WriteFailingPartWay, nullptr}, 2},
        {"flush fails", {nullptr, nullptr, FlushFailingOnce}, 1},
        {"read back differs", {ReadBackDiffering, nullptr, nullptr}, 2},
    };
    std::vector<UInt8> image = Pattern(capx::blockdriver::kPartitionMapBytes, 42);
    CFDataRef data = Data(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gCalls = 0;
        gFailAt = c.failAt;
        capx::blockdriver::SetIOFunctions(c.io);
        EXPECT_EQ(Submit("Driver", data), kIOReturnIOError);
        capx::blockdriver::ResetIOFunctions();
        EXPECT_GE(gCalls, c.failAt);  // the failure was reached
        EXPECT_EQ(ReadFile(disk), original);
    }
    // Without failures the same image goes through.
    EXPECT_EQ(Submit("Driver", data), kIOReturnSuccess);
    CFRelease(data);
}
