// SPDX-License-Identifier: GPL-2.0-or-later
// The I/O registry stand-in: iteration order, class conformance, the three search modes,
// matching, property reads, handle reference counts, and the drivers that plug in for the
// property writes of their classes.
#include <IOKit/IOKitLib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockdriver/BlockDriver.h"
#include "platform/IOKit/IOKitDrivers.h"
#include "platform/IOKit/IOKitTesting.h"
#include "tests/support/MachineFixture.h"

using namespace capx::test;

namespace {

// Conformance between these two rests on the class table in SetUp, where B names A as its parent,
// not on their similar spelling.
const char kDriverA[] = "com_VexmorSoftwareCorp_driver_VexmorATA6";
const char kDriverB[] = "com_VexmorSoftwareCorp_driver_VexmorATA6b";

// Root
//   PCI                      Size 1000
//     RootHub                locationID 0xFD300000
//       USBDisk              locationID 0x1A2, Size 2000
//         Driver (A)
//           Media            BSD Name disk2, Size 3000
//             Partition      BSD Name disk2s1
//     Other
//   Driver (B, derived from A)
class IOKitLib : public testing::Test {
protected:
    void SetUp() override {
        Entry media("Media", "IOMedia");
        media.Set("BSD Name", Str("disk2"))
            .Set("Size", Int(3000))
            .Add(Entry("Partition", "IOMedia").Set("BSD Name", Str("disk2s1")));
        Entry driver("Driver", kDriverA);
        driver.Add(media);
        Entry disk("USBDisk", "IOUSBDevice");
        disk.Set("locationID", Int(0x1A2)).Set("Size", Int(2000)).Add(driver);
        Entry hub("RootHub", "IOUSBRootHubDevice");
        hub.Set("locationID", Int(-47185920)).Add(disk);
        Entry pci("PCI", "IOPCIDevice");
        pci.Set("Size", Int(1000)).Add(hub).Add(Entry("", "IOResources"));
        Description d;
        d.classes = {{"IOMedia", "IOStorage"},
                     {"IOStorage", "IOService"},
                     {"IOUSBRootHubDevice", "IOUSBDevice"},
                     {kDriverB, kDriverA}};
        d.registry = Entry("Root", "IORegistryEntry")
                         .Set("IOKitBuildVersion", Str("6.8"))
                         .Add(pci)
                         .Add(Entry("Driver2", kDriverB));
        f.Load(d);
    }

    // Each element stands for one reference. A test that releases a found handle itself, or
    // reloads the machine, must clear held first, or this release would be a fault.
    void TearDown() override {
        for (io_object_t h : held) IOObjectRelease(h);
    }

    // The entries of the recursive walk, by name, each kept (and released at the end).
    std::vector<std::string> Walk(IOOptionBits options) {
        io_iterator_t it = IO_OBJECT_NULL;
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns one.
        EXPECT_EQ(IORegistryCreateIterator(kIOMasterPortDefault, kIOServicePlane, options, &it), KERN_SUCCESS);
        std::vector<std::string> names;
        while (io_object_t e = IOIteratorNext(it)) {
            io_name_t name;
            EXPECT_EQ(IORegistryEntryGetName(e, name), KERN_SUCCESS);
            names.push_back(name);
            // The name is already copied, so the handle goes back at once and a walk leaves no
            // references behind.
            IOObjectRelease(e);
        }
        IOObjectRelease(it);
        return names;
    }

    // A held handle of the entry of this name.
    io_object_t Find(const std::string& name) {
        io_iterator_t it = IO_OBJECT_NULL;
        IORegistryCreateIterator(kIOMasterPortDefault, kIOServicePlane, kIORegistryIterateRecursively, &it);
        io_object_t found = IO_OBJECT_NULL;
        while (io_object_t e = IOIteratorNext(it)) {
            io_name_t n;
            IORegistryEntryGetName(e, n);
            // The first entry of that name in registry order wins. The loop still runs to the end,
            // giving back every other handle, including later entries of the same name.
            if (found == IO_OBJECT_NULL && name == n)
                found = e;
            else
                IOObjectRelease(e);
        }
        IOObjectRelease(it);
        // The reference from the iterator passes to held. A name that is not found gives the null
        // handle, which is not kept.
        if (found != IO_OBJECT_NULL) held.push_back(found);
        return found;
    }

