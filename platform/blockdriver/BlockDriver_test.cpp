// SPDX-License-Identifier: GPL-2.0-or-later
// The block-storage driver: "ReplacePartitionMap" writes exactly blocks 0-63 of the drive
// below the entry, and every refusal or failure leaves the drive as it was.
#include "blockdriver/BlockDriver.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <map>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/IOKit/IOKitTesting.h"
#include "platform/blockdriver/Backups.h"
#include "platform/blockdriver/BlockDriverTesting.h"
#include "platform/blockdriver/Restore.h"
#include "platform/blockdriver/Sha256.h"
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

std::vector<UInt8> Head(const std::string& path) {
    std::vector<UInt8> bytes = ReadFile(path);
    bytes.resize(std::min<size_t>(bytes.size(), capx::blockdriver::kPartitionMapBytes));
    return bytes;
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
        untouched = Pattern(kImageBytes, 1);
        disk = f.Path("disk2.img");
        WriteFile(disk, untouched);
        WriteFile(f.Path("disk3.img"), untouched);
        WriteFile(f.Path("small.img"), Pattern(16 * 1024, 1));
        WriteFile(f.Path("part.img"), untouched);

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
        d.devices = {{"disk2", "disk2.img"},
                     {"disk2s1", "part.img"},
                     {"disk3", "disk3.img", true},
                     {"disk5", "absent.img"},
                     {"disk6", "small.img"}};
        f.Load(d);
        const char* state = getenv("XDG_STATE_HOME");
        hadState = state != nullptr;
        if (hadState) oldState = state;
        setenv("XDG_STATE_HOME", f.Path("state").c_str(), 1);
    }

    void TearDown() override {
        for (auto& [name, h] : entries) IOObjectRelease(h);
        for (int fd : selected) close(fd);
        if (hadState)
            setenv("XDG_STATE_HOME", oldState.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }

    // What the system does from its selection to its click: opens the raw node read-only and
    // reads blocks 0-63 through it. The descriptor stays open, as the system's does.
    void Select(const std::string& bsdName) {
        int fd = open(("/dev/r" + bsdName).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << bsdName << ": " << strerror(errno);
        std::vector<UInt8> map(capx::blockdriver::kPartitionMapBytes);
        (void)pread(fd, map.data(), map.size(), 0);
        selected.push_back(fd);
    }

    std::string BackupsFolder() const { return f.Path("state/capacity-extender/backups"); }

    std::vector<std::string> Backups() const {
        std::vector<capx::blockdriver::ListedBackup> listed;
        std::string why;
        capx::blockdriver::ListBackups(BackupsFolder(), &listed, &why);
        std::vector<std::string> paths;
        for (const auto& b : listed) paths.push_back(b.path);
        return paths;
    }

    // The driver's "PartitionMapBackup" on entry, or "" when it says nothing.
    std::string BackupProperty(const std::string& entry) {
        CFTypeRef v = IORegistryEntryCreateCFProperty(EntryNamed(entry), CFSTR("PartitionMapBackup"), nullptr, 0);
        if (v == nullptr) return "";
        char text[1024] = {};
        if (CFGetTypeID(v) == CFStringGetTypeID())
            CFStringGetCString(static_cast<CFStringRef>(v), text, sizeof text, kCFStringEncodingUTF8);
        CFRelease(v);
        return text;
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
    std::vector<UInt8> untouched;
    std::map<std::string, io_registry_entry_t> entries;
    std::vector<int> selected;
    bool hadState = false;
    std::string oldState;
};

}  // namespace

TEST_F(BlockDriver, EveryDriverClassWritesBlocks0To63AndNothingElse) {
    int seed = 10;
    for (const char* entry : {"Driver", "ATA6", "ATA6b", "ATA6c", "Derived"}) {
        SCOPED_TRACE(entry);
        std::vector<UInt8> image = Pattern(capx::blockdriver::kPartitionMapBytes, seed++);
        CFDataRef data = Data(image);
        io_registry_entry_t e = EntryNamed(entry);
        Select("disk2");
        int references = capx::iokit::OutstandingReferences();
        EXPECT_EQ(IORegistryEntrySetCFProperty(e, CFSTR("ReplacePartitionMap"), data), kIOReturnSuccess);
        EXPECT_EQ(capx::iokit::OutstandingReferences(), references);  // the driver's walk releases what it takes
        CFRelease(data);
        std::vector<UInt8> now = ReadFile(disk);
        ASSERT_EQ(now.size(), untouched.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), now.begin()));
        EXPECT_TRUE(std::equal(untouched.begin() + image.size(), untouched.end(), now.begin() + image.size()));
    }
    EXPECT_EQ(ReadFile(f.Path("part.img")), untouched);  // the partition above the whole disk is not written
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
        {"Small", exact, kIOReturnIOError},     // fewer than 64 blocks
        {"NoWhole", exact, kIOReturnNoDevice},  // not known to be a whole disk
        {"WholeNotBoolean", exact, kIOReturnNoDevice},
        {"PartitionFirst", exact, kIOReturnNoDevice},  // the medium read first is a partition
    };
    Select("disk2");
    Select("disk3");
    Select("disk6");
    for (const Case& c : cases) EXPECT_EQ(Submit(c.entry, c.value), c.expected) << c.entry;
    EXPECT_EQ(IORegistryEntrySetCFProperty(EntryNamed("Driver"), CFSTR("Size"), exact), kIOReturnUnsupported);
    EXPECT_TRUE(Backups().empty());  // every refusal comes before the backup
    EXPECT_EQ(ReadFile(disk), untouched);
    EXPECT_EQ(ReadFile(f.Path("disk3.img")), untouched);
    EXPECT_EQ(ReadFile(f.Path("small.img")), Pattern(16 * 1024, 1));
    EXPECT_EQ(ReadFile(f.Path("part.img")), untouched);
    EXPECT_NE(access(f.Path("absent.img").c_str(), F_OK), 0);  // not created
    for (CFDataRef d : {exact, shorter, longer, empty}) CFRelease(d);
}

