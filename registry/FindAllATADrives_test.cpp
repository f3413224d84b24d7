// SPDX-License-Identifier: GPL-2.0-or-later
// Drive enumeration against machine descriptions: records numbered across the four driver
// classes, a class derived from a listed one taken twice, the table's 63 records, drives
// without a BSD name or a size, registry failures, and the references the pass keeps.
#include "registry/FindAllATADrives.h"

#include <IOKit/IOKitLib.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

#include "platform/IOKit/IOKitTesting.h"
#include "shell/ControlHelpers.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/RegistryStacks.h"

namespace {

using namespace capx::shelltest;
namespace t = capx::test;

// Gives each test a described machine and the popup the pass writes into. A test builds a
// Description, runs the pass through Enumerate, then checks its two results against each other:
// the records in table_ and the items of the popup menu. SetUp leaves the popup with two items, so
// record i belongs to Items()[2 + i]. The number Enumerate returns is how many registry references
// the pass still holds.
class FindAllATADrivesTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // A skip in the base SetUp returns from that function only, so without this check the rest
        // would run on a fixture that is not set up.
        if (IsSkipped()) return;
        MakeBundle();
        MakeMainWindow();
        ASSERT_EQ(AddSeparatorToPopupRef(gMainWindowRef, 1), noErr);
    }

    void TearDown() override {
        // Injected failures live outside the fixture, so they are cleared here as well, for a test
        // that ended before its own clean-up.
        capx::iokit::ClearFailures();
        ShellFixture::TearDown();
    }

    // Loads the machine and runs the pass; the references the pass left held.
    int Enumerate(const t::Description& description, SInt32* result) {
        machine_.Load(description);
        // Taken after Load, so references made while the machine is loaded do not count towards
        // the pass.
        int before = capx::iokit::OutstandingReferences();
        *result = FindAllATADrives();
        return capx::iokit::OutstandingReferences() - before;
    }

    std::vector<hl::MenuItemView> Items() { return hl::MenuItems(hl::ControlMenu(Popup())); }

    t::MachineFixture machine_;
};

TEST_F(FindAllATADrivesTest, RecordsAreNumberedAcrossTheFourClassNames) {
    // The registry order differs from the expected one: P5 stands first there and must still
    // become record 4, because its class is walked last.
    t::DriveSpec usb{.driverClass = t::kDriverClassATA6c, .bsdName = "disk5", .productName = "P5"};
    t::DriveSpec sata{.driverClass = t::kDriverClassATA6b, .bsdName = "disk4", .productName = "P4"};
    t::DriveSpec ata{.driverClass = t::kDriverClassUSA, .bsdName = "disk1", .productName = "P1"};
    t::Description d;
    d.registry = t::MachineRoot({
        t::USBDiskStack(usb),
        t::K2SerialATAStack(sata),
        t::KeyLargoATAStack(ata),
        t::DriveEntry(t::kDriverClassATA6, "disk3", 300000000000LL, "P3"),
        t::DriveEntry(t::kDriverClassUSA, "disk2", 200000000000LL, "P2"),
        t::DriveEntry("IOBlockStorageDriver", "disk9", 100000000000LL, "NotOurs"),
    });
    SInt32 result = -1;
    int held = Enumerate(d, &result);
    EXPECT_EQ(result, 0);

    // Class by class, each in registry order.
    const char* const expected[][3] = {
        {"P1", "/dev/rdisk1", t::kDriverClassUSA},   {"P2", "/dev/rdisk2", t::kDriverClassUSA},
        {"P3", "/dev/rdisk3", t::kDriverClassATA6},  {"P4", "/dev/rdisk4", t::kDriverClassATA6b},
        {"P5", "/dev/rdisk5", t::kDriverClassATA6c},
    };
    auto items = Items();
    // Two items from SetUp plus five drives; disk9, whose class is not one of the four, adds none.
    ASSERT_EQ(items.size(), 2u + 5u);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        const DriveInfoRecord& r = table_[i];
        EXPECT_EQ(items[2 + i].text, expected[i][0]);  // record i is item i + 3
        EXPECT_STREQ(r.productNameCStr, expected[i][0]);
        // A Pascal string has its length in byte 0 and its text from byte 1, so the text is cut by
        // that length and not by a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.productNamePStr + 1), r.productNamePStr[0]),
                  expected[i][0]);
        EXPECT_STREQ(r.rawDevicePath, expected[i][1]);
        // The handle is used after the pass has ended, which works only because the record keeps
        // its reference.
        EXPECT_TRUE(IOObjectConformsTo(r.driverEntry, expected[i][2]));
        EXPECT_GT(r.deviceSizeBytes, 0);
        EXPECT_NE(r.sizeText[0], '\0');
        EXPECT_NE(r.mediaIconFullPath[0], '\0');
        EXPECT_EQ(r.volumeCount, 0);
    }
    EXPECT_GT(table_[0].interfaceInfoPStr[0], 0);  // the ATA stack describes its bus
    EXPECT_EQ(hl::ControlMaximum(Popup()), 7);
    EXPECT_EQ(held, 5);  // the records' driver entries, nothing else
    EXPECT_EQ(capx::iokit::ReleaseFaultCount(), 0);
}