    MachineFixture f;
    // The same handle stands here twice when an entry was found twice, because each Find adds a
    // reference.
    std::vector<io_object_t> held;
};

// The value is only borrowed; the caller still releases it. Anything that is not a string is read
// as a number, so just these two types may be passed.
std::string Describe(CFTypeRef v) {
    if (v == nullptr) return "none";
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        char buffer[64];
        CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8);
        return buffer;
    }
    // The signed 64-bit read keeps the sign, so RootHub's locationID prints as -47185920.
    SInt64 n = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    return std::to_string(n);
}

}  // namespace

// USBDisk's whole subtree comes before IOResources, its parent's sibling, and Driver2 is last as
// the root's second child. Without the recursive option only the root's two children appear.
TEST_F(IOKitLib, RecursiveIteratorWalksThePlaneRootFirstDepthFirst) {
    EXPECT_EQ(Walk(kIORegistryIterateRecursively),
              (std::vector<std::string>{"Root", "PCI", "RootHub", "USBDisk", "Driver", "Media", "Partition",
                                        "IOResources", "Driver2"}));
    EXPECT_EQ(Walk(0), (std::vector<std::string>{"PCI", "Driver2"}));
    // A start value other than null shows that the refused call clears the iterator.
    io_iterator_t it = 7;
    EXPECT_NE(IORegistryCreateIterator(kIOMasterPortDefault, "IODeviceTree", kIORegistryIterateRecursively, &it),
              KERN_SUCCESS);
    EXPECT_EQ(it, IO_OBJECT_NULL);
}