namespace {

// I/O calls that fail at one chosen step, counted from the first call of their kind.
int gCalls = 0;
int gHolder = -1;  // a descriptor holding the drive's lock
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
    Select("disk2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gCalls = 0;
        gFailAt = c.failAt;
        capx::blockdriver::SetIOFunctions(c.io);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Submit("Driver", data), kIOReturnIOError);
        std::string err = testing::internal::GetCapturedStderr();
        capx::blockdriver::ResetIOFunctions();
        EXPECT_GE(gCalls, c.failAt);  // the failure was reached
        EXPECT_EQ(ReadFile(disk), untouched);
        EXPECT_EQ(err.find("put back"), std::string::npos) << err;  // they were put back: nothing to say
        EXPECT_FALSE(BackupProperty("Driver").empty());             // the backup was made before the write
    }
    // Without failures the same image goes through.
    EXPECT_EQ(Submit("Driver", data), kIOReturnSuccess);
    CFRelease(data);
}

TEST_F(BlockDriver, EveryWriteIsBackedUpFirstAndTheEntryNamesTheBackup) {
    std::vector<UInt8> image = Pattern(capx::blockdriver::kPartitionMapBytes, 77);
    CFDataRef data = Data(image);
    EXPECT_EQ(BackupProperty("Driver"), "");  // nothing to say before a hand-over
    Select("disk2");
    ASSERT_EQ(Submit("Driver", data), kIOReturnSuccess);
    std::string first = BackupProperty("Driver");
    ASSERT_EQ(Backups(), std::vector<std::string>{first});
    EXPECT_EQ(first.rfind(BackupsFolder() + "/disk2-", 0), 0u) << first;
    EXPECT_EQ(ReadFile(first), std::vector<UInt8>(untouched.begin(), untouched.begin() + 32768));
    EXPECT_EQ(BackupProperty("ATA6"), first);  // every entry serving the drive says the same
    EXPECT_EQ(BackupProperty("Media"), "");    // entries the driver does not serve say nothing

    capx::blockdriver::BackupRecord record;
    std::vector<UInt8> kept;
    std::string apm, why;
    ASSERT_TRUE(capx::blockdriver::ReadBackup(first, &record, &kept, &apm, &why)) << why;
    EXPECT_EQ(record.bsdName, "disk2");
    EXPECT_EQ(record.devicePath, disk);
    EXPECT_EQ(record.productName, "");
    EXPECT_EQ(record.sizeBytes, kImageBytes);
    EXPECT_EQ(record.oldSha256, capx::blockdriver::Sha256Hex(untouched.data(), 32768));
    EXPECT_EQ(record.newSha256, capx::blockdriver::Sha256Hex(image.data(), image.size()));
    EXPECT_EQ(record.time.size(), 20u) << record.time;  // yyyy-mm-ddThh:mm:ssZ
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((first.substr(0, first.size() - 4) + ".plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(BackupsFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Two more in the same second never overwrite the first: -2, -3.
    std::vector<UInt8> second = Pattern(capx::blockdriver::kPartitionMapBytes, 78);
    CFDataRef data2 = Data(second);
    Select("disk2");
    ASSERT_EQ(Submit("Driver", data2), kIOReturnSuccess);
    Select("disk2");
    ASSERT_EQ(Submit("Driver", data), kIOReturnSuccess);
    std::vector<std::string> all = Backups();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back(), first);        // newest first
    EXPECT_EQ(ReadFile(all[1]), image);  // the second backup keeps what the first write left
    EXPECT_EQ(ReadFile(all[0]), second);
    CFRelease(data);
    CFRelease(data2);
}

namespace {

// An image whose one entry ends at block endBlock.
std::vector<UInt8> ImageEndingAt(UInt32 startBlock, UInt32 blockCount) {
    std::vector<UInt8> image(capx::blockdriver::kPartitionMapBytes, 0);
    UInt8* e = image.data() + 512;
    e[0] = 'P';
    e[1] = 'M';
    auto put32 = [](UInt8* p, UInt32 v) {
        for (int i = 0; i < 4; i++) p[i] = static_cast<UInt8>(v >> (24 - 8 * i));
    };
    put32(e + 4, 1);
    put32(e + 8, startBlock);
    put32(e + 12, blockCount);
    return image;
}

}  // namespace

TEST_F(BlockDriver, RefusesBeforeWritingWhatItCannotWriteSoundly) {
    const std::vector<UInt8> fits = ImageEndingAt(64, 32);     // ends at block 96, the image's end
    const std::vector<UInt8> pastEnd = ImageEndingAt(64, 33);  // one block past it
    std::string other = f.Path("other.img");
    WriteFile(other, Pattern(kImageBytes, 3));
    struct Case {
        const char* what;
        std::function<void()> arrange;  // after the selection
        std::function<void()> undo;
        const std::vector<UInt8>* image;
        IOReturn expected;
    } cases[] = {
        {"an entry past the medium's end (whatever the registry says)", [] {}, [] {}, &pastEnd, kIOReturnNoSpace},
        {"no write permission bit, even for root", [&] { chmod(disk.c_str(), 0444); },
         [&] { chmod(disk.c_str(), 0644); }, &fits, kIOReturnNotWritable},
        {"another instance holds the lock",
         [&] {
             gHolder = open(disk.c_str(), O_RDONLY);
             flock(gHolder, LOCK_EX);
         },
         [&] { close(gHolder); }, &fits, kIOReturnExclusiveAccess},
        {"blocks 0-63 changed since they were read",
         [&] {
             int fd = open(disk.c_str(), O_WRONLY);
             EXPECT_EQ(pwrite(fd, "X", 1, 600), 1);
             close(fd);
         },
         [&] {
             int fd = open(disk.c_str(), O_WRONLY);
             EXPECT_EQ(pwrite(fd, untouched.data() + 600, 1, 600), 1);
             close(fd);
         },
         &fits, kIOReturnAborted},
        {"another file renamed over the node",
         [&] {
             rename(disk.c_str(), f.Path("moved.img").c_str());
             rename(other.c_str(), disk.c_str());
         },
         [&] {
             rename(disk.c_str(), other.c_str());
             rename(f.Path("moved.img").c_str(), disk.c_str());
         },
         &fits, kIOReturnNotPermitted},
        {"no backup can be made", [&] { setenv("XDG_STATE_HOME", (disk + "/state").c_str(), 1); },
         [&] { setenv("XDG_STATE_HOME", f.Path("state").c_str(), 1); }, &fits, kIOReturnNoResources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select("disk2");
        c.arrange();
        CFDataRef data = Data(*c.image);
        EXPECT_EQ(Submit("Driver", data), c.expected);
        CFRelease(data);
        c.undo();
        EXPECT_EQ(ReadFile(disk), untouched);
        EXPECT_EQ(ReadFile(other), Pattern(kImageBytes, 3));
        EXPECT_TRUE(Backups().empty());
        EXPECT_EQ(BackupProperty("Driver"), "");
    }
    // A map that ends exactly at the medium's end is written.
    Select("disk2");
    CFDataRef data = Data(fits);
    EXPECT_EQ(Submit("Driver", data), kIOReturnSuccess);
    CFRelease(data);
}

// The write goes to the node the system read through, or nowhere. A link that a description
// names is followed when the machine is loaded, by root (as the privileged copy's trusted
// links are) or by an ordinary user (whose own links they are); a link put in later on the way
// to the node is never followed by root, and by an ordinary user only to the same node.
TEST_F(BlockDriver, WritesOnlyTheNodeTheSystemReadThrough) {
    const bool root = geteuid() == 0;
    std::string victim = f.Path("victim.img");
    WriteFile(victim, Pattern(kImageBytes, 5));
    std::string target = f.Path("target.img");
    WriteFile(target, untouched);
    std::string swapped = f.Path("swapped");
    mkdir(swapped.c_str(), 0755);
    WriteFile(swapped + "/disk.img", untouched);
    symlink(target.c_str(), f.Path("link.img").c_str());
    mkfifo(f.Path("fifo").c_str(), 0600);
    Description d;
    d.registry = Entry("Root", "IORegistryEntry")
                     .Add(Driver("Linked", "com_VexmorUSA_ATA6BlockStorageDriver", "disk7"))
                     .Add(Driver("FolderSwapped", "com_VexmorUSA_ATA6BlockStorageDriver", "disk8"))
                     .Add(Driver("Fifo", "com_VexmorUSA_ATA6BlockStorageDriver", "disk9"))
                     .Add(Driver("Unselected", "com_VexmorUSA_ATA6BlockStorageDriver", "disk2"));
    d.devices = {{"disk7", "link.img"}, {"disk8", "swapped/disk.img"}, {"disk9", "fifo"}, {"disk2", "disk2.img"}};
    f.Load(d);
    entries.clear();
    std::vector<UInt8> map = Pattern(capx::blockdriver::kPartitionMapBytes, 9);
    CFDataRef data = Data(map);

    // Selected through a link that is then turned to another file: root writes the file the
    // link named when the machine was loaded, which is the one it read; an ordinary user's
    // write is refused. The other file is never written.
    Select("disk7");
    unlink(f.Path("link.img").c_str());
    symlink(victim.c_str(), f.Path("link.img").c_str());
    if (root) {
        EXPECT_EQ(Submit("Linked", data), kIOReturnSuccess);
        std::vector<UInt8> written = ReadFile(target);
        EXPECT_TRUE(std::equal(map.begin(), map.end(), written.begin()));
    } else {
        EXPECT_EQ(Submit("Linked", data), kIOReturnNotPermitted);
        EXPECT_EQ(ReadFile(target), untouched);
    }
    // A folder on the way turned into a link after the selection: refused for root.
    Select("disk8");
    rename(swapped.c_str(), (swapped + ".real").c_str());
    symlink((swapped + ".real").c_str(), swapped.c_str());
    if (root) {
        EXPECT_EQ(Submit("FolderSwapped", data), kIOReturnNotPermitted);
        EXPECT_EQ(ReadFile(swapped + ".real/disk.img"), untouched);
    }
    // Never opened by the system: nothing says what was read, so nothing is written.
    EXPECT_EQ(Submit("Unselected", data), kIOReturnNotPermitted);
    // A FIFO is no medium: refused at once, for reading as for writing.
    alarm(120);  // a wait on the FIFO ends the test instead of hanging it
    EXPECT_LT(open("/dev/rdisk9", O_RDONLY), 0);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(Submit("Fifo", data), kIOReturnNotPermitted);
    alarm(0);

    EXPECT_EQ(ReadFile(victim), Pattern(kImageBytes, 5));
    EXPECT_EQ(ReadFile(disk), untouched);
    EXPECT_EQ(Backups().size(), root ? 1u : 0u) << "a backup for the one write, none for the refusals";
    CFRelease(data);
}

namespace {

// Write calls that fail after the first 4096 bytes, and every one after that too (the
// putting-back included).
ssize_t WriteFailingForGood(int fd, const void* buffer, size_t count, off_t offset) {
    if (++gCalls > 1) {
        errno = EIO;
        return -1;
    }
    return pwrite(fd, buffer, std::min<size_t>(count, 4096), offset);
}

}  // namespace

TEST_F(BlockDriver, AFailedPutBackIsADeviceErrorThatTheBackupMends) {
    std::vector<UInt8> image = Pattern(capx::blockdriver::kPartitionMapBytes, 61);
    image[0] = 'E';  // a driver descriptor block, as a map's block 0 begins, of 512-byte blocks
    image[1] = 'R';
    image[2] = 0x02;
    image[3] = 0x00;
    CFDataRef data = Data(image);
    Select("disk2");
    gCalls = 0;
    capx::blockdriver::SetIOFunctions({nullptr, WriteFailingForGood, nullptr});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Submit("Driver", data), kIOReturnDeviceError);
    std::string err = testing::internal::GetCapturedStderr();
    capx::blockdriver::ResetIOFunctions();
    CFRelease(data);
    std::string backup = BackupProperty("Driver");
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(err.rfind("capacity-extender: ReplacePartitionMap: ", 0), 0u) << err;
    EXPECT_NE(err.find("could not be put back"), std::string::npos) << err;
    EXPECT_NE(err.find(backup), std::string::npos) << err;
    std::vector<UInt8> torn = ReadFile(disk);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4096, torn.begin()));  // block 0 new, the rest old
    EXPECT_TRUE(std::equal(untouched.begin() + 4096, untouched.end(), torn.begin() + 4096));

    // The record now says the torn map is what is on the drive, so restore takes it as it is;
    // the same backup over a drive changed since then asks for --force.
    capx::blockdriver::BackupRecord record;
    std::vector<UInt8> kept;
    std::string apm, why;
    ASSERT_TRUE(capx::blockdriver::ReadBackup(backup, &record, &kept, &apm, &why)) << why;
    EXPECT_EQ(record.newSha256, capx::blockdriver::Sha256Hex(torn.data(), 32768));
    EXPECT_EQ(record.oldSha256, capx::blockdriver::Sha256Hex(untouched.data(), 32768));
    EXPECT_EQ(err.find("--force"), std::string::npos) << err;
    std::vector<UInt8> changed = torn;
    changed[5000] ^= 1;
    WriteFile(disk, changed);
    capx::blockdriver::RestoreResult r = capx::blockdriver::RestoreBackup(backup, "", false);
    EXPECT_EQ(r.status, kIOReturnAborted);
    EXPECT_NE(r.why.find("--force"), std::string::npos) << r.why;
    EXPECT_EQ(ReadFile(disk), changed);
    WriteFile(disk, torn);
    // The command the alert names puts it back, as a program of its own.
    const char* bin = getenv("CAPX_BINARY_DIR");
    if (bin == nullptr) GTEST_SKIP() << "CAPX_BINARY_DIR is not set (run through ctest), so capx-machine is not found";
    std::vector<std::string> before = Backups();
    std::string command = "XDG_STATE_HOME='" + f.Path("state") + "' '" + std::string(bin) + "/capx-machine' restore '" +
                          backup + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) said += line;
    EXPECT_EQ(pclose(p), 0) << said;
    EXPECT_EQ(ReadFile(disk), untouched) << said;
    std::vector<std::string> after = Backups();
    ASSERT_EQ(after.size(), before.size() + 1) << said;
    std::string newest = after.front();  // the torn map is kept too
    std::vector<UInt8> tornKept;
    ASSERT_TRUE(capx::blockdriver::ReadBackup(newest, &record, &tornKept, &apm, &why)) << why;
    EXPECT_EQ(tornKept, std::vector<UInt8>(torn.begin(), torn.begin() + 32768));
}

