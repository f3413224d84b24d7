// SPDX-License-Identifier: GPL-2.0-or-later
// Registry stacks of drives in the shapes real machines publish them, for machine descriptions
// in tests (see MachineFixture.h). Each stack is the chain from a bus below the platform
// expert down to the whole-disk IOMedia, with the block-storage driver entry standing where
// the disk's own driver sits. MachineRoot puts stacks together under one root.
//
//   capx::test::Description d;
//   d.registry = capx::test::MachineRoot({capx::test::KeyLargoATAStack({.bsdName = "disk2"})});
//
// Where a shape comes from (the dumps are kept with the project's shared test data):
//   KeyLargoATAStack  a PowerMac3,4 device tree: mac-io, ata-4@1F000 with "AAPL,bus-id" as 4
//                     big-endian bytes (00000002 is bus 2), the disk on unit 0; the chain below the
//                     ATA nub as the iMac G5 boot path shows it.
//   K2SerialATAStack  the iMac G5 (PowerMac12,1) boot path: k2-sata-root@C, k2-sata@0,
//                     ATADeviceNub@0, the disk driver, IOATABlockStorageDevice,
//                     IOBlockStorageDriver, the media named "<product> <product>", partitions
//                     below IOApplePartitionScheme named like "Apple_HFS_Untitled_2@5".
//   USBDiskStack      the MacBook2,1 dump: "Flash Disk@fd300000" (locationID 0xFD300000, a
//                     signed 32-bit number: -47185920), IOUSBInterface@0, IOUSBMassStorageClass,
//                     IOSCSIPeripheralDeviceNub with the "Protocol Characteristics" of a real nub,
//                     the driver where IOSCSIPeripheralDeviceType00 sits, IOBlockStorageServices,
//                     IOBlockStorageDriver, "<vendor> <product> Media".
//   FireWireDiskStack the controller part of the same dumps (FRWR@3, AppleFWOHCI,
//                     IOFireWireController); the device, unit and SBP-2 entries below it follow
//                     the SCSI layering above, as no real FireWire disk stack was found.
//   WholeDiskMedia    the whole-disk IOMedia of the OS X 10.10 dumps, its properties in their
//                     order ("BSD Name", "Size", "Preferred Block Size", "IOMediaIcon" ...).
#ifndef CAPX_TESTS_SUPPORT_REGISTRYSTACKS_H
#define CAPX_TESTS_SUPPORT_REGISTRYSTACKS_H

#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <vector>

#include "tests/support/MachineFixture.h"

namespace capx::test {

// The four classes of the block-storage driver.
extern const char* const kDriverClassUSA;    // "com_VexmorUSA_ATA6BlockStorageDriver"
extern const char* const kDriverClassATA6;   // "com_VexmorSoftwareCorp_driver_VexmorATA6"
extern const char* const kDriverClassATA6b;  // "com_VexmorSoftwareCorp_driver_VexmorATA6b"
extern const char* const kDriverClassATA6c;  // "com_VexmorSoftwareCorp_driver_VexmorATA6c"

// A partition of the drive's map: IOMedia "<bsdName>s<slice>" below IOApplePartitionScheme.
// Its entry is named "<content>_<name>@<slice>", spaces in the name written as "_".
struct PartitionSpec {
    int slice = 1;
    std::string content = "Apple_HFS";
    SInt64 sizeBytes = 0;
    std::string name = "Untitled";
};

struct DriveSpec {
    std::string driverClass = kDriverClassUSA;
    std::string bsdName = "disk1";
    SInt64 sizeBytes = 250059350016;  // a 250 GB ATA-6 disk
    std::string productName = "Maxtor 6Y250P0";
    std::string vendorName = "Maxtor";
    std::string revision = "YAR41BW0";
    std::vector<PartitionSpec> partitions = {};
};

// The whole-disk IOMedia named name, with its partitions (if any) below it.
Entry WholeDiskMedia(const DriveSpec& drive, const std::string& name, const std::string& iconFile = "Internal.icns");

// A parallel ATA disk on a KeyLargo ATA bus whose "AAPL,bus-id" holds busId as 4 big-endian
// bytes; the ATA nub carries "unit number" unit. The block-storage device below the driver
// publishes "Device Characteristics" and "Protocol Characteristics" {"ATA", "Internal"}.
Entry KeyLargoATAStack(const DriveSpec& drive, UInt32 busId = 2, SInt32 unit = 0);

// A Serial ATA disk on a K2 controller: no bus id; the k2-sata@0 entry carries
// "io-device-location" as data holding the text deviceLocation, and the interconnect reads
// interconnect.
Entry K2SerialATAStack(const DriveSpec& drive, const std::string& deviceLocation = "Channel 0",
                       const std::string& interconnect = "Serial ATA");

// A USB disk whose device entry carries "locationID" as a signed 32-bit number.
Entry USBDiskStack(const DriveSpec& drive, SInt32 locationID = -47185920);

// A FireWire disk whose device entry carries a 64-bit "GUID".
Entry FireWireDiskStack(const DriveSpec& drive, SInt64 guid = 0x0030650001234567LL);

// The root of the service plane, the platform expert of model below it, and the stacks below that.
Entry MachineRoot(const std::vector<Entry>& stacks, const std::string& model = "PowerMac3,4",
                  const std::string& expertClass = "MacRISC2PE");

// The entry named name anywhere in the tree (depth-first), or null.
Entry* FindEntry(Entry& root, const std::string& name);

}  // namespace capx::test

#endif
