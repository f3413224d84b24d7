// SPDX-License-Identifier: GPL-2.0-or-later
// The interface and location description: every branch of the decision tree on small registry
// shapes, the realistic stacks, and the bounds of the 256-byte field.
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

// The caller owns the returned handle and must release it. The result is IO_OBJECT_NULL both when
// the matching call fails and when no service of the class exists, so callers test the handle
// alone.
io_service_t FirstService(const char* className) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    // The matching call consumes the dictionary made by IOServiceMatching on success and on
    // failure, so neither path releases it.
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &iterator) != KERN_SUCCESS)
        return IO_OBJECT_NULL;
    // The service carries a reference of its own and stays valid after the iterator is released on
    // the next line.
    io_service_t service = IOIteratorNext(iterator);
    IOObjectRelease(iterator);
    return service;
}

// Takes the entry by value and hands it back, so calls nest inside the Add chains that build a
// tree. Properties are set in list order.
Entry WithProps(Entry entry, const Props& props) {
    for (const auto& [key, value] : props) entry.Set(key, value);
    return entry;
}

// "Protocol Characteristics" with the interconnect and further members.
Props Protocol(const Value& interconnect, const Props& more = {}) {
    // The further members go inside the dictionary, next to "Physical Interconnect". Properties
    // that belong on the registry entry itself, such as "Channel", must be added with Join
    // instead, because the code under test reads the two places differently.
    Props members = {{"Physical Interconnect", interconnect}};
    members.insert(members.end(), more.begin(), more.end());
    return {{"Protocol Characteristics", Dict(members)}};
}