namespace {

// A one-way signal between the test and its instances: a byte written, or the writer gone.
struct Signal {
    int fd[2] = {-1, -1};
    Signal() { EXPECT_EQ(pipe(fd), 0); }
    ~Signal() { CloseBoth(); }
    void Send() { (void)!write(fd[1], "x", 1); }
    bool Wait() {  // false when every writer has closed its end without sending
        char c;
        return read(fd[0], &c, 1) == 1;
    }
    void CloseWriter() { Close(fd[1]); }
    void CloseBoth() { Close(fd[0]), Close(fd[1]); }
    static void Close(int& f) {
        if (f >= 0) close(f);
        f = -1;
    }
};

// The instance whose write is held: its first write to the drive says so, then waits for the
// test to let it go on, as a drive that spins up slowly would keep it.
Signal* writing = nullptr;
Signal* release = nullptr;
ssize_t HeldWrite(int fd, const void* buffer, size_t count, off_t offset) {
    static bool held = false;
    if (!held) {
        held = true;
        writing->Send();
        release->Wait();
    }
    return pwrite(fd, buffer, count, offset);
}

}  // namespace

TEST_F(BlockDriver, OfTwoInstancesOnOneDriveAtMostOneSucceeds) {
    // Instance B hands its own map over either while A is writing (the lock) or after A is
    // done with a map that B read before (the map changed). Each step waits for the one before.
    enum class When { WhileAWrites, AfterAIsDone };
    for (When when : {When::WhileAWrites, When::AfterAIsDone}) {
        SCOPED_TRACE(when == When::WhileAWrites ? "while A writes" : "after A is done");
        WriteFile(disk, untouched);
        Signal aWriting, aRelease, bSelected, bGo;
        auto code = [](IOReturn status) {
            return status == kIOReturnSuccess           ? 0
                   : status == kIOReturnExclusiveAccess ? 1
                   : status == kIOReturnAborted         ? 2
                                                        : 3;
        };
        pid_t a = -1, b = -1;
        auto startA = [&] {
            a = fork();
            if (a != 0) return;
            Select("disk2");
            writing = &aWriting;
            release = &aRelease;
            aRelease.CloseWriter();
            if (when == When::WhileAWrites) capx::blockdriver::SetIOFunctions({nullptr, HeldWrite, nullptr});
            _exit(code(Submit("Driver", Data(Pattern(capx::blockdriver::kPartitionMapBytes, 11)))));
        };
        auto startB = [&] {
            b = fork();
            if (b != 0) return;
            bGo.CloseWriter();
            Select("disk2");
            bSelected.Send();
            if (!bGo.Wait()) _exit(4);
            _exit(code(Submit("Driver", Data(Pattern(capx::blockdriver::kPartitionMapBytes, 12)))));
        };
        int sa = 0, sb = 0;
        if (when == When::WhileAWrites) {
            startA();
            aWriting.CloseWriter();
            EXPECT_TRUE(aWriting.Wait()) << "A never wrote";
            startB();
            bSelected.CloseWriter();
            EXPECT_TRUE(bSelected.Wait());
            bGo.Send();
            waitpid(b, &sb, 0);  // B is refused at once, while A still holds its write
            aRelease.Send();
            waitpid(a, &sa, 0);
        } else {
            startB();
            bSelected.CloseWriter();
            EXPECT_TRUE(bSelected.Wait());
            startA();
            waitpid(a, &sa, 0);
            bGo.Send();
            waitpid(b, &sb, 0);
        }
        ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
        EXPECT_EQ(WEXITSTATUS(sa), 0);
        EXPECT_EQ(WEXITSTATUS(sb), when == When::WhileAWrites ? 1 : 2);
        EXPECT_EQ(Head(disk), Pattern(capx::blockdriver::kPartitionMapBytes, 11));  // A's map, whole
    }
}