TEST_F(IOKitLib, ConformanceFollowsTheClassAncestry) {
    struct Case {
        const char* entry;
        const char* className;
        bool expected;
    } cases[] = {
        {"Media", "IOMedia", true},
        {"Media", "IOStorage", true},
        {"Media", "IOService", true},
        {"Media", "IORegistryEntry", true},
        {"Media", "IOUSBDevice", false},
        {"RootHub", "IOUSBDevice", true},
        {"USBDisk", "IOUSBRootHubDevice", false},
        {"Driver2", kDriverB, true},
        {"Driver2", kDriverA, true},
        {"Driver", kDriverB, false},
        {"PCI", "IOService", true},  // not listed: derives from IOService
        {"Root", "IORegistryEntry", true},
        {"Root", "IOService", false},
        {"Media", "IOMed", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IOObjectConformsTo(Find(c.entry), c.className), c.expected) << c.entry << " " << c.className;
    io_name_t cls;
    ASSERT_EQ(IOObjectGetClass(Find("Media"), cls), KERN_SUCCESS);
    EXPECT_STREQ(cls, "IOMedia");
    EXPECT_FALSE(IOObjectConformsTo(IO_OBJECT_NULL, "IOService"));
}

TEST_F(IOKitLib, SearchModes) {
    struct Case {
        const char* entry;
        const char* key;
        // As the groups below show, 3 searches upward, 1 downward, and 2 or 0 the entry alone.
        IOOptionBits options;
        // The text that Describe gives, so numbers are in decimal: 418 is the 0x1A2 of USBDisk.
        // The nearest value wins: from Driver, Size is 2000 upward, since USBDisk is met before
        // PCI, and 3000 downward, from Media.
        const char* expected;
    } cases[] = {
        // upward: the entry, then its parents; the nearest entry that has the key answers
        {"Driver", "locationID", 3, "418"},
        {"Partition", "locationID", 3, "418"},
        {"RootHub", "locationID", 3, "-47185920"},
        {"Driver", "Size", 3, "2000"},
        {"Media", "Size", 3, "3000"},
        {"Driver", "IOKitBuildVersion", 3, "6.8"},
        {"Driver", "BSD Name", 3, "none"},
        // downward: the entry, then its children depth-first
        {"Driver", "BSD Name", 1, "disk2"},
        {"Driver", "Size", 1, "3000"},
        {"Driver", "locationID", 1, "none"},
        {"PCI", "BSD Name", 1, "disk2"},
        {"Partition", "BSD Name", 1, "disk2s1"},
        // own: the parents flag without recursion does nothing
        {"Driver", "BSD Name", 2, "none"},
        {"Driver", "locationID", 2, "none"},
        {"Media", "BSD Name", 2, "disk2"},
        {"Media", "BSD Name", 0, "disk2"},
        // the layout keys are not properties
        {"Media", "IOObjectClass", 3, "none"},
        {"Media", "IORegistryEntryName", 1, "none"},
    };
    for (const Case& c : cases) {
        CFStringRef key = CFStringCreateWithCString(nullptr, c.key, kCFStringEncodingUTF8);
        CFTypeRef v = IORegistryEntrySearchCFProperty(Find(c.entry), kIOServicePlane, key, nullptr, c.options);
        EXPECT_EQ(Describe(v), c.expected) << c.entry << " " << c.key << " options " << c.options;
        // A found value is a new reference and goes back after Describe has read it. CFRelease
        // must not be given null, which the cases expecting none return.
        if (v != nullptr) CFRelease(v);
        CFRelease(key);
    }
    // Media does have this key, so the null answer comes from the plane name alone.
    EXPECT_EQ(IORegistryEntrySearchCFProperty(Find("Media"), "IODeviceTree", CFSTR("BSD Name"), nullptr, 0), nullptr);
}

TEST_F(IOKitLib, PropertiesAreNewReferences) {
    io_object_t media = Find("Media");
    CFTypeRef first = IORegistryEntryCreateCFProperty(media, CFSTR("BSD Name"), nullptr, 0);
    ASSERT_NE(first, nullptr);
    // The count is taken while first is held, so the second read must raise it by exactly one.
    // That holds only because both calls return the same object and not a copy.
    CFIndex count = CFGetRetainCount(first);
    CFTypeRef second = IORegistryEntrySearchCFProperty(media, kIOServicePlane, CFSTR("BSD Name"), nullptr, 1);
    EXPECT_TRUE(CFEqual(first, second));
    EXPECT_EQ(CFGetRetainCount(first), count + 1);
    CFRelease(second);
    CFRelease(first);
    // Keys must match in full: the trailing space makes this another key than Size.
    EXPECT_EQ(IORegistryEntryCreateCFProperty(media, CFSTR("Size "), nullptr, 0), nullptr);

    CFMutableDictionaryRef all = nullptr;
    ASSERT_EQ(IORegistryEntryCreateCFProperties(media, &all, nullptr, 0), KERN_SUCCESS);
    EXPECT_EQ(CFDictionaryGetCount(all), 2);  // BSD Name and Size
    CFRelease(all);

    io_name_t name;
    ASSERT_EQ(IORegistryEntryGetName(Find("IOResources"), name), KERN_SUCCESS);  // no name: the class stands
    EXPECT_STREQ(name, "IOResources");
}

TEST_F(IOKitLib, MatchingByClassConformance) {
    CFMutableDictionaryRef matching = IOServiceMatching("IOStorage");
    ASSERT_NE(matching, nullptr);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(matching, CFSTR("IOProviderClass")), CFSTR("IOStorage")));
    // The extra reference keeps the dictionary alive through the call, so its count can still be
    // read afterwards.
    CFRetain(matching);
    CFIndex count = CFGetRetainCount(matching);
    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &it), KERN_SUCCESS);
    EXPECT_EQ(CFGetRetainCount(matching), count - 1);  // the call took over one reference
    CFRelease(matching);
    std::vector<std::string> names;
    while (io_object_t e = IOIteratorNext(it)) {
        io_name_t name;
        IORegistryEntryGetName(e, name);
        names.push_back(name);
        IOObjectRelease(e);
    }
    IOObjectRelease(it);
    // Both entries are of class IOMedia, whose parent is IOStorage, so asking for the parent class
    // finds them, in registry order.
    EXPECT_EQ(names, (std::vector<std::string>{"Media", "Partition"}));

    // The dictionary needs no release here because the call uses it up. Driver and Driver2 both
    // conform to this class; Driver comes first in the registry.
    io_service_t first = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverA));
    io_name_t name;
    ASSERT_EQ(IORegistryEntryGetName(first, name), KERN_SUCCESS);
    EXPECT_STREQ(name, "Driver");
    IOObjectRelease(first);

    EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("NoSuchClass")), IO_OBJECT_NULL);
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &it), kIOReturnBadArgument);
    // A value other than the null port makes the write by IOMasterPort visible.
    mach_port_t port = 99;
    EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &port), KERN_SUCCESS);
    EXPECT_EQ(port, kIOMasterPortDefault);
}