TEST_F(FindAllATADrivesTest, AClassDerivedFromAListedOneIsTakenInBothWalks) {
    t::Description d;
    // Makes kDriverClassATA6c a subclass of kDriverClassATA6b. Service matching also finds
    // subclasses, so the single entry turns up in the walk for each of the two names.
    d.classes = {{t::kDriverClassATA6c, t::kDriverClassATA6b}};
    d.registry = t::MachineRoot({t::DriveEntry(t::kDriverClassATA6c, "disk2", 250000000000LL, "Derived")});
    SInt32 result = -1;
    int held = Enumerate(d, &result);
    EXPECT_EQ(result, 0);
    auto items = Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].text, "Derived");
    EXPECT_EQ(items[3].text, "Derived");
    EXPECT_STREQ(table_[0].rawDevicePath, "/dev/rdisk2");
    EXPECT_STREQ(table_[1].rawDevicePath, "/dev/rdisk2");
    // Both records name the same registry entry, yet each holds a reference of its own.
    EXPECT_EQ(held, 2);
}

TEST_F(FindAllATADrivesTest, TheSixtyFourthDriveGetsNoRecordAndNoItem) {
    std::vector<t::Entry> drives;
    for (int i = 0; i < 64; i++)
        drives.push_back(
            t::DriveEntry(t::kDriverClassUSA, "disk" + std::to_string(i), 250000000000LL, "D" + std::to_string(i)));
    drives.push_back(t::DriveEntry(t::kDriverClassATA6, "disk99", 250000000000LL, "Later"));
    t::Description d;
    d.registry = t::MachineRoot(drives);
    SInt32 result = -1;
    int held = Enumerate(d, &result);
    EXPECT_EQ(result, 0);
    auto items = Items();
    ASSERT_EQ(items.size(), 2u + 63u);
    EXPECT_EQ(items.back().text, "D62");
    EXPECT_STREQ(table_[62].rawDevicePath, "/dev/rdisk62");
    EXPECT_EQ(hl::ControlMaximum(Popup()), 65);
    EXPECT_EQ(held, 63);  // the 64th entry and the iterator were given back
    EXPECT_EQ(capx::iokit::ReleaseFaultCount(), 0);
}

