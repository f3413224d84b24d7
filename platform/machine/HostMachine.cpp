// The host machine: the host's whole disks that carry an Apple partition map, read from sysfs
// and from the first 32768 bytes of each disk (opened read-only), described as drives of the
// block-storage driver with registry stacks like a Mac's; their partitions as Devices and the
// mounted ones as Volumes. The description goes through the same loader as a file's.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "machine/Devfs.h"
#include "machine/HostMachine.h"
#include "platform/machine/DemoMachinePrivate.h"
#include "platform/machine/HostMachinePrivate.h"

// Our objects' open() is routed through devfs, which would ask for the machine being built.
extern "C" int __real_open(const char* path, int flags, ...);

namespace capx::machine {
namespace {

using host::Disk;
using host::Interconnect;
using host::Partition;

const size_t kHeadBytes = 32768;  // blocks 0 to 63
const size_t kBlock = 512;
const char kDriverClass[] = "com_VexmorUSA_ATA6BlockStorageDriver";
const char kIconBundle[] = "com.apple.iokit.IOStorageFamily";
const char kIconFolder[] = "/System/Library/Extensions/IOStorageFamily.kext/Contents/Resources";

const HostSources* gTestSources = nullptr;

// ---- Core Foundation values; Put and AddChild take over the reference they are given.

CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void Put(CFMutableDictionaryRef dict, const std::string& key, CFTypeRef value) {
    if (value == nullptr) return;
    CFStringRef k = host::NewText(key);
    if (k != nullptr) {
        CFDictionarySetValue(dict, k, value);
        CFRelease(k);
    }
    CFRelease(value);
}

CFNumberRef Number(SInt64 value) {
    if (value >= INT32_MIN && value <= INT32_MAX) {
        SInt32 v = static_cast<SInt32>(value);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
    }
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}

CFTypeRef Bool(bool value) { return CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse); }

CFStringRef Text(const std::string& text) { return host::NewText(text); }

CFMutableDictionaryRef NewEntry(const std::string& name, const char* objectClass) {
    CFMutableDictionaryRef e = NewDict();
    Put(e, "IORegistryEntryName", Text(name));
    Put(e, "IOObjectClass", Text(objectClass));
    return e;
}

void AddChild(CFMutableDictionaryRef parent, CFMutableDictionaryRef child) {
    CFStringRef key = CFSTR("IORegistryEntryChildren");
    auto children = static_cast<CFMutableArrayRef>(const_cast<void*>(CFDictionaryGetValue(parent, key)));
    if (children == nullptr) {
        children = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(parent, key, children);
        CFRelease(children);
    }
    CFArrayAppendValue(children, child);
    CFRelease(child);
}

// ---- The first blocks of a disk.

// Reads blocks 0 to 63 of node; false with *why (empty when nothing is worth saying: no medium).
bool ReadHead(const std::string& node, std::vector<UInt8>* head, std::string* why) {
    // Opened without waiting for a medium to come; read as usual.
    int fd = __real_open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = errno == ENOMEDIUM ? "" : node + " cannot be opened for reading: " + strerror(errno);
        return false;
    }
    // Only a disk is read: a FIFO, a socket or a character device in its place is passed by.
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        *why = node + " is " + NodeKind(st.st_mode) + ", not a disk; it is not read";
        close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    head->assign(kHeadBytes, 0);
    size_t done = 0;
    int readError = 0;
    while (done < kHeadBytes) {
        ssize_t n = pread(fd, head->data() + done, kHeadBytes - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done == kHeadBytes) return true;
    if (readError != 0)
        *why = node + " cannot be read: " + strerror(readError);
    else
        *why = node + " ends after " + std::to_string(done) + " of its first " + std::to_string(kHeadBytes) + " bytes";
    return false;
}

bool CarriesPartitionMap(const std::vector<UInt8>& head) {
    return head.size() >= kHeadBytes && head[0] == 'E' && head[1] == 'R' && head[kBlock] == 'P' &&
           head[kBlock + 1] == 'M';
}

// A 32-byte text field of map entry k (1 to 63): up to its first NUL; empty when block k holds
// no entry.
std::string EntryText(const std::vector<UInt8>& head, int k, size_t offset) {
    if (k < 1 || static_cast<size_t>(k) >= kHeadBytes / kBlock) return "";
    const UInt8* entry = head.data() + static_cast<size_t>(k) * kBlock;
    if (entry[0] != 'P' || entry[1] != 'M') return "";
    const char* field = reinterpret_cast<const char*>(entry + offset);
    return std::string(field, strnlen(field, 32));
}

// ---- The registry stack of one disk.

CFMutableDictionaryRef ProtocolCharacteristics(const Interconnect& ic) {
    CFMutableDictionaryRef pc = NewDict();
    if (!ic.kind.empty()) Put(pc, "Physical Interconnect", Text(ic.kind));
    Put(pc, "Physical Interconnect Location", Text(ic.location));
    if (ic.hasSCSIAddress) {
        Put(pc, "SCSI Target Identifier", Number(ic.scsiTarget));
        Put(pc, "SCSI Logical Unit Number", Number(ic.scsiLun));
    }
    return pc;
}

CFMutableDictionaryRef PartitionMedia(const Disk& disk, const Partition& p) {
    std::string name = EntryText(disk.head, p.number, 16);
    std::string content = EntryText(disk.head, p.number, 48);
    CFMutableDictionaryRef media =
        NewEntry((name.empty() ? std::string("Untitled") : name) + "@" + std::to_string(p.number), "IOMedia");
    Put(media, "BSD Name", Text(p.name));
    Put(media, "Size", Number(static_cast<SInt64>(p.sectors * kBlock)));
    Put(media, "Preferred Block Size", Number(disk.blockSize));
    Put(media, "Whole", Bool(false));
    Put(media, "Leaf", Bool(true));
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
    Put(icon, "IOBundleResourceFile", Text(ic.location == "External" ? "External.icns" : "Internal.icns"));
    Put(media, "IOMediaIcon", icon);
    if (!disk.partitions.empty()) {
        CFMutableDictionaryRef scheme = NewEntry("IOApplePartitionScheme", "IOApplePartitionScheme");
        for (const Partition& p : disk.partitions) AddChild(scheme, PartitionMedia(disk, p));
        AddChild(media, scheme);
    }
    return media;
}

// The interconnect's entries down to the driver, the driver, and the media below it; the
// topmost entry.
CFMutableDictionaryRef DiskStack(const Disk& disk) {
    Interconnect ic = host::TellInterconnect(disk.devicePath, disk.removable);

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
        Put(device, "GUID", CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &ic.guid));
        AddChild(device, nub);
        return device;
    }
    return nub;
}