TEST_F(IOKitLib, HandlesCountTheirReferences) {
    int base = capx::iokit::OutstandingReferences();
    io_object_t a = Find("Media");
    io_object_t b = Find("Media");
    held.clear();
    EXPECT_EQ(a, b);  // one handle per entry, holding two references now
    EXPECT_EQ(capx::iokit::OutstandingReferences(), base + 2);
    EXPECT_EQ(IOObjectRelease(a), KERN_SUCCESS);
    EXPECT_TRUE(IOObjectConformsTo(b, "IOMedia"));
    EXPECT_EQ(IOObjectRelease(b), KERN_SUCCESS);
    EXPECT_EQ(capx::iokit::OutstandingReferences(), base);
    EXPECT_FALSE(IOObjectConformsTo(b, "IOMedia"));  // a handle without references is dead

    // A held entry released twice is a fault that shows.
    int faults = capx::iokit::ReleaseFaultCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(IOObjectRelease(b), kIOReturnBadArgument);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(capx::iokit::ReleaseFaultCount(), faults + 1);
    // The line begins with the program's name, as every line the platform writes does.
    EXPECT_EQ(err.rfind("capacity-extender: IOObjectRelease: handle 0x", 0), 0u) << err;
    EXPECT_NE(err.find("holds no reference"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryCreateIterator(kIOMasterPortDefault, kIOServicePlane, kIORegistryIterateRecursively, &it),
              KERN_SUCCESS);
    EXPECT_TRUE(IOIteratorIsValid(it));
    IOObjectRelease(it);
    EXPECT_FALSE(IOIteratorIsValid(it));
    EXPECT_EQ(IOIteratorNext(it), IO_OBJECT_NULL);
    EXPECT_EQ(capx::iokit::OutstandingReferences(), base);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IOObjectRelease(it), kIOReturnBadArgument);  // released once too often, as an entry is
    EXPECT_NE(testing::internal::GetCapturedStderr().find("holds no reference"), std::string::npos);
    EXPECT_EQ(capx::iokit::ReleaseFaultCount(), faults + 2);

    // Released iterators are not kept: a program that walks the plane again and again holds
    // only the iterators it has not released.
    const int kept = capx::iokit::KeptIterators();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(IORegistryCreateIterator(kIOMasterPortDefault, kIOServicePlane, kIORegistryIterateRecursively, &it),
                  KERN_SUCCESS);
        IOObjectRelease(it);
    }
    EXPECT_EQ(capx::iokit::KeptIterators(), kept);
}

