// SPDX-License-Identifier: GPL-2.0-or-later
// The demo machine: a description and sparse disk images of drives worth trying the utility
// on, written on first use when CAPX_MACHINE names no machine (and by `capx-machine demo DIR`).
//
//   disk1  250 GB ATA drive whose map stops at the 128 GB limit, a free entry at its end;
//          journaled HFS Plus volume "Macintosh HD"
//   disk2  120 GB ATA drive (below the size the utility works on); HFS wrapper around HFS Plus
//   disk3  300 GB FireWire drive whose last entry is not free; HFS Plus volume
//   disk4  500 GB Serial ATA drive already extended; HFS Plus volume
//   disk0  40 GB start-up drive of the system's own ATA driver, which the utility does not list
//
// Each drive carries the registry properties its interconnect publishes; the driver entries are
// of the four classes of the block-storage driver. The images are sparse: only the map and the
// volume headers take room. machine.plist is written last, so that a description is only ever
// found beside complete images.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <plist/plist.h>

#include "machine/Machine.h"
#include "platform/machine/DemoMachinePrivate.h"

namespace capx::machine {
namespace {

using demo::MapEntry;
using demo::VolumeFormat;

// As unsigned 32-bit values these widen cleanly in a 64-bit product but wrap in a 32-bit one. The
// 268435200 blocks of disk1's volume times 512 is 137438822400, which is why entry counts are cast
// to uint64_t before they are multiplied by kBlock.
enum : uint32_t { kBlock = 512, kHFSStatus = 0x40000033, kMapStatus = 0x3 };

// libplist copies the text into the new node, so callers may pass the c_str() of a string that
// dies at the end of the statement.
plist_t Str(const char* s) { return plist_new_string(s); }
plist_t Int(uint64_t v) { return plist_new_uint(v); }
// The length is explicit because the bytes may hold zeros, as the bus numbers in Registry() do,
// and text passed this way carries no terminator unless the caller counts it.
plist_t Data(const void* bytes, size_t n) { return plist_new_data(static_cast<const char*>(bytes), n); }

// The new dictionary takes ownership of each value, so a node may be given to one parent only and
// must not be freed separately afterwards. This lets calls nest, with the whole tree released
// through its root.
plist_t Dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
    plist_t d = plist_new_dict();
    for (const auto& [key, value] : items) plist_dict_set_item(d, key, value);
    return d;
}

// A registry entry in the layout of ioreg -a.
plist_t Entry(const char* name, const char* objectClass,
              std::initializer_list<std::pair<const char*, plist_t>> props = {}) {
    plist_t e = Dict(props);
    // Name and class are set after props, so they replace any value props gave for the same two
    // keys.
    plist_dict_set_item(e, "IORegistryEntryName", Str(name));
    plist_dict_set_item(e, "IOObjectClass", Str(objectClass));
    return e;
}

// Hangs child below parent and returns child, so that a caller can build a path downwards one
// level at a time. The parent owns the child from here on, yet the pointer stays usable: the tree
// holds the node itself, and more can be added below it later.
plist_t Child(plist_t parent, plist_t child) {
    plist_t children = plist_dict_get_item(parent, "IORegistryEntryChildren");
    // The children array is made with the first child, so leaf entries carry no such key. Later
    // calls find the array and append, keeping siblings in call order.
    if (children == nullptr) {
        children = plist_new_array();
        plist_dict_set_item(parent, "IORegistryEntryChildren", children);
    }
    plist_array_append_item(children, child);
    return child;
}

// A map entry needs no DemoVolume. The third entry of disk4 has none: MediaStack() still publishes
// disk4s3, but WriteImages() gives it no headers, no image of its own and no record among the
// volumes.
struct DemoVolume {
    uint32_t slot;  // map entry (from 1) that holds it
    const char* name;
    VolumeFormat format;
    uint64_t freeBytes;
};

struct DemoDrive {
    const char* bsdName;
    const char* mediaName;  // the IOMedia entry's name
    // Sets the length of the image file and the Size of the whole-disk entry, whatever the map
    // says.
    uint64_t blocks;        // the drive's size in 512-byte blocks
    // Goes only into block 0 of the image. It may be smaller than blocks, and on disk1 that
    // difference is the point: the map describes 268435455 blocks of a drive that has 488397168.
    uint32_t sbBlkCount;
    // Position matters: entry i is written to block i + 1 of the image and named as slice i + 1,
    // so inserting an entry renumbers those behind it and the slots in volumes must follow.
    std::vector<MapEntry> map;
    std::vector<DemoVolume> volumes;
};

// The ull suffix makes the free-space products 64-bit; 140 * kGB would not fit in 32 bits.
const uint64_t kGB = 1000ull * 1000 * 1000;

// Registry() picks drives by index, so the order disk0 to disk4 must stay. Within a map each entry
// starts where the one before it ends. On disk1, 64 + 268435200 = 268435264, and the free entry's
// 191 blocks lead to 268435455, equal to sbBlkCount; the remaining 219961713 blocks of the drive
// lie outside the map.
std::vector<DemoDrive> Drives() {
    return {
        {"disk0",
         "ST340014A Media",
         78165360,
         78165360,
         {{1, 63, "Apple", "Apple_partition_map", kMapStatus},
          {64, 262144, "Macintosh", "Apple_Driver_ATA", 0x303},
          {262208, 77903136, "Boot", "Apple_HFS", kHFSStatus},
          {78165344, 16, "", "Apple_Free", 0}},
         {{3, "Boot", VolumeFormat::HFSPlusJournaled, 12 * kGB}}},
        {"disk1",
         "Maxtor 6Y250P0 Media",
         488397168,
         268435455,
         {{1, 63, "Apple", "Apple_partition_map", kMapStatus},
          {64, 268435200, "Macintosh HD", "Apple_HFS", kHFSStatus},
          {268435264, 191, "", "Apple_Free", 0}},
         {{2, "Macintosh HD", VolumeFormat::HFSPlusJournaled, 52 * kGB}}},
        {"disk2",
         "IC35L120AVV207-0 Media",
         241254720,
         241254720,
         {{1, 63, "Apple", "Apple_partition_map", kMapStatus},
          {64, 241254640, "Archive", "Apple_HFS", kHFSStatus},
          {241254704, 16, "", "Apple_Free", 0}},
         {{2, "Archive", VolumeFormat::HFSWrapper, 31 * kGB}}},
        {"disk3",
         "ST3300831A Media",
         586072368,
         586072368,
         {{1, 63, "Apple", "Apple_partition_map", kMapStatus},
          {64, 586072304, "FireWire Backup", "Apple_HFS", kHFSStatus}},
         {{2, "FireWire Backup", VolumeFormat::HFSPlus, 140 * kGB}}},
        // Extended before: the new partition ends 17 blocks before the end, a 16-block free
        // entry behind it, and the drive's last block in no entry.
        {"disk4",
         "WDC WD5000KS-00MNB0 Media",
         976773168,
         976773168,
         {{1, 63, "Apple", "Apple_partition_map", kMapStatus},
          {64, 268435423, "Media", "Apple_HFS", kHFSStatus},
          {268435487, 708337664, "Apple_HFS_Untitled_2", "Apple_HFS", kHFSStatus},
          {976773151, 16, "", "Apple_Free", 0}},
         {{2, "Media", VolumeFormat::HFSPlus, 20 * kGB}}},
    };
}

// The whole drive's IOMedia with its partitions below it.
plist_t MediaStack(plist_t parent, const DemoDrive& d, const char* iconBundle, const char* iconFile) {
    // The levels run from the given driver entry through the block-storage driver, the whole disk
    // and the partition scheme to the slices, which are siblings below the scheme.
    plist_t bsd = Child(parent, Entry("IOBlockStorageDriver", "IOBlockStorageDriver"));
    plist_t media = Child(bsd, Entry(d.mediaName, "IOMedia",
                                     {{"BSD Name", Str(d.bsdName)},
                                      {"Size", Int(d.blocks * kBlock)},
                                      {"Preferred Block Size", Int(kBlock)},
                                      {"Whole", plist_new_bool(1)},
                                      {"Writable", plist_new_bool(1)},
                                      {"Content", Str("Apple_partition_scheme")},
                                      {"IOMediaIcon", Dict({{"CFBundleIdentifier", Str(iconBundle)},
                                                            {"IOBundleResourceFile", Str(iconFile)}})}}));
    plist_t scheme = Child(media, Entry("IOApplePartitionScheme", "IOApplePartitionScheme"));
    for (size_t i = 0; i < d.map.size(); ++i) {
        const MapEntry& e = d.map[i];
        // Free space gets no media entry, but it still uses up its number because the names come
        // from i. On disk4 this yields s1, s2 and s3, and no s4.
        if (strcmp(e.type, "Apple_Free") == 0) continue;
        std::string slice = std::string(d.bsdName) + "s" + std::to_string(i + 1);
        // The suffix is the same number as in the slice name, so disk1s2 is called "Macintosh
        // HD@2". "Untitled" stands in for an empty map name; in the present tables only free
        // entries have one, and those were skipped above.
        std::string name = std::string(e.name[0] != '\0' ? e.name : "Untitled") + "@" + std::to_string(i + 1);
        Child(scheme, Entry(name.c_str(), "IOMedia",
                            {{"BSD Name", Str(slice.c_str())},
                             {"Size", Int(static_cast<uint64_t>(e.count) * kBlock)},
                             {"Preferred Block Size", Int(kBlock)},
                             {"Whole", plist_new_bool(0)},
                             {"Writable", plist_new_bool(1)},
                             {"Content", Str(e.type)},
                             {"Partition ID", Int(i + 1)}}));
    }
    return media;
}

// The class doubles as the entry's name. The start-up drive does not go through here, because its
// entry has neither a vendor name nor the segment alignment property.
plist_t DriverEntry(const char* driverClass, const char* interconnect, const char* location, const char* vendor,
                    const char* product) {
    return Entry(driverClass, driverClass,
                 {{"Protocol Characteristics", Dict({{"Physical Interconnect", Str(interconnect)},
                                                     {"Physical Interconnect Location", Str(location)}})},
                  {"Device Characteristics", Dict({{"Vendor Name", Str(vendor)}, {"Product Name", Str(product)}})},
                  {"IOMinimumSegmentAlignmentByteCount", Int(4)}});
}

// Builds the tree from the top down and returns its root, which the caller then owns. The drives
// are placed by their index in Drives(), not looked up by name, and each one hangs under a
// different kind of path so that the ways of locating a drive differ.
plist_t Registry(const std::vector<DemoDrive>& drives) {
    plist_t root = Entry("Root", "IORegistryEntry");
    plist_t platform = Child(root, Entry("PowerMac3,6", "IOPlatformExpertDevice", {{"model", Str("PowerMac3,6")}}));

    // Two parallel ATA buses of the mac-io controller; Open Firmware gives the bus number
    // as data, four bytes on one bus and one byte on the other.
    plist_t pci = Child(platform, Entry("pci@f2000000", "AppleMacRiscPCI"));
    plist_t macio = Child(pci, Entry("mac-io@17", "KeyLargo"));
    // The four bytes are big-endian, most significant first, and read as bus 2. The single byte
    // below reads as bus 0, so a reader has to go by the length of the data.
    const uint8_t busTwo[] = {0, 0, 0, 2};
    const uint8_t busZero[] = {0};
    plist_t ata4 = Child(macio, Entry("ata-4@1f000", "KeyLargoATA",
                                      {{"AAPL,bus-id", Data(busTwo, sizeof busTwo)}, {"device_type", Str("ata")}}));
    plist_t nub = Child(ata4, Entry("ATADeviceNub@0", "IOATADevice", {{"unit number", Int(0)}}));
    // The product name keeps its trailing blanks, and the one on disk2 has blanks on both sides,
    // while the media names in Drives() have none. The two match only after trimming.
    plist_t drv = Child(nub, DriverEntry("com_VexmorUSA_ATA6BlockStorageDriver", "ATA", "Internal", "Maxtor",
                                         "Maxtor 6Y250P0          "));
    MediaStack(drv, drives[1], "com.apple.iokit.IOStorageFamily", "Internal.icns");

    plist_t ata3 = Child(macio, Entry("ata-3@20000", "KeyLargoATA",
                                      {{"AAPL,bus-id", Data(busZero, sizeof busZero)}, {"device_type", Str("ata")}}));
    plist_t bootNub = Child(ata3, Entry("ATADeviceNub@0", "IOATADevice", {{"unit number", Int(0)}}));
    plist_t bootDrv = Child(
        bootNub, Entry("IOATABlockStorageDriver", "IOATABlockStorageDriver",
                       {{"Protocol Characteristics", Dict({{"Physical Interconnect", Str("ATA")},
                                                           {"Physical Interconnect Location", Str("Internal")}})},
                        {"Device Characteristics", Dict({{"Product Name", Str("ST340014A")}})}}));
    MediaStack(bootDrv, drives[0], "com.apple.iokit.IOStorageFamily", "Internal.icns");
    // The second device on the same bus: disk0 and disk2 share one bus number and are told apart
    // by unit number 0 or 1.
    plist_t slaveNub = Child(ata3, Entry("ATADeviceNub@1", "IOATADevice", {{"unit number", Int(1)}}));
    plist_t drv2 = Child(slaveNub, DriverEntry("com_VexmorSoftwareCorp_driver_VexmorATA6", "ATA", "Internal", "IBM",
                                               "  IC35L120AVV207-0  "));
    MediaStack(drv2, drives[2], "com.apple.iokit.IOStorageFamily", "Internal.icns");

    // A FireWire enclosure: the GUID is published by the FireWire device, above the driver.
    plist_t pci2 = Child(platform, Entry("pci@f4000000", "AppleMacRiscPCI"));
    plist_t fw = Child(pci2, Entry("firewire@e", "AppleFWOHCI"));
    // The controller has a GUID of its own above the device's. Going up from the driver, the
    // device is met first, so the nearest GUID is the enclosure's and the next one is the
    // computer's.
    plist_t controller = Child(
        fw, Entry("IOFireWireController", "IOFireWireController", {{"GUID", Int(0x000A27FFFE00C0DEull)}}));
    // The values agree with each other: the top 24 bits of the GUID, 0x0030E0, are the Vendor_ID,
    // and the entry's name ends in the GUID in hexadecimal without its leading zeros.
    plist_t device = Child(controller, Entry("IOFireWireDevice@30e0f4e0123456", "IOFireWireDevice",
                                             {{"GUID", Int(0x0030E0F4E0123456ull)}, {"Vendor_ID", Int(0x0030E0)}}));
    plist_t unit = Child(device, Entry("IOFireWireUnit", "IOFireWireUnit"));
    plist_t sbp2 = Child(unit, Entry("IOFireWireSBP2Target", "IOFireWireSBP2Target"));
    plist_t drv3 = Child(sbp2, DriverEntry("com_VexmorSoftwareCorp_driver_VexmorATA6b", "FireWire", "External",
                                           "Seagate", "ST3300831A"));
    MediaStack(drv3, drives[3], "com.apple.iokit.IOStorageFamily", "External.icns");

    // A Serial ATA card: no bus number; the location is text naming the channel.
    plist_t pci3 = Child(platform, Entry("pci@f0000000", "AppleMacRiscAGP"));
    plist_t card = Child(pci3, Entry("serial-ata@4", "SiI3112ATAController"));
    const char channel[] = "Channel 1";
    // strlen rather than sizeof keeps the terminator out, so the property is exactly the nine
    // bytes of the text.
    plist_t sataNub = Child(card,
                            Entry("ATADeviceNub@0", "IOATADevice",
                                  {{"unit number", Int(0)}, {"io-device-location", Data(channel, strlen(channel))}}));
    plist_t drv4 = Child(sataNub, DriverEntry("com_VexmorSoftwareCorp_driver_VexmorATA6c", "Serial ATA", "Internal",
                                              "Western Digital", "WDC WD5000KS-00MNB0"));
    MediaStack(drv4, drives[4], "com.Plexadon.driver.SATA", "SATA.icns");
    return root;
}

// Writes every volume twice, once as a slice image of its own and once inside the image of its
// drive. These are separate files, so a later change to one does not show in the other. The names
// go into devices and the volume records into volumes; both stay the caller's to free, also after
// a failure, when they may be partly filled and images already written remain on disk.
bool WriteImages(const std::string& dir, const std::vector<DemoDrive>& drives, plist_t devices, plist_t volumes,
                 std::string* error) {
    for (const DemoDrive& d : drives) {
        // The map image takes 64 blocks, and the volumes in the tables start at block 64 or later,
        // so no volume header lands on the map.
        std::vector<demo::Chunk> driveChunks = {{0, demo::MapImage(d.sbBlkCount, d.map)}};
        for (const DemoVolume& v : d.volumes) {
            // Slots count from 1, so slot 0 or one beyond the map would index outside the vector.
            const MapEntry& e = d.map[v.slot - 1];
            uint64_t bytes = static_cast<uint64_t>(e.count) * kBlock;
            std::vector<demo::Chunk> head = demo::VolumeHead(v.format, v.name, bytes, v.freeBytes);
            std::string slice = std::string(d.bsdName) + "s" + std::to_string(v.slot);
            if (!demo::WriteSparseFile(dir + "/" + slice + ".img", bytes, head, error)) return false;
            // Only the file name is stored, without dir, so the description does not depend on
            // where the folder lies.
            plist_dict_set_item(devices, slice.c_str(), Str((slice + ".img").c_str()));
            // The headers come with offsets relative to their volume and are copied here to be
            // shifted by the partition's start. On disk1 that is 64 * 512 = 32768, which moves the
            // first header from 1024 to 33792.
            for (demo::Chunk c : head) {
                c.offset += static_cast<uint64_t>(e.start) * kBlock;
                driveChunks.push_back(c);
            }
            // SigWord is the HFS Plus signature for disk2 as well, although its image opens with
            // the wrapper's 0x4244. FreeBytes is exact, while the header counts whole 4096-byte
            // blocks: 52 * kGB comes to 12695312 of them with 2048 bytes left over.
            plist_array_append_item(volumes, Dict({{"Name", Str(v.name)},
                                                   {"Device", Str(slice.c_str())},
                                                   {"FSID", Int(0)},
                                                   {"SigWord", Int(0x482B)},
                                                   {"TotalBytes", Int(bytes)},
                                                   {"FreeBytes", Int(v.freeBytes)}}));
        }
        std::string image = std::string(d.bsdName) + ".img";
        if (!demo::WriteSparseFile(dir + "/" + image, d.blocks * kBlock, driveChunks, error)) return false;
        plist_dict_set_item(devices, d.bsdName, Str(image.c_str()));
    }
    return true;
}

// The root folder is laid out like a system disk, with each icon at its full path below it. Two
// icons share a folder, which works because MakeFolders() accepts folders that exist already.
bool WriteIcons(const std::string& root, std::string* error) {
    struct Icon {
        const char* folder;
        const char* file;
        demo::DriveLook look;
    } const icons[] = {
        {"/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources", "Internal.icns",
         demo::DriveLook::Internal},
        {"/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources", "External.icns",
         demo::DriveLook::External},
        {"/System/Library/Extensions/Plexadon.kext/Contents/Resources", "NonRAID.icns", demo::DriveLook::SerialATA},
    };
    for (const Icon& i : icons) {
        std::string folder = root + i.folder;
        if (!demo::MakeFolders(folder, error)) return false;
        if (!demo::WriteFile(folder + "/" + i.file, demo::DriveIconFamily(i.look), error)) return false;
    }
    return true;
}

}  // namespace

