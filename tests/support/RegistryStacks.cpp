// SPDX-License-Identifier: GPL-2.0-or-later
// Registry stacks of drives for machine descriptions in tests, modelled on real registry and
// device-tree dumps (see RegistryStacks.h for which shape comes from where).
#include "tests/support/RegistryStacks.h"

#include <stdio.h>

namespace capx::test {

// Builds trees of Entry values that describe one drive each, from a bus entry down to the
// whole-disk media and its partitions. The two ATA stacks share ATADiskChain, while the USB and
// FireWire stacks hang the driver below a SCSI nub; all four end in BlockStorageDriver, which
// calls WholeDiskMedia. A parent holds its children by value, so trees grow from the bottom up: an
// entry has to be complete before it is added, as a later change to the local variable would not
// reach the copy in the parent. MachineRoot joins finished stacks under one root, and FindEntry
// gives access to an entry inside a finished tree.
const char* const kDriverClassUSA = "com_VexmorUSA_ATA6BlockStorageDriver";
const char* const kDriverClassATA6 = "com_VexmorSoftwareCorp_driver_VexmorATA6";
const char* const kDriverClassATA6b = "com_VexmorSoftwareCorp_driver_VexmorATA6b";
const char* const kDriverClassATA6c = "com_VexmorSoftwareCorp_driver_VexmorATA6c";

namespace {

// The unit of a BSD name: disk12 gives 12.
SInt64 BSDUnit(const std::string& bsdName) {
    SInt64 unit = 0;
    for (size_t i = 4; i < bsdName.size() && bsdName[i] >= '0' && bsdName[i] <= '9'; i++)
        unit = unit * 10 + (bsdName[i] - '0');
    return unit;
}

std::vector<UInt8> BigEndian32(UInt32 value) {
    return {UInt8(value >> 24), UInt8(value >> 16), UInt8(value >> 8), UInt8(value)};
}

std::vector<UInt8> TextBytes(const std::string& text) { return std::vector<UInt8>(text.begin(), text.end()); }

Value DeviceCharacteristics(const DriveSpec& drive) {
    return Dict({{"Vendor Name", Str(drive.vendorName)},
                 {"Product Name", Str(drive.productName)},
                 {"Product Revision Level", Str(drive.revision)}});
}

// The driver entry, named after its class as real drivers without a location are.
Entry DriverEntry(const DriveSpec& drive) {
    Entry driver(drive.driverClass, drive.driverClass);
    driver.Set("IOClass", Str(drive.driverClass)).Set("IOProbeScore", Int(10000));
    return driver;
}

// IOBlockStorageDriver and the whole-disk media below it.
Entry BlockStorageDriver(const DriveSpec& drive, const std::string& mediaName, const std::string& iconFile) {
    Entry storage("IOBlockStorageDriver", "IOBlockStorageDriver");
    storage.Set("Statistics", Dict({{"Operations (Read)", Int(0)}, {"Operations (Write)", Int(0)}}));
    storage.Add(WholeDiskMedia(drive, mediaName, iconFile));
    return storage;
}

// ATADeviceNub@unit, the driver, IOATABlockStorageDevice (with both characteristics) and the
// block storage below it.
Entry ATADiskChain(const DriveSpec& drive, SInt32 unit, const std::string& interconnect, const std::string& mediaName) {
    Entry blockDevice("IOATABlockStorageDevice", "IOATABlockStorageDevice");
    blockDevice.Set("Device Characteristics", DeviceCharacteristics(drive))
        .Set("Protocol Characteristics",
             Dict({{"Physical Interconnect", Str(interconnect)}, {"Physical Interconnect Location", Str("Internal")}}))
        .Add(BlockStorageDriver(drive, mediaName, "Internal.icns"));

    Entry nub("ATADeviceNub@" + std::to_string(unit), "ATADeviceNub");
    nub.Set("unit number", Int(unit))
        .Set("ata device type", Str("ata"))
        .Set("device model", Str(drive.productName))
        .Set("device revision", Str(drive.revision))
        .Add(DriverEntry(drive).Add(blockDevice));
    return nub;
}

}  // namespace

Entry WholeDiskMedia(const DriveSpec& drive, const std::string& name, const std::string& iconFile) {
    Entry media(name, "IOMedia");
    media.Set("Removable", Bool(false))
        .Set("Content", Str("Apple_partition_scheme"))
        .Set("Whole", Bool(true))
        .Set("Leaf", Bool(drive.partitions.empty()))
        .Set("BSD Name", Str(drive.bsdName))
        .Set("Ejectable", Bool(false))
        .Set("Preferred Block Size", Int(512))
        .Set("IOMediaIcon", Dict({{"IOBundleResourceFile", Str(iconFile)},
                                  {"CFBundleIdentifier", Str("com.apple.iokit.IOStorageFamily")}}))
        .Set("BSD Minor", Int(BSDUnit(drive.bsdName) * 32))
        .Set("Writable", Bool(true))
        .Set("BSD Major", Int(14))
        .Set("Size", Int(drive.sizeBytes))
        .Set("Open", Bool(true))
        .Set("Content Hint", Str(""))
        .Set("BSD Unit", Int(BSDUnit(drive.bsdName)));
    media.Add(Entry("IOMediaBSDClient", "IOMediaBSDClient"));

    if (!drive.partitions.empty()) {
        Entry scheme("IOApplePartitionScheme", "IOApplePartitionScheme");
        for (const PartitionSpec& p : drive.partitions) {
            std::string slice = std::to_string(p.slice);
            std::string name = p.name;
            for (char& c : name)
                if (c == ' ') c = '_';
            Entry partition(p.content + "_" + name + "@" + slice, "IOMedia");
            partition.Set("Removable", Bool(false))
                .Set("Content", Str(p.content))
                .Set("Whole", Bool(false))
                .Set("Leaf", Bool(true))
                .Set("BSD Name", Str(drive.bsdName + "s" + slice))
                .Set("Preferred Block Size", Int(512))
                .Set("Partition ID", Int(p.slice))
                .Set("Size", Int(p.sizeBytes))
                .Set("BSD Unit", Int(BSDUnit(drive.bsdName)))
                .Add(Entry("IOMediaBSDClient", "IOMediaBSDClient"));
            scheme.Add(partition);
        }
        media.Add(scheme);
    }
    return media;
}

Entry KeyLargoATAStack(const DriveSpec& drive, UInt32 busId, SInt32 unit) {
    Entry channel("ata-4@1F000", "AppleMacIODevice");
    channel.Set("name", Bytes(TextBytes(std::string("ata-4") + '\0')))
        .Set("model", Bytes(TextBytes(std::string("ata-4") + '\0')))
        .Set("compatible", Bytes(TextBytes(std::string("keylargo-ata") + '\0')))
        .Set("device_type", Bytes(TextBytes(std::string("ata") + '\0')))
        .Set("AAPL,connector", Bytes(TextBytes(std::string("ata") + '\0')))
        .Set("cable-type", Bytes(TextBytes(std::string("80-conductor") + '\0')))
        .Set("AAPL,bus-id", Bytes(BigEndian32(busId)))
        .Add(Entry("AppleKeyLargoATA", "AppleKeyLargoATA")
                 .Add(ATADiskChain(drive, unit, "ATA", drive.productName + " Media")));

    Entry macIO("mac-io@17", "IOPCIDevice");
    macIO.Set("name", Bytes(TextBytes(std::string("mac-io") + '\0')))
        .Set("model", Bytes(TextBytes(std::string("AAPL,Keylargo") + '\0')))
        .Add(Entry("KeyLargo", "KeyLargo").Add(channel));

    Entry pci("pci@F2000000", "IOPlatformDevice");
    pci.Set("model", Bytes(TextBytes(std::string("AAPL,UniNorth") + '\0')))
        .Add(Entry("AppleMacRiscPCI", "AppleMacRiscPCI").Add(macIO));
    return pci;
}

Entry K2SerialATAStack(const DriveSpec& drive, const std::string& deviceLocation, const std::string& interconnect) {
    Entry sata("k2-sata@0", "IOService");
    sata.Set("io-device-location", Bytes(TextBytes(deviceLocation)))
        .Add(Entry("AppleK2SATA", "AppleK2SATA")
                 .Add(ATADiskChain(drive, 0, interconnect, drive.productName + " " + drive.productName)));

    Entry root("k2-sata-root@C", "IOPCIDevice");
    root.Add(Entry("AppleK2SATARoot", "AppleK2SATARoot").Add(sata));

    Entry ht("ht@0,f2000000", "IOPlatformDevice");
    ht.Add(Entry("AppleMacRiscHT", "AppleMacRiscHT")
               .Add(Entry("pci@3", "IOPCIDevice").Add(Entry("IOPCI2PCIBridge", "IOPCI2PCIBridge").Add(root))));
    return ht;
}

Entry USBDiskStack(const DriveSpec& drive, SInt32 locationID) {
    char location[16];
    snprintf(location, sizeof location, "%x", (unsigned)locationID);

    Entry nub("IOSCSIPeripheralDeviceNub", "IOSCSIPeripheralDeviceNub");
    nub.Set("IOProviderClass", Str("IOSCSIProtocolServices"))
        .Set("Peripheral Device Type", Int(0))
        .Set("Vendor Identification", Str(drive.vendorName))
        .Set("Protocol Characteristics", Dict({{"Physical Interconnect", Str("USB")},
                                               {"Read Time Out Duration", Int(30000)},
                                               {"Physical Interconnect Location", Str("External")},
                                               {"Write Time Out Duration", Int(30000)}}))
        .Set("Product Identification", Str(drive.productName))
        .Set("Product Revision Level", Str(drive.revision))
        .Add(DriverEntry(drive)
                 .Set("Device Characteristics", DeviceCharacteristics(drive))
                 .Add(Entry("IOBlockStorageServices", "IOBlockStorageServices")
                          .Add(BlockStorageDriver(drive, drive.vendorName + " " + drive.productName + " Media",
                                                  "External.icns"))));

    Entry device(drive.productName + "@" + location, "IOUSBDevice");
    device.Set("USB Product Name", Str(drive.productName))
        .Set("USB Vendor Name", Str(drive.vendorName))
        .Set("USB Address", Int(3))
        .Set("PortNum", Int(3))
        .Set("locationID", Int(locationID))
        .Set("kHasMSCInterface", Bool(true))
        .Add(Entry("IOUSBCompositeDriver", "IOUSBCompositeDriver"))
        .Add(Entry("IOUSBInterface@0", "IOUSBInterface")
                 .Add(Entry("IOUSBMassStorageClass", "IOUSBMassStorageClass").Add(nub)));

    Entry hub("EHC2@1D,7", "IOPCIDevice");
    hub.Add(Entry("AppleUSBEHCI", "AppleUSBEHCI").Add(device));
    return hub;
}

Entry FireWireDiskStack(const DriveSpec& drive, SInt64 guid) {
    char guidText[24];
    snprintf(guidText, sizeof guidText, "%llx", (unsigned long long)guid);

    Entry nub("IOSCSIPeripheralDeviceNub", "IOSCSIPeripheralDeviceNub");
    nub.Set("Peripheral Device Type", Int(0))
        .Set("Vendor Identification", Str(drive.vendorName))
        .Set("Product Identification", Str(drive.productName))
        .Set("Protocol Characteristics",
             Dict({{"Physical Interconnect", Str("FireWire")}, {"Physical Interconnect Location", Str("External")}}))
        .Add(DriverEntry(drive)
                 .Set("Device Characteristics", DeviceCharacteristics(drive))
                 .Add(Entry("IOBlockStorageServices", "IOBlockStorageServices")
                          .Add(BlockStorageDriver(drive, drive.vendorName + " " + drive.productName + " Media",
                                                  "External.icns"))));

    Entry device(std::string("IOFireWireDevice@") + guidText, "IOFireWireDevice");
    device.Set("GUID", Number(kCFNumberSInt64Type, guid))
        .Set("FireWire Product Name", Str(drive.productName))
        .Set("FireWire Vendor Name", Str(drive.vendorName))
        .Add(Entry(std::string("IOFireWireUnit"), "IOFireWireUnit")
                 .Add(Entry("IOFireWireSBP2Target", "IOFireWireSBP2Target")
                          .Add(Entry("IOFireWireSBP2LUN", "IOFireWireSBP2LUN")
                                   .Add(Entry("IOFireWireSerialBusProtocolTransport",
                                              "IOFireWireSerialBusProtocolTransport")
                                            .Add(nub)))));

    Entry controller("FRWR@3", "IOPCIDevice");
    controller.Add(Entry("AppleFWOHCI", "AppleFWOHCI")
                       .Add(Entry("IOFireWireController", "IOFireWireController")
                                .Add(Entry("IOFireWireLocalNode", "IOFireWireLocalNode"))
                                .Add(device)));
    return controller;
}

Entry MachineRoot(const std::vector<Entry>& stacks, const std::string& model, const std::string& expertClass) {
    Entry expert(model, expertClass);
    expert.Set("model", Bytes(TextBytes(model + '\0')));
    for (const Entry& stack : stacks) expert.Add(stack);
    Entry root("Root", "IORegistryEntry");
    root.Add(expert);
    return root;
}

Entry* FindEntry(Entry& root, const std::string& name) {
    if (root.name == name) return &root;
    for (Entry& child : root.children) {
        if (Entry* found = FindEntry(child, name)) return found;
    }
    return nullptr;
}

}  // namespace capx::test
