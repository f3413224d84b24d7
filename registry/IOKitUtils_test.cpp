// SPDX-License-Identifier: GPL-2.0-or-later
// Registry property helpers: typed look-ups, raw device path, size, product name, icon path,
// preferred block size and the registry match, on small registry shapes and realistic stacks.
#include <gtest/gtest.h>

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/IOKit/IOKitTesting.h"
#include "registry/IOKitUtils.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/RegistryStacks.h"

namespace capx::test {
namespace {

using Props = std::vector<std::pair<std::string, Value>>;

// The first service that conforms to className, held by the caller; 0 when there is none.
io_service_t FirstService(const char* className) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &iterator) != KERN_SUCCESS)
        return IO_OBJECT_NULL;
    io_service_t service = IOIteratorNext(iterator);
    IOObjectRelease(iterator);
    return service;
}

std::string EntryName(io_registry_entry_t entry) {
    io_name_t name = "";
    IORegistryEntryGetName(entry, name);
    return name;
}

Entry WithProps(Entry entry, const Props& props) {
    for (const auto& [key, value] : props) entry.Set(key, value);
    return entry;
}

// Root > parent > driver > child > grandchild, each entry with the given properties.
Entry Chain(const Props& parent, const Props& driver, const Props& child, const Props& grandchild = {}) {
    return MachineRoot({WithProps(Entry("parent", "IOService"), parent)
                            .Add(WithProps(Entry("driver", kDriverClassUSA), driver)
                                     .Add(WithProps(Entry("child", "IOService"), child)
                                              .Add(WithProps(Entry("grandchild", "IOMedia"), grandchild))))});
}

// Loads a machine, hands out its driver entry and checks at the end that every registry
// handle the code under test took was given back.
class RegistryTest : public ::testing::Test {
protected:
    void Load(const Entry& root) {
        ReleaseDriver();
        Description d;
        d.registry = root;
        machine_.Load(d);
        driver_ = FirstService(kDriverClassUSA);
        ASSERT_NE(driver_, IO_OBJECT_NULL);
        baseline_ = capx::iokit::OutstandingReferences();
    }

    void ExpectNoHandleKept(const std::string& what) {
        EXPECT_EQ(capx::iokit::OutstandingReferences(), baseline_) << what << ": a registry handle was kept";
        EXPECT_EQ(capx::iokit::ReleaseFaultCount(), 0) << what << ": a handle was released once too often";
    }

    void ReleaseDriver() {
        if (driver_ != IO_OBJECT_NULL) IOObjectRelease(driver_);
        driver_ = IO_OBJECT_NULL;
    }

    // Runs after a failed ASSERT too, and before machine_ is destroyed.
    void TearDown() override { ReleaseDriver(); }

    MachineFixture machine_;
    // Holds one reference while it is not null.
    io_service_t driver_ = IO_OBJECT_NULL;
    // Outstanding references right after Load; meaningless before the first Load.
    int baseline_ = 0;
};

TEST_F(RegistryTest, TypedLookupSearchesUpwardThenDownwardAndChecksTheType) {
    struct Row {
        const char* label;
        Props parent, driver, child;
        SInt64 expected;  // -1: no number handed out
    } rows[] = {
        {"on the entry", {}, {{"K", Int(7)}}, {{"K", Int(8)}}, 7},
        {"parent before child", {{"K", Int(1)}}, {}, {{"K", Int(2)}}, 1},
        {"child when nothing above", {}, {}, {{"K", Int(2)}}, 2},
        {"absent", {}, {}, {}, -1},
        {"wrong type above, no downward retry", {{"K", Str("1")}}, {}, {{"K", Int(2)}}, -1},
        {"wrong type below", {}, {}, {{"K", Dict({{"K", Int(2)}})}}, -1},
    };
    for (const Row& row : rows) {
        Load(Chain(row.parent, row.driver, row.child));
        CFNumberRef number = reinterpret_cast<CFNumberRef>(1);  // must be overwritten
        IOKitGetThisKeyCFNumber(driver_, CFSTR("K"), &number);
        if (row.expected < 0) {
            EXPECT_EQ(number, nullptr) << row.label;
        } else {
            ASSERT_NE(number, nullptr) << row.label;
            SInt64 value = 0;
            CFNumberGetValue(number, kCFNumberSInt64Type, &value);
            EXPECT_EQ(value, row.expected) << row.label;
            CFRelease(number);
        }

        CFDictionaryRef dict = reinterpret_cast<CFDictionaryRef>(1);
        IOKitGetThisKeyCFDictionary(driver_, CFSTR("K"), &dict);
        bool dictBelowOnly = strcmp(row.label, "wrong type below") == 0;
        EXPECT_EQ(dict != nullptr, dictBelowOnly) << row.label << " (dictionary)";
        if (dict != nullptr) CFRelease(dict);
        ExpectNoHandleKept(row.label);
    }
}