// Works on its own copy of a, so shared lists such as the ATA one can be extended for a single row
// without changing the others.
Props Join(Props a, const Props& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Value Text(const std::string& text) { return Bytes(std::vector<UInt8>(text.begin(), text.end())); }

// A registry shape: controller > nub > driver > device below it (which publishes the
// characteristics, as a block-storage device does) > media.
struct Shape {
    const char* label;
    // The controller and nub are ancestors of the driver, where the description starts, so the
    // upward-only searches can see them. Properties in below sit on a descendant and are reached
    // only by the typed look-ups.
    Props controller, nub, below;
    // The whole text, compared exactly; an empty string means that no description is produced.
    std::string expected;
};

class InterfaceInfoTest : public ::testing::Test {
protected:
    // The description of the driver entry of root, checked to stay inside its field and to
    // give back every registry handle it took.
    std::string Describe(const Entry& root, const std::string& label) {
        Description d;
        d.registry = root;
        machine_.Load(d);
        // The description starts at the driver, not at the media, so each tree needs an entry of
        // this class. The first match is taken.
        io_service_t driver = FirstService(kDriverClassUSA);
        EXPECT_NE(driver, IO_OBJECT_NULL) << label;
        // Taken while the driver handle is already held, so that handle counts on both sides of
        // the later comparison and only references kept by the call show up.
        int baseline = capx::iokit::OutstandingReferences();

        // The 256-byte field is followed by 32 guard bytes. The fill value makes a write past the
        // end visible: an overrun by one byte changes index 256, the first one the loop below
        // checks.
        unsigned char field[256 + 32];
        memset(field, 'z', sizeof field);
        IOKitUtilsGetDeviceInterfaceInfo(driver, field);

        // Must come before the driver is released, or the count would be one below the baseline.
        EXPECT_EQ(capx::iokit::OutstandingReferences(), baseline) << label << ": a registry handle was kept";
        for (size_t i = 256; i < sizeof field; i++)
            EXPECT_EQ(field[i], 'z') << label << ": byte " << i << " written past the field";
        IOObjectRelease(driver);
        // Read after the last release so that this one is covered as well.
        EXPECT_EQ(capx::iokit::ReleaseFaultCount(), 0) << label;
        // Byte 0 is the length and the text starts at byte 1. The field is unsigned, so a length
        // of 255 is not read as negative.
        return std::string(reinterpret_cast<char*>(field) + 1, field[0]);
    }

    std::string Describe(const Shape& s) {
        // One straight chain, with the characteristics normally on the device under the driver. A
        // row may also put them on the nub to test which one is found first.
        Entry root = MachineRoot({WithProps(Entry("controller", "IOService"), s.controller)
                                      .Add(WithProps(Entry("nub", "IOService"), s.nub)
                                               .Add(Entry("driver", kDriverClassUSA)
                                                        .Add(WithProps(Entry("device", "IOService"), s.below)
                                                                 .Add(Entry("media", "IOMedia")))))});
        return Describe(root, s.label);
    }

    MachineFixture machine_;
};

// The rows follow the order of decisions: unit number, bus id, location, channel, device type,
// socket type. A bus id of 0, 0, 0, 0x1A becomes "0000001A" and then "1A"; four zero bytes strip
// to nothing and are shown as "0". A location of 300 characters does not fit the 256-byte buffer,
// so its conversion fails and gives "0" instead of a cut text.
TEST_F(InterfaceInfoTest, ATABranch) {
    // These go on the nub. Without a unit number the bus id is never looked at, so rows that leave
    // it out end with the interconnect, plus its location if there is one.
    const Props unit0 = {{"unit number", Int(0)}};
    const Props unit1 = {{"unit number", Int(1)}};
    const Props ata = Protocol(Str("ATA"));
    // The device type is searched for within "Generic", so "Gen" and even an empty type lead to
    // the socket type, while "Generic ATA" does not. Where no later step finds usable text, the
    // plain "ATA" composed at the start remains.
    const Shape shapes[] = {
        {"bus id 1, unit 0", {{"AAPL,bus-id", Bytes({0x01})}}, unit0, ata, "ATA Bus 1: Dev 0"},
        {"bus id 0, unit 1", {{"AAPL,bus-id", Bytes({0x00})}}, unit1, ata, "ATA Bus 0: Dev 1"},
        {"4 big-endian bytes", {{"AAPL,bus-id", Bytes({0, 0, 0, 2})}}, unit0, ata, "ATA Bus 2: Dev 0"},
        {"bus id 0x1A", {{"AAPL,bus-id", Bytes({0, 0, 0, 0x1A})}}, unit0, ata, "ATA Bus 1A: Dev 0"},
        {"all-zero bus id", {{"AAPL,bus-id", Bytes({0, 0, 0, 0})}}, unit0, ata, "ATA Bus 0: Dev 0"},
        {"empty bus id", {{"AAPL,bus-id", Bytes({})}}, unit0, ata, "ATA Bus 0: Dev 0"},
        {"bus id not data", {{"AAPL,bus-id", Int(2)}}, unit1, ata, "ATA Bus ???: Dev 1"},
        {"bus id wins over location",
         {{"AAPL,bus-id", Bytes({1})}, {"io-device-location", Text("Channel 0")}},
         unit0,
         ata,
         "ATA Bus 1: Dev 0"},
        {"bus id below is not searched", {}, unit0, Join(ata, {{"AAPL,bus-id", Bytes({1})}}), "ATA"},
        {"location with Channel", {{"io-device-location", Text("Channel 1")}}, unit0, ata, "Serial ATA Channel 1"},
        {"location with its terminating zero",
         {{"io-device-location", Text(std::string("Channel 1") + '\0')}},
         unit0,
         ata,
         "Serial ATA Channel 1"},
        {"location without Channel", {{"io-device-location", Text("Bay 3")}}, unit1, ata, "ATA Bus Bay 3: Dev 1"},
        {"empty location", {{"io-device-location", Text("")}}, unit0, ata, "ATA Bus 0: Dev 0"},
        {"location too long for text",
         {{"io-device-location", Text(std::string(300, 'L'))}},
         unit0,
         ata,
         "ATA Bus 0: Dev 0"},
        {"location not data", {{"io-device-location", Str("Channel 1")}}, unit0, ata, "ATA Bus ???: Dev 0"},
        {"Channel drops the unit", {}, Join(unit1, {{"Channel", Int(0)}}), ata, "Channel: 0"},
        {"Channel 2", {}, Join(unit0, {{"Channel", Int(2)}}), ata, "Channel: 2"},
        {"Channel found below", {}, unit0, Join(ata, {{"Channel", Int(3)}}), "Channel: 3"},
        {"Generic leads to socket type",
         {{"device-type", Str("Generic")}, {"socket type", Str("ATA-6")}},
         unit0,
         ata,
         "socket type: ATA-6"},
        {"Gen is part of Generic",
         {{"device-type", Str("Gen")}, {"socket type", Str("Bay")}},
         unit0,
         ata,
         "socket type: Bay"},
        {"empty device type", {{"device-type", Str("")}, {"socket type", Str("Bay")}}, unit0, ata, "socket type: Bay"},
        {"Generic ATA is a device type",
         {{"device-type", Str("Generic ATA")}, {"socket type", Str("Bay")}},
         unit0,
         ata,
         "device-type: Generic ATA"},
        {"other device type", {{"device-type", Str("ata")}}, unit0, ata, "device-type: ata"},
        {"Generic without socket type", {{"device-type", Str("Generic")}}, unit0, ata, "ATA"},
        {"socket type not a string", {{"device-type", Str("Generic")}, {"socket type", Int(1)}}, unit0, ata, "ATA"},
        {"device type not a string", {{"device-type", Bytes({'a'})}}, unit0, ata, "ATA"},
        {"nothing but the unit", {}, unit0, ata, "ATA"},
        {"no unit: the location",
         {},
         {},
         Protocol(Str("ATA"), {{"Physical Interconnect Location", Str("Internal")}}),
         "ATA Internal"},
        {"no unit, no location", {}, {}, ata, "ATA"},
        {"no unit, location not a string",
         {},
         {},
         Protocol(Str("ATA"), {{"Physical Interconnect Location", Int(1)}}),
         "ATA"},
        {"no unit: bus id not used", {{"AAPL,bus-id", Bytes({2})}}, {}, ata, "ATA"},
        {"ATAPI", {{"AAPL,bus-id", Bytes({0})}}, unit1, Protocol(Str("ATAPI")), "ATAPI Bus 0: Dev 1"},
        {"Serial ATA", {{"AAPL,bus-id", Bytes({2})}}, unit0, Protocol(Str("Serial ATA")), "Serial ATA Bus 2: Dev 0"},
        {"lower-case ata is not ATA", {{"AAPL,bus-id", Bytes({2})}}, unit0, Protocol(Str("sata")), ""},
    };
    for (const Shape& s : shapes) EXPECT_EQ(Describe(s), s.expected) << s.label;
}

// "ATAPI over SCSI" contains both names and is described as SCSI because that test comes first. A
// SCSI identifier of the wrong type gives an empty text and does not fall back to "SCSI Target".
// The GUID keeps its leading zeros in hexadecimal, whereas locationID is signed decimal: 0x1A2
// reads 418.
TEST_F(InterfaceInfoTest, OtherBranches) {
    const Shape shapes[] = {
        {"SCSI identifier", {}, {}, Protocol(Str("SCSI"), {{"SCSI Target Identifier", Int(3)}}), "SCSI:  ID = 3"},
        {"SCSI Target elsewhere", {}, {{"SCSI Target", Int(5)}}, Protocol(Str("SCSI")), "SCSI:  ID = 5"},
        {"SCSI identifier not a number beside a SCSI Target",
         {},
         {{"SCSI Target", Int(5)}},
         Protocol(Str("SCSI"), {{"SCSI Target Identifier", Str("3")}}),
         ""},
        {"SCSI without a target", {}, {}, Protocol(Str("SCSI")), ""},
        {"SCSI before ATA",
         {{"AAPL,bus-id", Bytes({1})}},
         {{"unit number", Int(0)}, {"SCSI Target", Int(6)}},
         Protocol(Str("ATAPI over SCSI")),
         "ATAPI over SCSI:  ID = 6"},
        {"FireWire GUID in hexadecimal",
         {{"GUID", Number(kCFNumberSInt64Type, 0x0030650001234567LL)}},
         {},
         Protocol(Str("FireWire")),
         "FireWire:  GUID = 0030650001234567"},
        {"FireWire without GUID", {}, {}, Protocol(Str("FireWire")), ""},
        {"USB locationID in decimal", {}, {{"locationID", Int(0x1A2)}}, Protocol(Str("USB")), "USB:  locationID = 418"},
        {"USB locationID negative",
         {},
         {{"locationID", Int(-47185920)}},
         Protocol(Str("USB")),
         "USB:  locationID = -47185920"},
        {"USB without locationID", {}, {}, Protocol(Str("USB")), ""},
        {"Fibre Channel Interface", {}, {}, Protocol(Str("Fibre Channel Interface")), "Fibre Channel Interface"},
        {"Fibre Channel alone", {}, {}, Protocol(Str("Fibre Channel")), ""},
        {"unknown interconnect", {}, {{"locationID", Int(1)}}, Protocol(Str("Ethernet")), ""},
        {"no Protocol Characteristics", {{"AAPL,bus-id", Bytes({1})}}, {{"unit number", Int(0)}}, {}, ""},
        {"Protocol Characteristics not a dictionary", {}, {}, {{"Protocol Characteristics", Str("ATA")}}, ""},
        {"interconnect not a string", {}, {}, Protocol(Int(1)), ""},
        {"interconnect not ASCII", {}, {{"unit number", Int(0)}}, Protocol(Str("ATA \xC3\xA9")), ""},
        {"upward wins over downward",
         {},
         Join(Protocol(Str("USB")), {{"locationID", Int(7)}}),
         Protocol(Str("SCSI")),
         "USB:  locationID = 7"},
    };
    for (const Shape& s : shapes) EXPECT_EQ(Describe(s), s.expected) << s.label;
}

// A length byte holds at most 255, so longer compositions lose their tail. An interconnect that
// cannot be converted whole is different: 255 characters plus the terminator fill the buffer
// exactly, while 256 fail and leave the description empty.
TEST_F(InterfaceInfoTest, LongTextsAreCutTo255Characters) {
    // 243 characters; with the 13 of " Bus 2: Dev 0" that makes 256, so just the final "0" is cut
    // off.
    std::string longATA = "ATA" + std::string(240, 'a');
    // Only 127 of these 200 bytes are expected in the text: they make 254 digits, which leaves
    // room for a terminator in 256 bytes, and a 128th would not.
    std::vector<UInt8> longBusId(200, 0x11);
    std::string busHex;
    // After the 8 characters of "ATA Bus " only 247 of these 254 digits fit, so the device part is
    // cut away entirely.
    for (int i = 0; i < 127; i++) busHex += "11";
    const Shape shapes[] = {
        {"long interconnect, Bus form",
         {{"AAPL,bus-id", Bytes({2})}},
         {{"unit number", Int(0)}},
         Protocol(Str(longATA)),
         (longATA + " Bus 2: Dev 0").substr(0, 255)},
        {"long interconnect, USB form",
         {},
         {{"locationID", Int(-47185920)}},
         Protocol(Str("USB" + std::string(240, 'u'))),
         ("USB" + std::string(240, 'u') + ":  locationID = -47185920").substr(0, 255)},
        {"interconnect of 255 characters",
         {},
         {},
         Protocol(Str("Fibre Channel Interface" + std::string(232, 'f'))),
         "Fibre Channel Interface" + std::string(232, 'f')},
        {"interconnect too long to convert",
         {},
         {},
         Protocol(Str("Fibre Channel Interface" + std::string(233, 'f'))),
         ""},
        {"bus id over 127 bytes shows 127",
         {{"AAPL,bus-id", Bytes(longBusId)}},
         {{"unit number", Int(0)}},
         Protocol(Str("ATA")),
         ("ATA Bus " + busHex + ": Dev 0").substr(0, 255)},
        {"long location with Channel",
         {{"io-device-location", Text("Channel " + std::string(237, 'c'))}},
         {{"unit number", Int(0)}},
         Protocol(Str("ATA")),
         ("Serial ATA Channel " + std::string(237, 'c')).substr(0, 255)},
        {"long socket type",
         {{"device-type", Str("")}, {"socket type", Str(std::string(255, 's'))}},
         {{"unit number", Int(0)}},
         Protocol(Str("ATA")),
         ("socket type: " + std::string(255, 's')).substr(0, 255)},
    };
    for (const Shape& s : shapes) EXPECT_EQ(Describe(s), s.expected) << s.label;
}

// Uses the shared stack builders in place of the four-entry Shape, so the properties lie where
// those stacks put them. The second row passes bus 0 and unit 1, which come back as "Bus 0: Dev
// 1". The Serial ATA text contains "Channel" and therefore shows no unit.
TEST_F(InterfaceInfoTest, RealisticStacks) {
    struct Row {
        const char* label;
        Entry stack;
        std::string expected;
    } rows[] = {
        {"KeyLargo ATA bus 2", KeyLargoATAStack({.bsdName = "disk0"}), "ATA Bus 2: Dev 0"},
        {"KeyLargo ATA bus 0, slave", KeyLargoATAStack({.bsdName = "disk1"}, 0, 1), "ATA Bus 0: Dev 1"},
        {"K2 Serial ATA", K2SerialATAStack({.bsdName = "disk0"}), "Serial ATA Channel 0"},
        {"USB flash disk", USBDiskStack({.bsdName = "disk2", .productName = "Flash Disk", .vendorName = "CBM"}),
         "USB:  locationID = -47185920"},
        {"FireWire disk", FireWireDiskStack({.bsdName = "disk3"}), "FireWire:  GUID = 0030650001234567"},
    };
    // Calls the overload that takes a finished tree, so the guard-byte and handle checks run for
    // these stacks too.
    for (const Row& row : rows) EXPECT_EQ(Describe(MachineRoot({row.stack}), row.label), row.expected) << row.label;
}

}  // namespace
}  // namespace capx::test