// The folder dir must exist beforehand, since the first image is opened in it before any folder is
// made. The steps run in the order images, icons, description, and a failure in one skips the
// rest.
bool WriteDemoMachine(const std::string& dir, std::string* error) {
    std::string ignored;
    // The helpers write through error without testing it, so a caller's null is replaced by a
    // local string that lives until the return.
    if (error == nullptr) error = &ignored;
    std::vector<DemoDrive> drives = Drives();
    plist_t description = Dict({{"SystemVersion", Int(0x1028)}});
    plist_t devices = plist_new_dict();
    plist_t volumes = plist_new_array();
    bool ok = WriteImages(dir, drives, devices, volumes, error) && WriteIcons(dir + "/SystemRoot", error);
    if (ok) {
        // Each class points to one above it, so a chain can be followed: IOApplePartitionScheme to
        // IOPartitionScheme to IOStorage to IOService.
        plist_dict_set_item(description, "Classes",
                            Dict({{"IOMedia", Str("IOStorage")},
                                  {"IOBlockStorageDriver", Str("IOStorage")},
                                  {"IOApplePartitionScheme", Str("IOPartitionScheme")},
                                  {"IOPartitionScheme", Str("IOStorage")},
                                  {"IOStorage", Str("IOService")},
                                  {"IOATABlockStorageDriver", Str("IOService")},
                                  {"IOATADevice", Str("IOService")},
                                  {"IOPlatformExpertDevice", Str("IOService")}}));
        plist_dict_set_item(description, "Registry", Registry(drives));
        // From here on description owns devices and volumes, and the final plist_free releases
        // them with it.
        plist_dict_set_item(description, "Devices", devices);
        plist_dict_set_item(description, "Volumes", volumes);
        plist_dict_set_item(description, "SystemRoot", Str("SystemRoot"));
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(description, &xml, &length);
        // The XML buffer belongs to libplist and is copied before it is released. If no XML was
        // produced the text stays empty, and the test below then keeps an existing machine.plist
        // from being replaced.
        std::string text = xml != nullptr ? std::string(xml, length) : std::string();
        plist_to_xml_free(xml);
        const std::string file = dir + "/machine.plist";
        const std::string part = file + ".part";
        ok = !text.empty() && demo::WriteFile(part, text, error);
        // The rename within one folder puts the finished file in place in a single step, so a
        // reader finds either the previous description or the complete new one, not a half-written
        // file.
        if (ok && rename(part.c_str(), file.c_str()) != 0) {
            *error = file + ": " + strerror(errno);
            ok = false;
        }
    } else {
        // On this path neither node was attached to description, so each has to be freed on its
        // own.
        plist_free(devices);
        plist_free(volumes);
    }
    plist_free(description);
    return ok;
}

}  // namespace capx::machine