// The node of a kernel name; the name holds '!' where its node lies in a folder (cciss!c0d0).
std::string NodePath(const std::string& devRoot, const std::string& name) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '!', '/');
    return devRoot + "/" + relative;
}

CFTypeRef DeviceNode(const std::string& devRoot, const std::string& name, bool readOnly) {
    CFStringRef path = Text(NodePath(devRoot, name));
    if (!readOnly) return path;
    CFMutableDictionaryRef d = NewDict();
    Put(d, "Path", path);
    Put(d, "ReadOnly", Bool(true));
    return d;
}

CFMutableDictionaryRef Classes() {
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

CFMutableArrayRef VolumeArray(const std::vector<host::HostVolume>& volumes) {
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const host::HostVolume& v : volumes) {
        CFMutableDictionaryRef d = NewDict();
        Put(d, "Name", Text(v.name));
        Put(d, "Device", Text(v.device));
        Put(d, "FSID", Number(v.fsid));
        Put(d, "SigWord", Number(v.sigWord));
        Put(d, "TotalBytes", Number(v.totalBytes));
        Put(d, "FreeBytes", Number(v.freeBytes));
        CFArrayAppendValue(array, d);
        CFRelease(d);
    }
    return array;
}

// ---- This machine's sources.

bool StatvfsSizes(const std::string& mountPoint, SInt64* totalBytes, SInt64* freeBytes) {
    struct statvfs s;
    if (statvfs(mountPoint.c_str(), &s) != 0) return false;
    UInt64 unit = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
    if (unit == 0 || s.f_blocks > static_cast<UInt64>(INT64_MAX) / unit) return false;
    *totalBytes = static_cast<SInt64>(s.f_blocks * unit);
    *freeBytes = static_cast<SInt64>(std::min<UInt64>(s.f_bavail, s.f_blocks) * unit);
    return true;
}

