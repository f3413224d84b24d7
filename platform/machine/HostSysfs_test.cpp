// SPDX-License-Identifier: GPL-2.0-or-later
// The interconnect a disk's sysfs device path tells: the kind a Mac would name, where the
// disk sits, the entry that publishes it, and the USB location, FireWire GUID or SCSI address.
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/machine/HostMachinePrivate.h"
#include "tests/support/MachineFixture.h"

namespace machine = capx::machine;

namespace {

// Checks TellInterconnect against device paths of the kinds it tells apart. WriteAttribute first
// lays out a small sysfs tree in a temporary folder, because the ATA and FireWire cases read files
// below the path (sata_spd and guid). The remaining cases are made-up paths, for which the text of
// the path and the removable flag are enough.
void WriteAttribute(const capx::test::TempDir& tree, const std::string& relative, const std::string& text) {
    std::string path = tree.Path(relative);
    // Makes each parent folder from the outside in. mkdir fails for those that exist already,
    // which does no harm; a folder that is really missing shows when fopen fails.
    for (size_t i = tree.Dir().size() + 1; i < path.size(); i++)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    FILE* f = fopen(path.c_str(), "w");
    // In a helper an ASSERT ends only the helper, not the test that called it.
    ASSERT_NE(f, nullptr) << path;
    fprintf(f, "%s\n", text.c_str());
    fclose(f);
}

}  // namespace

TEST(HostInterconnect, DevicePathsTellTheInterconnect) {
    capx::test::TempDir tree;
    // ata3 has a link with a speed and so counts as Serial ATA; ata1 below reports an unknown
    // speed and stays ATA.
    WriteAttribute(tree, "devices/pci0000:00/0000:00:1f.2/ata3/link3/ata_link/link3/sata_spd", "6.0 Gbps");
    WriteAttribute(tree, "devices/pci0000:00/0000:00:1f.1/ata1/link1/ata_link/link1/sata_spd", "<unknown>");
    WriteAttribute(tree, "devices/pci0000:00/0000:00:1c.0/fw1/guid", "0x0030e0f4e0123456");
    struct Case {
        std::string path;
        bool removable;
        const char* expected;
    } const cases[] = {
        {tree.Path("devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0"), false,
         "Serial ATA Internal ATADeviceNub@0"},
        {tree.Path("devices/pci0000:00/0000:00:1f.1/ata1/host0/target0:0:1/0:0:1:0"), false,
         "ATA Internal ATADeviceNub@1"},
        {tree.Path("devices/pci0000:00/0000:00:1f.1/ata1/host0/target0:0:0/0:0:0:0"), true,
         "ATA External ATADeviceNub@0"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.0/host6/target6:0:0/6:0:0:0", true,
         "USB External IOSCSIPeripheralDeviceNub locationID 0x2140000"},  // bus 2, hub port 1, port 4
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-16/3-16:1.0/host7/target7:0:0/7:0:0:0", false,
         "USB External IOSCSIPeripheralDeviceNub"},  // port 16 has no nibble
        {tree.Path("devices/pci0000:00/0000:00:1c.0/fw1/fw1.0/host8/target8:0:0/8:0:0:0"), false,
         "FireWire External IOSCSIPeripheralDeviceNub GUID 0x30e0f4e0123456"},
        {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", false,
         "PCI-Express Internal IONVMeBlockStorageDevice"},
        {"/sys/devices/pci0000:00/0000:00:10.0/host0/target0:0:3/0:0:3:0", false,
         "SCSI Internal IOSCSIPeripheralDeviceNub target 3 lun 0"},
        {"/sys/devices/pci0000:00/0000:00:04.0/virtio2/host0/target0:0:0/0:0:0:2", false,
         "SCSI Internal IOSCSIPeripheralDeviceNub target 0 lun 2"},
        {"/sys/devices/pci0000:00/0000:00:02.0/virtio1", false, "Virtual Interface Internal IOBlockStorageDevice"},
        {"", false, "Virtual Interface Internal IOBlockStorageDevice"},
        {"/sys/devices/platform/soc/mmc0/mmc0:0001", true, " External IOBlockStorageDevice"},
    };
    for (const Case& c : cases) {
        machine::host::Interconnect ic = machine::host::TellInterconnect(c.path, c.removable);
        // One space joins kind, location and nub name, so the mmc case, whose kind is empty, is
        // expected to start with a space.
        std::string got = ic.kind + " " + ic.location + " " + ic.nubName;
        // At most one of the three flags is set, as each belongs to its own branch of
        // TellInterconnect; with none set the suffix stays empty.
        char extra[96] = "";
        // The format drops leading zeros, so 0x02140000 appears as 0x2140000.
        if (ic.hasUSBLocation) snprintf(extra, sizeof extra, " locationID 0x%x", static_cast<unsigned>(ic.usbLocation));
        if (ic.hasGUID) snprintf(extra, sizeof extra, " GUID 0x%llx", static_cast<unsigned long long>(ic.guid));
        if (ic.hasSCSIAddress)
            snprintf(extra, sizeof extra, " target %lld lun %lld", static_cast<long long>(ic.scsiTarget),
                     static_cast<long long>(ic.scsiLun));
        EXPECT_EQ(got + extra, c.expected) << c.path;
    }
}