TEST_F(IOKitLib, ParentsChildrenAndTheRoot) {
    io_registry_entry_t parent = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetParentEntry(Find("Media"), kIOServicePlane, &parent), KERN_SUCCESS);
    io_name_t name;
    IORegistryEntryGetName(parent, name);
    EXPECT_STREQ(name, "Driver");
    IOObjectRelease(parent);
    io_registry_entry_t root = IORegistryGetRootEntry(kIOMasterPortDefault);
    // The root has no parent. The variable still holds the handle released above, so the null
    // check that follows shows that the refused call cleared it.
    EXPECT_NE(IORegistryEntryGetParentEntry(root, kIOServicePlane, &parent), KERN_SUCCESS);
    EXPECT_EQ(parent, IO_OBJECT_NULL);
    io_iterator_t children = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetChildIterator(root, kIOServicePlane, &children), KERN_SUCCESS);
    int n = 0;
    while (io_object_t c = IOIteratorNext(children)) {
        n++;
        IOObjectRelease(c);
    }
    // The two are PCI and Driver2; deeper entries do not count as children of the root.
    EXPECT_EQ(n, 2);
    IOObjectRelease(children);
    IOObjectRelease(root);
}

TEST_F(IOKitLib, OnlyTheDriverTakesPropertyWrites) {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
    // The handle and key are valid, so this status comes from the driver. The same holds for the
    // next write, although its entry has the driver's class.
    EXPECT_EQ(IORegistryEntrySetCFProperty(Find("Media"), CFSTR("ReplacePartitionMap"), data), kIOReturnUnsupported);
    EXPECT_EQ(IORegistryEntrySetCFProperty(Find("Driver"), CFSTR("Size"), data), kIOReturnUnsupported);
    // The null handle is refused before the driver is asked, hence the different status.
    EXPECT_EQ(IORegistryEntrySetCFProperty(IO_OBJECT_NULL, CFSTR("ReplacePartitionMap"), data), kIOReturnBadArgument);
    CFRelease(data);
}

// Stand-in drivers that log what the registry hands them: each answers its own status to a
// write and its own text for the key "Note".
struct Call {
    std::string driver, entry, key;
};
std::vector<Call> gCalls;

std::string EntryName(io_registry_entry_t entry) {
    io_name_t name = "";
    IORegistryEntryGetName(entry, name);
    return name;
}

template <int kStatus>
IOReturn LoggedSet(io_registry_entry_t entry, CFStringRef key, CFTypeRef value) {
    gCalls.push_back({std::to_string(kStatus), EntryName(entry), Describe(key)});
    return kStatus;
}

template <int kStatus>
bool LoggedCopy(io_registry_entry_t entry, CFStringRef key, CFTypeRef* value) {
    gCalls.push_back({std::to_string(kStatus), EntryName(entry), Describe(key)});
    if (!CFEqual(key, CFSTR("Note"))) return false;
    *value = CFStringCreateWithCString(nullptr, ("from " + std::to_string(kStatus)).c_str(), kCFStringEncodingUTF8);
    return true;
}

// The value of key on entry as Describe gives it; the reference is released.
std::string Read(io_registry_entry_t entry, CFStringRef key) {
    CFTypeRef v = IORegistryEntryCreateCFProperty(entry, key, nullptr, 0);
    std::string text = Describe(v);
    if (v != nullptr) CFRelease(v);
    return text;
}

const char* const kClassesA[] = {"NoSuchClass", kDriverA};
const char* const kClassesB[] = {kDriverB};
const capx::iokit::Driver kStandInA = {kClassesA, 2, LoggedSet<kIOReturnNotWritable>, LoggedCopy<kIOReturnNotWritable>};
const capx::iokit::Driver kStandInB = {kClassesB, 1, LoggedSet<kIOReturnBusy>, LoggedCopy<kIOReturnBusy>};
const capx::iokit::Driver kSilentB = {kClassesB, 1, nullptr, nullptr};