TEST_F(FindAllATADrivesTest, DrivesWithoutBSDNameOrSizeAreStillListed) {
    t::Entry bare(t::kDriverClassUSA, t::kDriverClassUSA);
    bare.Set("Device Characteristics", t::Dict({{"Product Name", t::Str("Bare")}}));
    t::Description d;
    d.registry = t::MachineRoot({bare, t::DriveEntry(t::kDriverClassUSA, "disk3", 0, "Empty")});
    // The table is cleared when it is made, and enumeration clears the fields around the volume
    // arrays again: what an earlier owner left there must not show.
    for (int r = 0; r < 2; r++) {
        char* record = reinterpret_cast<char*>(&table_[r]);
        const size_t volumesEnd = offsetof(DriveInfoRecord, volumes) + sizeof table_[r].volumes;
        memset(record, 0xA5, offsetof(DriveInfoRecord, volumes));
        memset(record + volumesEnd, 0xA5, sizeof(DriveInfoRecord) - volumesEnd);
    }
    SInt32 result = -1;
    Enumerate(d, &result);
    EXPECT_EQ(result, 0);
    auto items = Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].text, "Bare");
    EXPECT_STREQ(table_[0].rawDevicePath, "");
    EXPECT_EQ(table_[0].deviceSizeBytes, 0);
    EXPECT_STREQ(table_[0].sizeText, "");
    EXPECT_EQ(table_[0].volumeCount, 0);
    EXPECT_EQ(items[3].text, "Empty");
    EXPECT_STREQ(table_[1].rawDevicePath, "/dev/rdisk3");
    EXPECT_STREQ(table_[1].sizeText, "");
    for (int r = 0; r < 2; r++) {
        const DriveInfoRecord& record = table_[r];
        const char* bytes = reinterpret_cast<const char*>(&record);
        auto allZero = [&](const void* field, size_t size) {
            const char* p = static_cast<const char*>(field);
            return std::all_of(p, p + size, [](char c) { return c == 0; });
        };
        EXPECT_TRUE(allZero(record.sizeText, sizeof record.sizeText)) << "record " << r;
        EXPECT_TRUE(allZero(record.volumes, sizeof record.volumes)) << "record " << r;
        EXPECT_TRUE(allZero(bytes + offsetof(DriveInfoRecord, rawDevicePath) + strlen(record.rawDevicePath),
                            sizeof record.rawDevicePath - strlen(record.rawDevicePath)))
            << "record " << r;
    }
}

TEST_F(FindAllATADrivesTest, RegistryFailuresEndThePassWithTheirResult) {
    // A missing matching dictionary ends the pass with 0, just like a machine without drives,
    // while a failed iterator call hands its own error code through.
    struct Row {
        const char* name;
        capx::iokit::Failures failures;
        SInt32 result;
    } const rows[] = {
        {"no drive", {}, 0},
        {"no matching dictionary", {.serviceMatching = true}, 0},
        {"no iterator", {.createIterator = kIOReturnNoMemory}, kIOReturnNoMemory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        t::Description d;
        // The failure rows do have a drive to find, so an unchanged popup there comes from the
        // failure and not from an empty machine.
        if (strcmp(row.name, "no drive") != 0)
            d.registry = t::MachineRoot({t::DriveEntry(t::kDriverClassUSA, "disk1", 250000000000LL, "P1")});
        machine_.Load(d);
        capx::iokit::SetFailures(row.failures);
        EXPECT_EQ(FindAllATADrives(), row.result);
        capx::iokit::ClearFailures();
        EXPECT_EQ(Items().size(), 2u);  // the popup's own item and the separator
    }
}

TEST_F(FindAllATADrivesTest, TheDrivesIconFileGoesToItsPopupItem) {
    t::Description d;
    // The machine's system files lie below a temporary root. The record keeps the path as the
    // system would name it, while the popup item gets the file found below that root.
    d.systemRoot = machine_.Path("root");
    std::string kextResources = machine_.Path("root/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources");
    ASSERT_TRUE(std::filesystem::create_directories(kextResources));
    ASSERT_TRUE(hl::WriteIconFile(kextResources + "/Internal.icns"));
    t::DriveSpec withIcon{.bsdName = "disk1", .productName = "P1"};
    // The second drive publishes no icon: its path names no file.
    d.registry = t::MachineRoot(
        {t::KeyLargoATAStack(withIcon), t::DriveEntry(t::kDriverClassUSA, "disk2", 250000000000LL, "P2")});
    SInt32 result = -1;
    Enumerate(d, &result);
    auto items = Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_STREQ(table_[0].mediaIconFullPath,
                 "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources/Internal.icns");
    EXPECT_EQ(items[2].iconFile, kextResources + "/Internal.icns");
    EXPECT_EQ(items[3].iconFile, "");  // a missing icon file gives the item no icon
}

}  // namespace
