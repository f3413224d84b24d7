// SPDX-License-Identifier: GPL-2.0-or-later
// The host's block devices as sysfs shows them: which entries are whole disks, their size,
// block size, removable and read-only flags, vendor and model, partitions, and the
// interconnect that the path of the device link tells (USB, FireWire, ATA or Serial ATA,
// PCI-Express, SCSI, virtual).
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/machine/HostMachinePrivate.h"

namespace capx::machine::host {
namespace {

// Turns the sysfs tree into Disk, Partition and Interconnect values. ListBlockDevices gives the
// entry names, ReadDisk takes one name and either refuses it or fills a Disk, and TellInterconnect
// works from the devicePath that ReadDisk resolved. The attribute readers return false and leave
// their output alone when a file is missing or malformed, so optional attributes may be absent.
// Nothing is cached between calls.
const size_t kMaxAttributeBytes = 4096;
const size_t kMaxNameLength = 255;

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A sysfs attribute without the white space that ends it; false when it cannot be read.
bool ReadAttribute(const std::string& path, std::string* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[kMaxAttributeBytes];
    // A longer file is cut at 4096 bytes without an error. An empty file succeeds with empty text,
    // so callers that need a value must check for that.
    size_t n = fread(buffer, 1, sizeof buffer, f);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return false;
    out->assign(buffer, n);
    while (!out->empty() && strchr(" \t\r\n", out->back()) != nullptr) out->pop_back();
    return true;
}

// Takes bare decimal digits only, no sign or hex prefix. Twenty digits is the length of the
// largest 64-bit value, 18446744073709551615; a larger number of that length is caught by the
// errno test.
bool ReadUnsigned(const std::string& path, UInt64* out) {
    std::string text;
    if (!ReadAttribute(path, &text) || text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // look like an overflow here.
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), nullptr, 10);
    if (errno != 0) return false;
    *out = v;
    return true;
}

bool Flag(const std::string& path) {
    UInt64 v = 0;
    return ReadUnsigned(path, &v) && v == 1;
}

// Printable ASCII, without spaces at either end, at most 255 characters; other bytes become '?'.
std::string CleanName(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(c >= 0x20 && c <= 0x7E ? c : '?');
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() > kMaxNameLength) out.resize(kMaxNameLength);
    return out;
}

// "<prefix><digits>", e.g. usb2 or ata3.
bool NumberedName(const std::string& component, const char* prefix, unsigned* number = nullptr) {
    size_t n = strlen(prefix);
    // Asks for one to nine digits after the prefix, so the value fits an unsigned: "usb" and
    // "usbmon" both fail, "usb2" gives 2.
    if (component.size() <= n || component.compare(0, n, prefix) != 0 || component.size() - n > 9) return false;
    for (size_t i = n; i < component.size(); i++)
        if (component[i] < '0' || component[i] > '9') return false;
    if (number != nullptr) *number = static_cast<unsigned>(strtoul(component.c_str() + n, nullptr, 10));
    return true;
}

// Decimal numbers separated by sep, e.g. "1.4" or "2:0:3:0"; false for anything else.
bool NumberList(const std::string& text, char sep, std::vector<unsigned>* numbers) {
    numbers->clear();
    size_t start = 0;
    while (true) {
        size_t end = text.find(sep, start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty part fails, which covers empty text, "1..4" and a separator at the end. Numbers
        // read before a bad part stay in the list, so it counts only when the result is true.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        numbers->push_back(static_cast<unsigned>(strtoul(part.c_str(), nullptr, 10)));
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// A Mac's USB locationID from a USB device's sysfs name "<bus>-<port>.<port>...": the bus in
// the top byte, then one nibble per port; false when it does not fit.
bool USBLocation(const std::string& component, unsigned bus, SInt32* location) {
    size_t dash = component.find('-');
    if (dash == std::string::npos || component.find(':') != std::string::npos) return false;
    std::vector<unsigned> head, ports;
    if (!NumberList(component.substr(0, dash), '.', &head) || head.size() != 1 || head[0] != bus) return false;
    if (!NumberList(component.substr(dash + 1), '.', &ports) || ports.size() > 6 || bus > 255) return false;
    // For "2-1.4" the bus gives 0x02000000, port 1 adds 0x00100000 and port 4 adds 0x00040000,
    // together 0x02140000.
    UInt32 id = static_cast<UInt32>(bus) << 24;
    int shift = 20;
    for (unsigned p : ports) {
        // Port 0 could not be told from an unused nibble, and 16 or more would spill into the next
        // one.
        if (p < 1 || p > 15) return false;
        id |= static_cast<UInt32>(p) << shift;
        shift -= 4;
    }
    *location = static_cast<SInt32>(id);
    return true;
}

// An ATA port is Serial ATA when one of its links reports a SATA speed.
bool IsSerialATA(const std::string& portDir) {
    DIR* dir = opendir(portDir.c_str());
    if (dir == nullptr) return false;
    bool serial = false;
    while (struct dirent* e = readdir(dir)) {
        std::string link = e->d_name;
        if (link.compare(0, 4, "link") != 0) continue;
        std::string speed;
        if (ReadAttribute(portDir + "/" + link + "/ata_link/" + link + "/sata_spd", &speed) && !speed.empty() &&
            speed != "<unknown>")
            serial = true;
    }
    closedir(dir);
    return serial;
}

}  // namespace

// Bytes that are not valid UTF-8 make the first attempt return null, and MacRoman, which has a
// character for each byte, then takes them. The caller owns the string and must release it.
CFStringRef NewText(const std::string& text) {
    const UInt8* bytes = reinterpret_cast<const UInt8*>(text.data());
    CFIndex n = static_cast<CFIndex>(text.size());
    CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, n, kCFStringEncodingUTF8, false);
    if (s == nullptr) s = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, n, kCFStringEncodingMacRoman, false);
    return s;
}

