// SPDX-License-Identifier: GPL-2.0-or-later
// The registry stack of one disk, as the host machine and the image machine describe it: an
// interconnect entry with its "Protocol Characteristics", the driver entry with "Device
// Characteristics", the whole-disk IOMedia and its partitions; and the top level of a
// description made of such disks.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/machine/HostMachinePrivate.h"

namespace capx::machine::host {
namespace {

// 64 blocks of 512 bytes. ReadHeadFrom sizes the buffer by this, and EntryText and
// CarriesPartitionMap rely on it for their bounds.
const size_t kHeadBytes = 32768;  // blocks 0 to 63
// The unit of both map blocks and sector counts. It stays 512 for a disk whose logical block size
// is 4096; that size goes separately into "Preferred Block Size".
const size_t kBlock = 512;
const char kDriverClass[] = "com_VexmorUSA_ATA6BlockStorageDriver";
const char kIconBundle[] = "com.apple.iokit.IOStorageFamily";

CFStringRef Text(const std::string& text) { return NewText(text); }

// A 32-byte text field of map entry k (1 to 63): up to its first NUL; empty when block k holds
// no entry.
std::string EntryText(const std::vector<UInt8>& head, int k, size_t offset) {
    // The head must hold all 32768 bytes, since only k is checked here. The highest entry, 63,
    // starts at byte 32256, and its field at offset 48 ends well inside the buffer.
    if (k < 1 || static_cast<size_t>(k) >= kHeadBytes / kBlock) return "";
    const UInt8* entry = head.data() + static_cast<size_t>(k) * kBlock;
    if (entry[0] != 'P' || entry[1] != 'M') return "";
    const char* field = reinterpret_cast<const char*>(entry + offset);
    // A text of exactly 32 characters has no NUL in its field, so the length is bounded instead of
    // running on into the next field.
    return std::string(field, strnlen(field, 32));
}

// ---- The registry stack of one disk.

CFMutableDictionaryRef ProtocolCharacteristics(const Interconnect& ic) {
    CFMutableDictionaryRef pc = NewDict();
    // The kind is left out when the device path did not tell it, so a reader finds no key and not
    // an empty text. The location is written in either case.
    if (!ic.kind.empty()) Put(pc, "Physical Interconnect", Text(ic.kind));
    Put(pc, "Physical Interconnect Location", Text(ic.location));
    if (ic.hasSCSIAddress) {
        Put(pc, "SCSI Target Identifier", Number(ic.scsiTarget));
        Put(pc, "SCSI Logical Unit Number", Number(ic.scsiLun));
    }
    return pc;
}

CFMutableDictionaryRef PartitionMedia(const Disk& disk, const Partition& p) {
    // In a map entry the partition's name is at offset 16 and its type at offset 48. For number 2
    // the entry starts at byte 1024 and the name at 1040, which gives a medium such as "Macintosh
    // HD@2" with the content "Apple_HFS".
    std::string name = EntryText(disk.head, p.number, 16);
    std::string content = EntryText(disk.head, p.number, 48);
    CFMutableDictionaryRef media = NewEntry(
        (name.empty() ? std::string("Untitled") : name) + "@" + std::to_string(p.number), "IOMedia");
    Put(media, "BSD Name", Text(p.name));
    Put(media, "Size", Number(static_cast<SInt64>(p.sectors * kBlock)));
    Put(media, "Preferred Block Size", Number(disk.blockSize));
    Put(media, "Whole", Bool(false));
    Put(media, "Leaf", Bool(true));
    // Either flag is enough to make the partition read-only; a writable partition on a
    // write-protected disk must not be offered for writing.
    Put(media, "Writable", Bool(!(p.readOnly || disk.readOnly)));
    if (!content.empty()) Put(media, "Content", Text(content));
    Put(media, "Partition ID", Number(p.number));
    return media;
}

CFMutableDictionaryRef WholeDiskMedia(const Disk& disk, const Interconnect& ic) {
    CFMutableDictionaryRef media = NewEntry(disk.productName + " Media", "IOMedia");
    Put(media, "BSD Name", Text(disk.name));
    Put(media, "Size", Number(static_cast<SInt64>(disk.sectors * kBlock)));
    Put(media, "Preferred Block Size", Number(disk.blockSize));
    Put(media, "Whole", Bool(true));
    Put(media, "Leaf", Bool(disk.partitions.empty()));
    Put(media, "Writable", Bool(!disk.readOnly));
    Put(media, "Removable", Bool(disk.removable));
    Put(media, "Ejectable", Bool(disk.removable));
    Put(media, "Content", Text("Apple_partition_scheme"));
    CFMutableDictionaryRef icon = NewDict();
    Put(icon, "CFBundleIdentifier", Text(kIconBundle));
    // Anything but "External" gets the internal icon, including an image, whose location is a text
    // such as "Disk Image".
    Put(icon, "IOBundleResourceFile", Text(ic.location == "External" ? "External.icns" : "Internal.icns"));
    Put(media, "IOMediaIcon", icon);
    // Without partitions there is no scheme entry, and the medium itself is the leaf; this matches
    // the "Leaf" value set above.
    if (!disk.partitions.empty()) {
        CFMutableDictionaryRef scheme = NewEntry("IOApplePartitionScheme", "IOApplePartitionScheme");
        for (const Partition& p : disk.partitions) AddChild(scheme, PartitionMedia(disk, p));
        AddChild(media, scheme);
    }
    return media;
}

}  // namespace

// ---- The first blocks of a disk.

bool ReadHeadFrom(int fd, const std::string& node, std::vector<UInt8>* head, std::string* why) {
    // Sized in full beforehand, so pread can write straight into the buffer at any offset. After a
    // failure the rest stays zero, but the caller gets false and a reason.
    head->assign(kHeadBytes, 0);
    size_t done = 0;
    int readError = 0;
    while (done < kHeadBytes) {
        // One call may return fewer bytes than asked for, so the loop goes on from where the last
        // one ended. pread takes the offset itself and leaves the descriptor's position alone.
        ssize_t n = pread(fd, head->data() + done, kHeadBytes - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Saved because the message is built after the loop. It also tells a read error from a
        // plain end of file, where n is 0 and errno says nothing.
        if (n < 0) readError = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == kHeadBytes) return true;
    if (readError != 0)
        *why = node + " cannot be read: " + strerror(readError);
    else
        *why = node + " ends after " + std::to_string(done) + " of its first " + std::to_string(kHeadBytes) + " bytes";
    return false;
}

// ---- Core Foundation values; Put and AddChild take over the reference they are given.

CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void Put(CFMutableDictionaryRef dict, const std::string& key, CFTypeRef value) {
    // A value that could not be made is dropped together with its key, so callers can pass the
    // result of a create call directly.
    if (value == nullptr) return;
    CFStringRef k = NewText(key);
    if (k != nullptr) {
        CFDictionarySetValue(dict, k, value);
        CFRelease(k);
    }
    // The dictionary has retained the value, so this gives up the caller's reference and leaves
    // the dictionary as owner. It also runs when no key could be made, so the value does not leak.
    CFRelease(value);
}

CFNumberRef Number(SInt64 value) {
    // Small values are stored with 32 bits and the rest with 64: a block size of 512 takes the
    // first way, a disk size of 250059350016 the second.
    if (value >= INT32_MIN && value <= INT32_MAX) {
        SInt32 v = static_cast<SInt32>(value);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
    }
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}

// The two constants are shared objects. Retaining them gives the caller a reference that Put can
// release like that of a newly made value.
CFTypeRef Bool(bool value) { return CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse); }

CFMutableDictionaryRef NewEntry(const std::string& name, const char* objectClass) {
    CFMutableDictionaryRef e = NewDict();
    Put(e, "IORegistryEntryName", Text(name));
    Put(e, "IOObjectClass", Text(objectClass));
    return e;
}

void AddChild(CFMutableDictionaryRef parent, CFMutableDictionaryRef child) {
    CFStringRef key = CFSTR("IORegistryEntryChildren");
    // The dictionary retains the array without copying it, so the pointer found here is the same
    // mutable array made for the first child, and later children are appended in place and in
    // order.
    auto children = static_cast<CFMutableArrayRef>(const_cast<void*>(CFDictionaryGetValue(parent, key)));
    if (children == nullptr) {
        children = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(parent, key, children);
        CFRelease(children);
    }
    CFArrayAppendValue(children, child);
    CFRelease(child);
}

bool CarriesPartitionMap(const std::vector<UInt8>& head) {
    return head.size() >= kHeadBytes && head[0] == 'E' && head[1] == 'R' && head[kBlock] == 'P' &&
           head[kBlock + 1] == 'M';
}

// The interconnect's entries down to the driver, the driver, and the media below it; the
// topmost entry.
CFMutableDictionaryRef DiskStack(const Disk& disk, const Interconnect& ic) {
    // Built from the driver outwards, since AddChild takes over the child's reference: an entry is
    // handed to its parent, and the one returned at the end owns the whole stack.
    CFMutableDictionaryRef driver = NewEntry(kDriverClass, kDriverClass);
    CFMutableDictionaryRef dc = NewDict();
    if (!disk.vendorName.empty()) Put(dc, "Vendor Name", Text(disk.vendorName));
    Put(dc, "Product Name", Text(disk.productName));
    if (!disk.revision.empty()) Put(dc, "Product Revision Level", Text(disk.revision));
    Put(driver, "Device Characteristics", dc);
    CFMutableDictionaryRef storage = NewEntry("IOBlockStorageDriver", "IOBlockStorageDriver");
    AddChild(storage, WholeDiskMedia(disk, ic));
    AddChild(driver, storage);

    CFMutableDictionaryRef nub = NewEntry(ic.nubName, ic.nubClass.c_str());
    Put(nub, "Protocol Characteristics", ProtocolCharacteristics(ic));
    AddChild(nub, driver);
    if (ic.hasUSBLocation) {
        char hex[16];
        // Printed without leading zeros, so the location 0x02140000 gives a name such as "SanDisk
        // Extreme@2140000".
        snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(ic.usbLocation));
        CFMutableDictionaryRef device = NewEntry(disk.productName + "@" + hex, "IOUSBDevice");
        Put(device, "locationID", Number(ic.usbLocation));
        AddChild(device, nub);
        return device;
    }
    if (ic.hasGUID) {
        char hex[24];
        snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(ic.guid));
        CFMutableDictionaryRef device = NewEntry(std::string("IOFireWireDevice@") + hex, "IOFireWireDevice");
        // Made directly and not through Number(), which would store a small value with 32 bits;
        // the GUID keeps its 64-bit type whatever its value.
        Put(device, "GUID", CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &ic.guid));
        AddChild(device, nub);
        return device;
    }
    return nub;
}