TEST_F(RegistryTest, RawDevicePathFromOwnTableThenBelow) {
    std::string name1017(1017, 'd');
    std::string name1018(1018, 'd');
    struct Row {
        const char* label;
        Props parent, driver, child;
        std::string expected;
    } rows[] = {
        {"own wins over below", {}, {{"BSD Name", Str("disk9")}}, {{"BSD Name", Str("disk2")}}, "/dev/rdisk9"},
        {"below", {}, {}, {{"BSD Name", Str("disk2")}}, "/dev/rdisk2"},
        {"above is not searched", {{"BSD Name", Str("disk3")}}, {}, {}, ""},
        {"own not a string", {}, {{"BSD Name", Int(2)}}, {{"BSD Name", Str("disk2")}}, ""},
        {"not ASCII", {}, {}, {{"BSD Name", Str("disk\xC3\xA9")}}, ""},
        {"1017 characters fill the path", {}, {{"BSD Name", Str(name1017)}}, {}, "/dev/r" + name1017},
        {"1018 characters do not fit", {}, {{"BSD Name", Str(name1018)}}, {}, ""},
        {"absent", {}, {}, {}, ""},
    };
    for (const Row& row : rows) {
        Load(Chain(row.parent, row.driver, row.child));
        std::vector<char> path(1024 + 16, 'z');
        strcpy(path.data(), "previous");
        IOKitUtilsGetBDSName(driver_, path.data());
        EXPECT_EQ(std::string(path.data()), row.expected) << row.label;
        EXPECT_EQ(path[1024], 'z') << row.label << ": written past the path buffer";
        ExpectNoHandleKept(row.label);
    }
}

TEST_F(RegistryTest, DeviceSize) {
    struct Row {
        const char* label;
        Props parent, driver, child;
        SInt64 expected;
    } rows[] = {
        {"parent wins over child", {{"Size", Int(1000)}}, {}, {{"Size", Int(2000)}}, 1000},
        {"child", {}, {}, {{"Size", Int(500107862016LL)}}, 500107862016LL},
        {"32-bit number", {}, {}, {{"Size", Int(4096)}}, 4096},
        {"absent", {}, {}, {}, 0},
        {"not a number", {}, {}, {{"Size", Str("500107862016")}}, 0},
    };
    for (const Row& row : rows) {
        Load(Chain(row.parent, row.driver, row.child));
        SInt64 size = -5;
        IOKitUtilsGetDeviceSizeInBytes(driver_, &size);
        EXPECT_EQ(size, row.expected) << row.label;
        ExpectNoHandleKept(row.label);
    }
}