// The drive icons under the state folder, written when missing; the folder that stands for
// "/" for them, or empty when they cannot be had.
std::string HostIconRoot() {
    // Root's own state folder in the privileged copy, never the user's.
    std::string state = StateHome();
    if (state.empty()) return "";
    const std::string root = state + "/capacity-extender/host/SystemRoot";
    const std::string folder = root + kIconFolder;
    const struct {
        const char* file;
        demo::DriveLook look;
    } icons[] = {{"Internal.icns", demo::DriveLook::Internal}, {"External.icns", demo::DriveLook::External}};
    for (const auto& icon : icons) {
        std::string path = folder + "/" + icon.file;
        if (access(path.c_str(), R_OK) == 0) continue;
        std::string error;
        std::string part = path + ".part";
        if (!demo::MakeFolders(folder, &error) || !demo::WriteFile(part, demo::DriveIconFamily(icon.look), &error) ||
            rename(part.c_str(), path.c_str()) != 0)
            return "";
    }
    return root;
}

}  // namespace

HostSources ThisHostSources() {
    HostSources s;
    s.volumeSizes = StatvfsSizes;
    s.systemRoot = HostIconRoot();
    return s;
}

CFDictionaryRef DescribeHostMachine(const HostSources& sources, std::vector<std::string>* notes, std::string* error) {
    std::vector<std::string> names;
    if (!host::ListBlockDevices(sources.sysBlockRoot, &names, error)) return nullptr;

    std::vector<Disk> disks;
    for (const std::string& name : names) {
        Disk disk;
        if (!host::ReadDisk(sources.sysBlockRoot, name, &disk)) continue;
        std::string why;
        if (!ReadHead(NodePath(sources.devRoot, name), &disk.head, &why)) {
            if (!why.empty()) notes->push_back(name + ": skipped: " + why);
            continue;
        }
        if (CarriesPartitionMap(disk.head)) disks.push_back(std::move(disk));
    }

    CFMutableDictionaryRef description = NewDict();
    Put(description, "Classes", Classes());
    CFMutableDictionaryRef root = NewEntry("Root", "IORegistryEntry");
    CFMutableDictionaryRef devices = NewDict();
    for (const Disk& disk : disks) {
        AddChild(root, DiskStack(disk));
        Put(devices, disk.name, DeviceNode(sources.devRoot, disk.name, disk.readOnly));
        for (const Partition& p : disk.partitions)
            Put(devices, p.name, DeviceNode(sources.devRoot, p.name, p.readOnly || disk.readOnly));
    }
    Put(description, "Registry", root);
    Put(description, "Devices", devices);
    Put(description, "Volumes", VolumeArray(host::MountedVolumes(sources, disks, notes)));
    if (!sources.systemRoot.empty()) Put(description, "SystemRoot", Text(sources.systemRoot));
    return description;
}

bool LoadHostMachine(Machine* out, std::vector<std::string>* notes, std::string* error) {
    HostSources sources = gTestSources != nullptr ? *gTestSources : ThisHostSources();
    CFDictionaryRef description = DescribeHostMachine(sources, notes, error);
    if (description == nullptr) return false;
    bool loaded = LoadDescription(description, sources.sysBlockRoot, out, error);
    CFRelease(description);
    return loaded;
}

void SetHostSourcesForTesting(const HostSources* sources) {
    static HostSources copy;
    if (sources != nullptr) copy = *sources;
    gTestSources = sources != nullptr ? &copy : nullptr;
}

}  // namespace capx::machine