TEST_F(IOKitLib, PropertyWritesGoToTheDriverRegisteredForTheEntrysClass) {
    // The registry without any driver: the block driver that the fixture plugs in set aside.
    capx::iokit::UnregisterDriver(&capx::blockdriver::DriverTable());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
    EXPECT_EQ(IORegistryEntrySetCFProperty(Find("Driver"), CFSTR("ReplacePartitionMap"), data), kIOReturnUnsupported);
    EXPECT_EQ(Read(Find("Media"), CFSTR("BSD Name")), "disk2");
    EXPECT_EQ(Read(Find("Driver"), CFSTR("PartitionMapBackup")), "none");

    struct Case {
        std::vector<const capx::iokit::Driver*> registered;  // in this order
        const char* entry;
        IOReturn servedBy;  // the status of the stand-in that serves the entry; 0: none does
    };
    const Case cases[] = {
        {{}, "Driver", 0},
        {{&kStandInA}, "Driver", kIOReturnNotWritable},
        {{&kStandInA}, "Driver2", kIOReturnNotWritable},       // a class derived from A's
        {{&kStandInA}, "Media", 0},                            // no driver's class
        {{&kStandInA, &kStandInB}, "Driver2", kIOReturnBusy},  // the latest registered first
        {{&kStandInA, &kStandInB}, "Driver", kIOReturnNotWritable},
        {{&kStandInB, &kStandInA}, "Driver2", kIOReturnNotWritable},
        {{&kStandInA, &kStandInA}, "Driver", kIOReturnNotWritable},  // registered once only
        {{&kStandInA, &kSilentB}, "Driver2", 0},                     // empty members: the registry's own answers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry + (" after " + std::to_string(c.registered.size()) + " registrations"));
        for (const capx::iokit::Driver* d : c.registered) capx::iokit::RegisterDriver(d);
        gCalls.clear();
        io_object_t entry = Find(c.entry);
        const std::string by = std::to_string(c.servedBy);
        EXPECT_EQ(IORegistryEntrySetCFProperty(entry, CFSTR("ReplacePartitionMap"), data),
                  c.servedBy != 0 ? c.servedBy : kIOReturnUnsupported);
        EXPECT_EQ(Read(entry, CFSTR("Note")), c.servedBy != 0 ? "from " + by : "none");
        EXPECT_EQ(gCalls.size(), c.servedBy != 0 ? 2u : 0u);
        for (const Call& call : gCalls) {
            EXPECT_EQ(call.driver, by);
            EXPECT_EQ(call.entry, c.entry);
        }
        if (gCalls.size() == 2) {
            EXPECT_EQ(gCalls[0].key, "ReplacePartitionMap");
            EXPECT_EQ(gCalls[1].key, "Note");
        }
        // One unregistration takes a driver out, however often it was registered.
        for (const capx::iokit::Driver* d : c.registered) capx::iokit::UnregisterDriver(d);
        gCalls.clear();
        EXPECT_EQ(IORegistryEntrySetCFProperty(entry, CFSTR("ReplacePartitionMap"), data), kIOReturnUnsupported);
        EXPECT_TRUE(gCalls.empty());
    }
    CFRelease(data);
    capx::blockdriver::InstallDriver();
}

TEST_F(IOKitLib, ReloadingTheMachineRebuildsThePlane) {
    io_object_t media = Find("Media");
    // The reference belongs to the plane about to be replaced; releasing it in TearDown would be a
    // fault in the new one.
    held.clear();
    Description d;
    d.registry = Entry("Root", "IORegistryEntry").Add(Entry("Only", "IOService"));
    f.Load(d);
    // The new plane takes its handles from after the old block, so the old number lies below its
    // range and cannot name one of its entries.
    EXPECT_FALSE(IOObjectConformsTo(media, "IOMedia"));  // handles of the old plane are unknown
    EXPECT_EQ(Walk(kIORegistryIterateRecursively), (std::vector<std::string>{"Root", "Only"}));
    // The reference taken on Media went with the old plane, and Walk gave back all it took from
    // the new one.
    EXPECT_EQ(capx::iokit::OutstandingReferences(), 0);
}

