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
    std::string name;     // kernel name, e.g. sdb2
    int number = 0;       // the map entry it stands for (1 is the map itself)
    UInt64 sectors = 0;   // 512-byte sectors
    bool readOnly = false;
    std::string devNumber;  // "major:minor"; empty when sysfs gives none
};

struct Disk {
    std::string name;  // kernel name, e.g. sdb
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