// The node of a kernel name; the name holds '!' where its node lies in a folder (cciss!c0d0).
std::string NodePath(const std::string& devRoot, const std::string& name) {
    // Works on a copy, because the name with '!' remains the key in "Devices". With /dev as the
    // root, cciss!c0d0 becomes /dev/cciss/c0d0.
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '!', '/');
    return devRoot + "/" + relative;
}

namespace {

CFTypeRef DeviceNode(const std::string& node, bool readOnly) {
    CFStringRef path = Text(node);
    // A writable node is described by its bare path, a read-only one by a dictionary with the path
    // and a flag. Put takes over the path in the second case, so the caller owns one object either
    // way.
    if (!readOnly) return path;
    CFMutableDictionaryRef d = NewDict();
    Put(d, "Path", path);
    Put(d, "ReadOnly", Bool(true));
    return d;
}

CFMutableDictionaryRef StackClasses() {
    static const char* const kAncestry[][2] = {
        {"IOMedia", "IOStorage"},
        {"IOBlockStorageDriver", "IOStorage"},
        {"IOApplePartitionScheme", "IOPartitionScheme"},
        {"IOPartitionScheme", "IOStorage"},
        {"IOStorage", "IOService"},
    };
    CFMutableDictionaryRef classes = NewDict();
    for (const auto& c : kAncestry) Put(classes, c[0], Text(c[1]));
    return classes;
}

CFMutableArrayRef VolumeArray(const std::vector<HostVolume>& volumes) {
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const HostVolume& v : volumes) {
        CFMutableDictionaryRef d = NewDict();
        Put(d, "Name", Text(v.name));
        Put(d, "Device", Text(v.device));
        Put(d, "FSID", Number(v.fsid));
        Put(d, "SigWord", Number(v.sigWord));
        Put(d, "TotalBytes", Number(v.totalBytes));
        Put(d, "FreeBytes", Number(v.freeBytes));
        CFArrayAppendValue(array, d);
        // CFArrayAppendValue retains the dictionary but does not take over the reference as Put
        // does, so it is released here.
        CFRelease(d);
    }
    return array;
}

}  // namespace