TEST_F(RegistryTest, ProductNameTrimmedInBothForms) {
    std::string name255(255, 'P');
    struct Row {
        const char* label;
        Props child;
        std::string expected;
    } rows[] = {
        {"spaces at both ends",
         {{"Device Characteristics", Dict({{"Product Name", Str("  Maxtor  6Y250P0   ")}})}},
         "Maxtor  6Y250P0"},
        {"spaces only", {{"Device Characteristics", Dict({{"Product Name", Str("     ")}})}}, ""},
        {"tab stays", {{"Device Characteristics", Dict({{"Product Name", Str("\tST3250823A ")}})}}, "\tST3250823A"},
        {"255 characters", {{"Device Characteristics", Dict({{"Product Name", Str(name255)}})}}, name255},
        {"too long to convert", {{"Device Characteristics", Dict({{"Product Name", Str(name255 + "Q")}})}}, ""},
        {"not ASCII", {{"Device Characteristics", Dict({{"Product Name", Str("Disque d\xC3\xA9mo")}})}}, ""},
        {"not a string", {{"Device Characteristics", Dict({{"Product Name", Int(6)}})}}, ""},
        {"no product name", {{"Device Characteristics", Dict({{"Vendor Name", Str("Maxtor")}})}}, ""},
        {"characteristics not a dictionary", {{"Device Characteristics", Str("Maxtor")}}, ""},
        {"no characteristics", {}, ""},
    };
    for (const Row& row : rows) {
        Load(Chain({}, {}, row.child));
        char cName[256];
        strcpy(cName, "previous");
        IOKitUtilsGetDeviceProductNameCStr(driver_, cName);
        EXPECT_EQ(std::string(cName), row.expected) << row.label;

        Str255 pName;
        memset(pName, 'z', sizeof pName);
        IOKitUtilsGetDeviceProductNamePStr(driver_, pName);
        EXPECT_EQ(pName[0], row.expected.size()) << row.label;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pName) + 1, pName[0]), row.expected) << row.label;
        ExpectNoHandleKept(row.label);
    }
}

TEST_F(RegistryTest, IconPath) {
    const std::string base = "/System/Library/Extensions/";
    struct Row {
        const char* label;
        Props child;
        std::string file, bundle, path;
    } rows[] = {
        {"apple family",
         {{"IOMediaIcon", Dict({{"IOBundleResourceFile", Str("Internal.icns")},
                                {"CFBundleIdentifier", Str("com.apple.iokit.IOStorageFamily")}})}},
         "Internal.icns",
         "com.apple.iokit.IOStorageFamily",
         base + "IOStorageFamily.kext/Contents/Resources/Internal.icns"},
        {"prefix inside the identifier",
         {{"IOMediaIcon",
           Dict({{"IOBundleResourceFile", Str("A.icns")}, {"CFBundleIdentifier", Str("x.com.apple.iokit.Foo")}})}},
         "A.icns",
         "x.com.apple.iokit.Foo",
         base + "Foo.kext/Contents/Resources/A.icns"},
        {"Plexadon, whatever the file",
         {{"IOMediaIcon", Dict({{"IOBundleResourceFile", Str("Drive.icns")},
                                {"CFBundleIdentifier", Str("com.Plexadon.driver.RAID")}})}},
         "Drive.icns",
         "com.Plexadon.driver.RAID",
         base + "Plexadon.kext/Contents/Resources/NonRAID.icns"},
        {"apple prefix before Plexadon",
         {{"IOMediaIcon", Dict({{"IOBundleResourceFile", Str("P.icns")},
                                {"CFBundleIdentifier", Str("com.apple.iokit.PlexadonRAID")}})}},
         "P.icns",
         "com.apple.iokit.PlexadonRAID",
         base + "PlexadonRAID.kext/Contents/Resources/P.icns"},
        {"neither: the identifier whole",
         {{"IOMediaIcon",
           Dict({{"IOBundleResourceFile", Str("ATA6.icns")}, {"CFBundleIdentifier", Str("com.vexmor.driver.ATA6")}})}},
         "ATA6.icns",
         "com.vexmor.driver.ATA6",
         base + "com.vexmor.driver.ATA6.kext/Contents/Resources/ATA6.icns"},
        {"no IOMediaIcon", {}, "", "", base + ".kext/Contents/Resources/"},
        {"parts not strings",
         {{"IOMediaIcon", Dict({{"IOBundleResourceFile", Int(1)}, {"CFBundleIdentifier", Bytes({0x41})}})}},
         "",
         "",
         base + ".kext/Contents/Resources/"},
    };
    for (const Row& row : rows) {
        Load(Chain({}, {}, row.child));
        char file[256] = "previous", bundle[256] = "previous", path[1024] = "previous";
        IOKitGetMediaIconFileName(driver_, file);
        IOKitGetMediaIconBundleName(driver_, bundle);
        IOKitGetMediaIconFullPath(driver_, path);
        EXPECT_EQ(std::string(file), row.file) << row.label;
        EXPECT_EQ(std::string(bundle), row.bundle) << row.label;
        EXPECT_EQ(std::string(path), row.path) << row.label;
        ExpectNoHandleKept(row.label);
    }
}