bool ListBlockDevices(const std::string& sysBlockRoot, std::vector<std::string>* names, std::string* error) {
    DIR* dir = opendir(sysBlockRoot.c_str());
    if (dir == nullptr) {
        *error = sysBlockRoot + " cannot be read: " + strerror(errno);
        return false;
    }
    while (struct dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names->push_back(e->d_name);
    closedir(dir);
    std::sort(names->begin(), names->end());
    return true;
}

// A false result leaves the Disk untouched; after the size checks nothing makes it fail.
// Partitions are appended, and blockSize and devicePath are set only when known, so the Disk
// should be a new one.
bool ReadDisk(const std::string& sysBlockRoot, const std::string& name, Disk* disk) {
    const std::string dir = sysBlockRoot + "/" + name;
    UInt64 sectors = 0;
    if (Exists(dir + "/partition") || !ReadUnsigned(dir + "/size", &sectors)) return false;
    // Blocks 0 to 63 must be there, and the size in bytes must fit a signed 64-bit count.
    if (sectors < 64 || sectors > static_cast<UInt64>(INT64_MAX) / 512) return false;
    disk->name = name;
    disk->sectors = sectors;
    UInt64 blockSize = 0;
    if (ReadUnsigned(dir + "/queue/logical_block_size", &blockSize) && blockSize >= 512 && blockSize <= 65536)
        disk->blockSize = static_cast<UInt32>(blockSize);
    disk->removable = Flag(dir + "/removable");
    // A loop device serves a disk image; sysfs gives it a "loop" folder.
    if (name.compare(0, 4, "loop") == 0 && Exists(dir + "/loop")) disk->imageKind = "Loop Device";
    disk->readOnly = Flag(dir + "/ro");
    char resolved[PATH_MAX];
    if (realpath((dir + "/device").c_str(), resolved) != nullptr) disk->devicePath = resolved;

    std::string vendor, model, revision;
    ReadAttribute(dir + "/device/vendor", &vendor);
    ReadAttribute(dir + "/device/model", &model);
    ReadAttribute(dir + "/device/rev", &revision);
    vendor = CleanName(vendor);
    model = CleanName(model);
    // libata names every disk's vendor "ATA"; virtio gives a PCI vendor number.
    if (vendor == "ATA" || vendor.compare(0, 2, "0x") == 0) vendor.clear();
    disk->vendorName = model.empty() ? "" : vendor;
    // Vendor "SanDisk" with model "Extreme" gives "SanDisk Extreme", a cleared vendor gives the
    // model alone, and a disk without a model goes by its sysfs name, such as vda.
    disk->productName = model.empty() ? name : disk->vendorName.empty() ? model : vendor + " " + model;
    disk->revision = CleanName(revision);

    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string part = e->d_name;
            UInt64 number = 0, size = 0;
            // Folders without a partition file, such as queue, drop out at the first read. The
            // limits keep the number within an int and the byte count within a signed 64-bit
            // value.
            if (part[0] == '.' || !ReadUnsigned(dir + "/" + part + "/partition", &number) || number < 1 ||
                number > INT32_MAX || !ReadUnsigned(dir + "/" + part + "/size", &size) ||
                size > static_cast<UInt64>(INT64_MAX) / 512)
                continue;
            Partition p;
            p.name = part;
            p.number = static_cast<int>(number);
            p.sectors = size;
            p.readOnly = Flag(dir + "/" + part + "/ro");
            // MountedVolumes compares this major:minor text with the mount table; when it stays
            // empty, only the node's name can match.
            ReadAttribute(dir + "/" + part + "/dev", &p.devNumber);
            disk->partitions.push_back(p);
        }
        closedir(d);
    }
    // By number, so that sda10 follows sda2, which an order by name would reverse.
    std::sort(disk->partitions.begin(), disk->partitions.end(),
              [](const Partition& a, const Partition& b) { return a.number < b.number; });
    return true;
}