Interconnect DiskInterconnect(const Disk& disk) {
    if (disk.imageKind.empty()) return TellInterconnect(disk.devicePath, disk.removable);
    // An image stands for an ATA disk of the driver; the location says what it really is, and
    // the interface line reads "ATA Disk Image" (or "ATA Loop Device").
    Interconnect ic;
    ic.kind = "ATA";
    ic.location = disk.imageKind;
    ic.nubClass = "IOBlockStorageDevice";
    ic.nubName = ic.nubClass;
    return ic;
}

// The caller owns the dictionary returned and must release it. Disks appear in the registry in the
// order given, which is what fixes the order of the drives found later.
CFDictionaryRef DescribeDisks(const std::vector<Disk>& disks, const std::string& devRoot,
                              const std::vector<HostVolume>& volumes, const std::string& systemRoot) {
    CFMutableDictionaryRef description = NewDict();
    Put(description, "Classes", StackClasses());
    CFMutableDictionaryRef root = NewEntry("Root", "IORegistryEntry");
    CFMutableDictionaryRef devices = NewDict();
    for (const Disk& disk : disks) {
        AddChild(root, DiskStack(disk, DiskInterconnect(disk)));
        Put(devices, disk.name,
            DeviceNode(disk.node.empty() ? NodePath(devRoot, disk.name) : disk.node, disk.readOnly));
        // The partitions of an image file still appear as media in the registry stack, but have no
        // path that could be opened, so they get no entry in "Devices".
        if (!disk.partitionNodes) continue;
        for (const Partition& p : disk.partitions)
            Put(devices, p.name, DeviceNode(NodePath(devRoot, p.name), p.readOnly || disk.readOnly));
    }
    Put(description, "Registry", root);
    Put(description, "Devices", devices);
    Put(description, "Volumes", VolumeArray(volumes));
    if (!systemRoot.empty()) Put(description, "SystemRoot", Text(systemRoot));
    return description;
}

}  // namespace capx::machine::host