TEST_F(RegistryTest, PreferredBlockSizeOfADeviceName) {
    Entry media("whole", "IOMedia");
    media.Set("BSD Name", Str("disk0")).Set("Preferred Block Size", Int(2048));
    media.Add(Entry("slice", "IOMedia").Set("BSD Name", Str("disk0s3")).Set("Preferred Block Size", Int(4096)));
    Entry inherits("plain", "IOService");
    inherits.Set("Preferred Block Size", Int(1024)).Add(Entry("inner", "IOMedia").Set("BSD Name", Str("disk6")));
    Entry notMedia("other", "IOService");
    notMedia.Set("BSD Name", Str("disk5")).Set("Preferred Block Size", Int(8192));
    Entry named("flash0", "IOMedia");
    named.Set("BSD Name", Str("flash0")).Set("Preferred Block Size", Int(8192));
    Entry odd("odd", "IOMedia");
    odd.Set("BSD Name", Str("disk8")).Set("Preferred Block Size", Str("4096"));
    Load(MachineRoot({Entry("driver", kDriverClassUSA).Add(media), inherits, notMedia, named, odd}));

    struct Row {
        const char* text;
        SInt64 expected;
    } rows[] = {
        {"/dev/rdisk0", 2048},  // the r is not part of the name
        {"/dev/disk0", 2048},
        {"disk0", 2048},
        {"/dev/rdisk0s3", 4096},  // the slice's own media, not the whole disk
        {"/dev/rdisk6", 1024},    // found upward from the media
        {"/dev/rdisk5", 512},     // carried by an entry that is not IOMedia
        {"/dev/rdisk7", 512},     // no media carries it
        {"/dev/rdisk8", 512},     // not a number
        {"/dev/flash0", 512},     // no "disk" in the text
        {"", 512},
    };
    for (const Row& row : rows) {
        SInt64 blockSize = -1;
        IOKitGetBSDVolsPrefBlockSize(row.text, &blockSize);
        EXPECT_EQ(blockSize, row.expected) << row.text;
        ExpectNoHandleKept(row.text);
    }
}