namespace {

// A loop device over a file of the test's, detached at the end; empty when none can be had.
class LoopDevice {
public:
    LoopDevice(const std::string& image, bool readOnly) {
        if (geteuid() != 0) return;
        std::string command = "losetup -f --show " + std::string(readOnly ? "-r " : "") + "'" + image + "' 2>/dev/null";
        FILE* p = popen(command.c_str(), "r");
        if (p == nullptr) return;
        char line[256] = {};
        if (fgets(line, sizeof line, p) != nullptr) path_ = line;
        pclose(p);
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
        if (path_.rfind("/dev/loop", 0) != 0) path_.clear();
    }
    ~LoopDevice() {
        if (!path_.empty()) (void)!system(("losetup -d " + path_).c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

TEST_F(BlockDriver, ABlockDeviceGivesItsSizeAndWriteProtectionFromTheKernel) {
    std::string image = f.Path("loop.img");
    WriteFile(image, Pattern(1 << 20, 4));  // 2048 blocks
    LoopDevice rw(image, false), ro(image, true);
    if (rw.Path().empty() || ro.Path().empty()) GTEST_SKIP() << "[machine] no loop device can be set up here";
    Description d;
    d.registry = Entry("Root", "IORegistryEntry")
                     .Add(Driver("Loop", "com_VexmorUSA_ATA6BlockStorageDriver", "disk7"))
                     .Add(Driver("LoopRO", "com_VexmorUSA_ATA6BlockStorageDriver", "disk8"));
    d.devices = {{"disk7", rw.Path()}, {"disk8", ro.Path()}};
    f.Load(d);
    entries.clear();
    struct Case {
        const char* entry;
        UInt32 blockCount;  // of an entry from block 64
        IOReturn expected;
    } cases[] = {
        {"Loop", 2048 - 64 + 1, kIOReturnNoSpace},  // one block past the device's end (BLKGETSIZE64)
        {"LoopRO", 16, kIOReturnNotWritable},       // the kernel marks it read-only (BLKROGET)
        {"Loop", 2048 - 64, kIOReturnSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Select(c.entry == std::string("Loop") ? "disk7" : "disk8");
        CFDataRef data = Data(ImageEndingAt(64, c.blockCount));
        EXPECT_EQ(Submit(c.entry, data), c.expected);
        CFRelease(data);
    }
    std::vector<UInt8> now = Head(image);
    EXPECT_TRUE(now == ImageEndingAt(64, 2048 - 64));  // only the last one reached the image
    EXPECT_EQ(Backups().size(), 1u);
}

// The kernel's table of block devices names the loop devices worth a look: whole loop devices of
// a size, with their numbers, whatever else the table holds and however its reads cut it.
TEST_F(BlockDriver, TheKernelsTableNamesTheWholeLoopDevicesOfASize) {
    // A line that fills a whole read (4095 bytes) and goes on: its tail looks like a device's.
    std::string noise(4085, 'x');
    struct Case {
        const char* what;
        std::string table;
        std::vector<std::pair<std::string, dev_t>> found;
    } cases[] = {
        {"the kernel's form",
         "major minor  #blocks  name\n\n   7        0  244198584 loop0\n 254        0  268435456 vda\n"
         "   7        1       1024 loop1\n 259        0       1000 loop1p1\n",
         {{"loop0", makedev(7, 0)}, {"loop1", makedev(7, 1)}}},
        {"no loop device", "major minor  #blocks  name\n\n 254        0  268435456 vda\n", {}},
        {"names that only begin like one", "   7  2  10 loop\n   7  3  10 loopy\n   7  4  10 loop4x\n", {}},
        {"no newline at the end", "   7       12       2048 loop12", {{"loop12", makedev(7, 12)}}},
        // A line longer than a read is no device, nor is its tail.
        {"a long line", "   7 5 10 " + noise + "   7 6 10 loop6\n   7 7 10 loop7\n", {{"loop7", makedev(7, 7)}}},
        // A line across the boundary of two reads is read whole.
        {"a line across two reads", std::string(4090, ' ') + "\n   7 8 10 loop8\n", {{"loop8", makedev(7, 8)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string table = f.Path("partitions");
        WriteFile(table, std::vector<UInt8>(c.table.begin(), c.table.end()));
        std::vector<std::pair<std::string, dev_t>> found;
        EXPECT_TRUE(capx::blockdriver::SizedLoopDevicesIn(table.c_str(), &found));
        EXPECT_EQ(found, c.found);
    }
    std::vector<std::pair<std::string, dev_t>> found;
    EXPECT_FALSE(capx::blockdriver::SizedLoopDevicesIn(f.Path("none").c_str(), &found));
}

// A write of an image locks the loop devices over it: found through the kernel's table, and
// through /sys/block where the table cannot be read.
TEST_F(BlockDriver, AnImageLocksTheLoopDevicesOverIt) {
    std::string image = f.Path("backed.img");
    WriteFile(image, Pattern(1 << 20, 5));
    LoopDevice loop(image, false);
    if (loop.Path().empty()) GTEST_SKIP() << "[machine] no loop device can be set up here";
    struct stat node;
    ASSERT_EQ(stat(loop.Path().c_str(), &node), 0);
    const std::pair<dev_t, ino_t> loopNode{node.st_dev, node.st_ino};
    std::string empty = f.Path("no-loops");
    WriteFile(empty, std::vector<UInt8>());
    struct Case {
        const char* what;
        const char* table;
        bool locked;
    } cases[] = {
        {"the kernel's table", nullptr, true},
        {"no table", "/nonexistent/partitions", true},
        {"a table that lists no loop device", empty.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capx::blockdriver::SetBlockDeviceTableForTesting(c.table);
        std::vector<std::pair<dev_t, ino_t>> nodes = capx::blockdriver::NodesLockedForWriting(image);
        capx::blockdriver::SetBlockDeviceTableForTesting(nullptr);
        EXPECT_EQ(std::count(nodes.begin(), nodes.end(), loopNode), c.locked ? 1 : 0);
        EXPECT_EQ(nodes.size(), c.locked ? 2u : 1u);  // the image itself, and its loop device
    }
}