// A reloaded machine's classes are its own: a class of the new plane is not taken for the
// class the old plane numbered alike, neither for conformance nor for the driver that serves it.
TEST_F(IOKitLib, ReloadingTheMachineForgetsTheOldClasses) {
    capx::iokit::RegisterDriver(&kStandInA);
    auto load = [this](const char* cls) {
        held.clear();
        Description d;
        d.registry = Entry("Root", "IORegistryEntry").Add(Entry("Only", cls));
        f.Load(d);
        return Find("Only");
    };
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
    io_object_t served = load(kDriverA);
    EXPECT_TRUE(IOObjectConformsTo(served, kDriverA));
    EXPECT_EQ(IORegistryEntrySetCFProperty(served, CFSTR("ReplacePartitionMap"), data), kIOReturnNotWritable);
    io_object_t other = load("IOOther");  // the same number of classes, the second one another
    EXPECT_FALSE(IOObjectConformsTo(other, kDriverA));
    EXPECT_TRUE(IOObjectConformsTo(other, "IOService"));
    EXPECT_EQ(IORegistryEntrySetCFProperty(other, CFSTR("ReplacePartitionMap"), data), kIOReturnUnsupported);
    CFRelease(data);
    capx::iokit::UnregisterDriver(&kStandInA);
    gCalls.clear();
}

TEST_F(IOKitLib, RequestedFailuresAreAnswered) {
    // The failures are kept for the whole process, not per plane, so they have to be cleared
    // before the test ends or later tests would meet them.
    capx::iokit::Failures fail;
    fail.serviceMatching = true;
    fail.createIterator = kIOReturnNoMemory;
    capx::iokit::SetFailures(fail);
    EXPECT_EQ(IOServiceMatching("IOService"), nullptr);
    io_iterator_t it = IO_OBJECT_NULL;
    EXPECT_EQ(IORegistryCreateIterator(kIOMasterPortDefault, kIOServicePlane, kIORegistryIterateRecursively, &it),
              kIOReturnNoMemory);
    capx::iokit::ClearFailures();
    // After clearing, the same call succeeds. Nothing takes this dictionary over, so the test
    // releases it.
    CFMutableDictionaryRef matching = IOServiceMatching("IOService");
    EXPECT_NE(matching, nullptr);
    if (matching != nullptr) CFRelease(matching);
}

// 100,000 classes in one line of descent and 2,000 entries at its far end: loading checks the
// ancestry for circles and matching answers for every entry, each class walked once (an
// ancestry walk per class and per entry took minutes).
TEST(IOKitLibLarge, LongAncestryLoadsAndMatchesInLinearTime) {
    const int n = 100000;
    Description d;
    d.classes.reserve(n);
    for (int i = 0; i < n; ++i)
        d.classes.emplace_back("C" + std::to_string(i), i + 1 < n ? "C" + std::to_string(i + 1) : kDriverA);
    Entry root("Root", "IORegistryEntry");
    for (int i = 0; i < 2000; ++i) root.Add(Entry("E" + std::to_string(i), i % 2 == 0 ? "C0" : "C50000"));
    d.registry = root;
    MachineFixture f;
    f.Load(d);
    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverA), &it), KERN_SUCCESS);
    int matched = 0;
    while (io_object_t e = IOIteratorNext(it)) {
        ++matched;
        io_name_t cls;
        ASSERT_EQ(IOObjectGetClass(e, cls), KERN_SUCCESS);
        EXPECT_TRUE(IOObjectConformsTo(e, "C50000"));
        EXPECT_EQ(IOObjectConformsTo(e, "C49999"), std::string(cls) == "C0") << cls;
        IOObjectRelease(e);
    }
    IOObjectRelease(it);
    EXPECT_EQ(matched, 2000);
}