// The map entry of a volume's medium: its "Partition ID", when the first medium with a BSD name
// above it is the drive's whole disk (a scheme entry between them has none).
TEST_F(RegistryTest, PartitionIDOfAVolumesMediumOnItsDrive) {
    auto Slice = [](const char* bsd, int id) {
        return Entry(bsd, "IOMedia").Set("BSD Name", Str(bsd)).Set("Partition ID", Int(id));
    };
    Entry disk1("disk1 media", "IOMedia");
    disk1.Set("BSD Name", Str("disk1"))
        .Add(Entry("IOApplePartitionScheme", "IOApplePartitionScheme")
                 .Add(Slice("disk1s3", 3))
                 .Add(Slice("disk1s12", 12))
                 .Add(Entry("disk1s4", "IOMedia").Set("BSD Name", Str("disk1s4")))
                 .Add(Entry("disk1s5", "IOMedia").Set("BSD Name", Str("disk1s5")).Set("Partition ID", Str("5")))
                 .Add(Slice("disk1s6", 0)));
    Entry disk13("disk13 media", "IOMedia");
    disk13.Set("BSD Name", Str("disk13")).Add(Slice("disk13s2", 2));
    Entry loose("plain", "IOService");
    loose.Add(Slice("odd7", 7));
    Load(MachineRoot(
        {Entry("driver", kDriverClassUSA).Add(disk1), Entry("driver2", kDriverClassUSA).Add(disk13), loose}));

    struct Row {
        const char* volume;
        const char* drive;
        SInt32 expected;
    } rows[] = {
        {"/dev/rdisk1s3", "/dev/rdisk1", 3},
        {"/dev/rdisk1s12", "/dev/rdisk1", 12},
        {"/dev/rdisk13s2", "/dev/rdisk1", 0},  // another drive's, whatever its name begins with
        {"/dev/rdisk13s2", "/dev/rdisk13", 2},
        {"/dev/rdisk1s3", "/dev/rdisk13", 0},
        {"/dev/rdisk1s4", "/dev/rdisk1", 0},  // no Partition ID
        {"/dev/rdisk1s5", "/dev/rdisk1", 0},  // not a number
        {"/dev/rdisk1s6", "/dev/rdisk1", 0},  // not an entry of the map
        {"/dev/rodd7", "/dev/rdisk1", 0},     // on no whole disk
        {"/dev/rdisk1s9", "/dev/rdisk1", 0},  // no such medium
        {"/dev/rdisk1", "/dev/rdisk1", 0},    // the whole disk itself
        {"/dev/disk1s3", "/dev/rdisk1", 0},   // not a raw device path
        {"/dev/rdisk1s3", "/dev/disk1", 0},
        {"/dev/r", "/dev/rdisk1", 0},
        {"", "/dev/rdisk1", 0},
        {"/dev/rdisk1s3", "", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IOKitGetBSDVolsPartitionID(row.volume, row.drive), row.expected) << row.volume << " " << row.drive;
        ExpectNoHandleKept(row.volume);
    }
    EXPECT_EQ(IOKitGetBSDVolsPartitionID(NULL, "/dev/rdisk1"), 0);
    EXPECT_EQ(IOKitGetBSDVolsPartitionID("/dev/rdisk1s3", NULL), 0);
}

TEST_F(RegistryTest, RegistryMatchTakesTheFirstServiceAndHandsItOver) {
    Load(MachineRoot({Entry("driver", kDriverClassUSA), Entry("first", "IOMedia").Set("BSD Name", Str("disk1")),
                      Entry("second", "IOMedia").Set("BSD Name", Str("disk1")),
                      Entry("third", "IOMedia").Set("BSD Name", Str("disk3"))}));

    io_service_t found = IOKitFindRegistryObjectMatch("IOMedia", CFSTR("BSD Name"), CFSTR("disk1"));
    ASSERT_NE(found, IO_OBJECT_NULL);
    EXPECT_EQ(EntryName(found), "first");
    EXPECT_EQ(capx::iokit::OutstandingReferences(), baseline_ + 1) << "the match is held for the caller";
    IOObjectRelease(found);
    ExpectNoHandleKept("first match");

    found = IOKitFindRegistryObjectMatch("IOMedia", CFSTR("BSD Name"), CFSTR("disk3"));
    EXPECT_EQ(EntryName(found), "third");
    IOObjectRelease(found);

    EXPECT_EQ(IOKitFindRegistryObjectMatch("IOMedia", CFSTR("BSD Name"), CFSTR("disk9")), IO_OBJECT_NULL);
    found = IOKitFindRegistryObjectMatch("IOService", CFSTR("BSD Name"), CFSTR("disk1"));
    EXPECT_EQ(EntryName(found), "first") << "IOMedia derives from IOService";
    IOObjectRelease(found);
    ExpectNoHandleKept("no match");
}