Interconnect TellInterconnect(const std::string& devicePath, bool removable) {
    std::vector<std::string> components, prefixes;
    // For "/a/b" this gives components a and b with prefixes /a and /a/b. Empty components are
    // skipped, and at the end start moves past the size, which stops the loop.
    for (size_t start = 0; start <= devicePath.size();) {
        size_t end = devicePath.find('/', start);
        if (end == std::string::npos) end = devicePath.size();
        if (end > start) {
            components.push_back(devicePath.substr(start, end - start));
            prefixes.push_back(devicePath.substr(0, end));
        }
        start = end + 1;
    }
    int usb = -1, firewire = -1, ata = -1, nvme = -1, virtio = -1;
    unsigned usbBus = 0;
    for (int i = 0; i < static_cast<int>(components.size()); i++) {
        const std::string& c = components[i];
        // The first match wins, so usb is the match nearest the start of the path and usbBus is
        // its number.
        if (usb < 0 && NumberedName(c, "usb", &usbBus)) usb = i;
        if (firewire < 0 && NumberedName(c, "fw")) firewire = i;
        if (ata < 0 && NumberedName(c, "ata")) ata = i;
        if (nvme < 0 && NumberedName(c, "nvme")) nvme = i;
        if (virtio < 0 && NumberedName(c, "virtio")) virtio = i;
    }
    std::vector<unsigned> address;  // host:channel:target:lun of a SCSI device
    bool scsi = !components.empty() && NumberList(components.back(), ':', &address) && address.size() == 4;

    Interconnect ic;
    ic.nubClass = "IOSCSIPeripheralDeviceNub";
    // The order of these tests matters: disks behind USB, FireWire and ATA can also end in a SCSI
    // address, so plain SCSI may only be tried after them.
    if (usb >= 0) {
        ic.kind = "USB";
        // No early exit: in a path through 2-1 and 2-1.4 the first is a hub and the second the
        // device behind it, so the last name that fits must win.
        for (size_t i = usb + 1; i < components.size(); i++) {
            SInt32 location = 0;
            if (USBLocation(components[i], usbBus, &location)) {
                ic.hasUSBLocation = true;
                ic.usbLocation = location;
            }
        }
    } else if (firewire >= 0) {
        ic.kind = "FireWire";
        std::string guid;
        if (ReadAttribute(prefixes[firewire] + "/guid", &guid) && !guid.empty()) {
            char* end = nullptr;
            errno = 0;
            // Base 16 takes the text with or without 0x; the test of end refuses anything left
            // over after the digits.
            unsigned long long v = strtoull(guid.c_str(), &end, 16);
            if (errno == 0 && end != nullptr && *end == '\0') {
                ic.hasGUID = true;
                ic.guid = static_cast<SInt64>(v);
            }
        }
    } else if (ata >= 0) {
        ic.kind = IsSerialATA(prefixes[ata]) ? "Serial ATA" : "ATA";
        ic.nubClass = "ATADeviceNub";
        ic.nubName = scsi ? "ATADeviceNub@" + std::to_string(address[2]) : "ATADeviceNub";
    } else if (nvme >= 0) {
        ic.kind = "PCI-Express";
        ic.nubClass = "IONVMeBlockStorageDevice";
    } else if (scsi) {
        ic.kind = "SCSI";
        ic.hasSCSIAddress = true;
        ic.scsiTarget = address[2];
        ic.scsiLun = address[3];
    } else {
        // Loop, device-mapper and RAM disks have no device link; virtio disks are virtual too.
        ic.kind = devicePath.empty() || virtio >= 0 ? "Virtual Interface" : "";
        // A path with no known bus keeps an empty kind. A virtio disk gets here only without a
        // SCSI address, since the branch above takes the others.
        ic.nubClass = "IOBlockStorageDevice";
    }
    if (ic.nubName.empty()) ic.nubName = ic.nubClass;
    // USB and FireWire disks are External whatever the removable flag says; for the others the
    // flag decides.
    ic.location = usb >= 0 || firewire >= 0 || removable ? "External" : "Internal";
    return ic;
}

}  // namespace capx::machine::host
