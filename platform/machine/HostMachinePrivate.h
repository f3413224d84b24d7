// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces the host machine is built from: the disks and partitions that sysfs lists, the
// interconnect a disk's device path tells, and the mounted volumes of the mount table.
#ifndef CAPX_MACHINE_HOSTMACHINEPRIVATE_H
#define CAPX_MACHINE_HOSTMACHINEPRIVATE_H

#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <vector>

#include "machine/HostMachine.h"

namespace capx::machine::host {

struct Partition {
    std::string name;    // kernel name, e.g. sdb2
    int number = 0;      // the map entry it stands for (1 is the map itself)
    UInt64 sectors = 0;  // 512-byte sectors
    bool readOnly = false;
    std::string devNumber;  // "major:minor"; empty when sysfs gives none
};

struct Disk {
    std::string name;  // kernel name, e.g. sdb; for an image file a BSD name of its own (disk1)
    UInt64 sectors = 0;
    UInt32 blockSize = 512;  // logical block size
    bool removable = false;
    bool readOnly = false;
    std::string devicePath;  // the resolved device link; empty when the disk has none (loop, dm)
    std::string vendorName;  // empty when unknown or only a placeholder
    std::string productName;
    std::string revision;
    std::vector<Partition> partitions;  // by number
    std::vector<UInt8> head;            // blocks 0 to 63 as read
    std::string node;                   // the whole disk's node; empty: <devRoot>/<name>
    bool partitionNodes = true;         // the partitions have nodes of their own (not so for an image file)
    std::string imageKind;              // "Disk Image", "Loop Device"; empty for a disk of its own
};

// What a disk's device path tells about how it is attached.
struct Interconnect {
    std::string kind;      // "Physical Interconnect"; empty when it cannot be told
    std::string location;  // "Internal" or "External"
    std::string nubClass;  // the class and name of the entry that publishes the characteristics
    std::string nubName;
    bool hasUSBLocation = false;
    SInt32 usbLocation = 0;  // bus in the top byte, then one nibble per port
    bool hasGUID = false;
    SInt64 guid = 0;
    bool hasSCSIAddress = false;
    SInt64 scsiTarget = 0;
    SInt64 scsiLun = 0;
};

struct HostVolume {
    std::string name;
    std::string device;  // partition name
    UInt16 fsid = 0;
    UInt16 sigWord = 0;
    SInt64 totalBytes = 0;
    SInt64 freeBytes = 0;
};

// A CF string of UTF-8 text; bytes that are not UTF-8 are read as Mac Roman.
CFStringRef NewText(const std::string& text);

// The sources the host and image machines are read from: ThisHostSources() unless tests set
// others (SetHostSourcesForTesting).
HostSources SourcesInUse();

// Core Foundation values of a description; Put and AddChild take over the reference given.
CFMutableDictionaryRef NewDict();
void Put(CFMutableDictionaryRef dict, const std::string& key, CFTypeRef value);
CFNumberRef Number(SInt64 value);
CFTypeRef Bool(bool value);
CFMutableDictionaryRef NewEntry(const std::string& name, const char* objectClass);
void AddChild(CFMutableDictionaryRef parent, CFMutableDictionaryRef child);

// Reads blocks 0 to 63 from fd (node names it); false with *why when they cannot all be had.
bool ReadHeadFrom(int fd, const std::string& node, std::vector<UInt8>* head, std::string* why);
// Block 0 starts with 'ER' and block 1 with 'PM'.
bool CarriesPartitionMap(const std::vector<UInt8>& head);

// The node of a kernel name; the name holds '!' where its node lies in a folder (cciss!c0d0).
std::string NodePath(const std::string& devRoot, const std::string& name);
// How the disk is attached: an image's kind, else what its device path tells.
Interconnect DiskInterconnect(const Disk& disk);
// The registry stack of one disk, topmost entry first: the interconnect's entries, the driver,
// the whole-disk medium and its partitions.
CFMutableDictionaryRef DiskStack(const Disk& disk, const Interconnect& ic);
// The top level of a description of these disks (a new dictionary): the classes of the
// stacks, one stack per disk, the disks and their partitions as Devices, the volumes.
CFDictionaryRef DescribeDisks(const std::vector<Disk>& disks, const std::string& devRoot,
                              const std::vector<HostVolume>& volumes, const std::string& systemRoot);

// The entries of sysBlockRoot, sorted; false with *error when it cannot be read.
bool ListBlockDevices(const std::string& sysBlockRoot, std::vector<std::string>* names, std::string* error);

// The sysfs facts of a whole disk; false for an entry that is no whole disk with a medium of
// at least 64 sectors (a partition, an empty drive, an unset loop device).
bool ReadDisk(const std::string& sysBlockRoot, const std::string& name, Disk* disk);

// The interconnect of a disk from its resolved device path (empty for none).
Interconnect TellInterconnect(const std::string& devicePath, bool removable);

// The mounted partitions of the disks, in mount-table order, each partition once. A mount
// table that cannot be read leaves a line in *notes and no volumes.
std::vector<HostVolume> MountedVolumes(const HostSources& sources, const std::vector<Disk>& disks,
                                       std::vector<std::string>* notes);

}  // namespace capx::machine::host

#endif