TEST_F(RegistryTest, RegistryErrorsGiveNoMatch) {
    Load(MachineRoot({Entry("driver", kDriverClassUSA), Entry("m", "IOMedia").Set("BSD Name", Str("disk1"))}));
    struct Row {
        const char* label;
        capx::iokit::Failures failures;
    } rows[] = {
        {"master port", {.masterPort = kIOReturnNoResources}},
        {"matching services", {.getMatchingServices = kIOReturnNoMemory}},
        {"matching dictionary", {.serviceMatching = true}},
    };
    for (const Row& row : rows) {
        capx::iokit::SetFailures(row.failures);
        EXPECT_EQ(IOKitFindRegistryObjectMatch("IOMedia", CFSTR("BSD Name"), CFSTR("disk1")), IO_OBJECT_NULL)
            << row.label;
        SInt64 blockSize = 0;
        IOKitGetBSDVolsPrefBlockSize("/dev/rdisk1", &blockSize);
        EXPECT_EQ(blockSize, 512) << row.label;
        capx::iokit::ClearFailures();
        ExpectNoHandleKept(row.label);
    }
}

// The descriptors of each realistic stack, as drive enumeration reads them from the driver.
TEST_F(RegistryTest, RealisticStacks) {
    const std::string internalIcon = "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/Internal.icns";
    const std::string externalIcon = "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/External.icns";
    struct Row {
        const char* label;
        Entry stack;
        const char* driverClass;
        std::string path, product, icon;
        SInt64 size;
    } rows[] = {
        {"KeyLargo ATA",
         KeyLargoATAStack({.driverClass = kDriverClassUSA, .bsdName = "disk2", .productName = "Maxtor 6Y250P0"}),
         kDriverClassUSA, "/dev/rdisk2", "Maxtor 6Y250P0", internalIcon, 250059350016LL},
        {"K2 Serial ATA",
         K2SerialATAStack({.driverClass = kDriverClassATA6,
                           .bsdName = "disk0",
                           .sizeBytes = 500107862016LL,
                           .productName = "ST3500641AS     ",
                           .partitions = {{.slice = 5}}}),
         kDriverClassATA6, "/dev/rdisk0", "ST3500641AS", internalIcon, 500107862016LL},
        {"USB",
         USBDiskStack({.driverClass = kDriverClassATA6b,
                       .bsdName = "disk3",
                       .sizeBytes = 1031798784,
                       .productName = "Flash Disk",
                       .vendorName = "CBM"}),
         kDriverClassATA6b, "/dev/rdisk3", "Flash Disk", externalIcon, 1031798784},
        {"FireWire",
         FireWireDiskStack({.driverClass = kDriverClassATA6c,
                            .bsdName = "disk4",
                            .sizeBytes = 200049647616LL,
                            .productName = "  WDC WD2000JB-00GVC0 "}),
         kDriverClassATA6c, "/dev/rdisk4", "WDC WD2000JB-00GVC0", externalIcon, 200049647616LL},
    };
    for (const Row& row : rows) {
        ReleaseDriver();
        Description d;
        d.registry = MachineRoot({row.stack});
        machine_.Load(d);
        io_service_t driver = FirstService(row.driverClass);
        ASSERT_NE(driver, IO_OBJECT_NULL) << row.label;
        int baseline = capx::iokit::OutstandingReferences();

        char path[1024], product[256], icon[1024];
        SInt64 size = 0;
        IOKitUtilsGetBDSName(driver, path);
        IOKitUtilsGetDeviceProductNameCStr(driver, product);
        IOKitGetMediaIconFullPath(driver, icon);
        IOKitUtilsGetDeviceSizeInBytes(driver, &size);
        EXPECT_EQ(std::string(path), row.path) << row.label;
        EXPECT_EQ(std::string(product), row.product) << row.label;
        EXPECT_EQ(std::string(icon), row.icon) << row.label;
        EXPECT_EQ(size, row.size) << row.label;

        SInt64 blockSize = 0;
        IOKitGetBSDVolsPrefBlockSize(path, &blockSize);
        EXPECT_EQ(blockSize, 512) << row.label;
        EXPECT_EQ(capx::iokit::OutstandingReferences(), baseline) << row.label;
        IOObjectRelease(driver);
    }
    EXPECT_EQ(capx::iokit::ReleaseFaultCount(), 0);
}

}  // namespace
}  // namespace capx::test
