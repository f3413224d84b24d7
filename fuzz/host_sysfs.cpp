// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine's sysfs readers on arbitrary attribute files and device paths.
//
// Input: fields separated by NUL bytes. Field 0 names the disk, field 1 is its device path
// below <tree>/devices (the target of the disk's "device" link), and the fields after them
// are the contents of these files, in this order, as far as the input goes:
//   size, ro, removable, queue/logical_block_size, device/vendor, device/model, device/rev,
//   <disk>1/partition, <disk>1/size, <disk>1/ro, <disk>1/dev, <disk>2/partition, <disk>2/size,
//   <disk>2/dev, guid (in each fw... folder of the device path), sata_spd (in each ata...
//   folder, below link1), partition (which makes the disk itself a partition).
//
// Holds for every input:
// - a disk is read exactly when its size is decimal digits (white space after them aside)
//   from 64 to INT64_MAX / 512 sectors and it is no partition; then its size, block size,
//   flags and device link are what the files say, its names printable ASCII without spaces
//   at their ends, and its partitions those whose number and size read, sorted by number;
// - the interconnect told from any device path is one of the kinds the registry knows, with
//   its location, a publishing entry, and only the facts that belong to that kind.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/machine/HostMachinePrivate.h"

namespace host = capx::machine::host;

namespace {

const char* const kFiles[] = {"size",          "ro",           "removable",  "queue/logical_block_size",
                              "device/vendor", "device/model", "device/rev", "@1/partition",
                              "@1/size",       "@1/ro",        "@1/dev",     "@2/partition",
                              "@2/size",       "@2/dev",       "",           "",
                              "partition"};
const int kGuidField = 14, kSpeedField = 15;

void MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void Write(const std::string& path, const std::string& text) {
    MakeFolders(path.substr(0, path.find_last_of('/')));
    capx::fuzz::WriteFileBytes(path, text.data(), text.size());
}

std::string Trimmed(std::string s) {
    while (!s.empty() && strchr(" \t\r\n", s.back()) != nullptr) s.pop_back();
    return s;
}

// What a careful reader makes of an unsigned attribute; false when it is none.
bool Unsigned(const std::vector<std::string>& fields, size_t i, unsigned long long* out) {
    if (i >= fields.size()) return false;
    std::string t = Trimmed(fields[i]);
    if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *out = strtoull(t.c_str(), nullptr, 10);
    return errno == 0;
}

bool Flag(const std::vector<std::string>& fields, size_t i) {
    unsigned long long v = 0;
    return Unsigned(fields, i, &v) && v == 1;
}

bool CleanText(const std::string& s, size_t limit) {
    if (s.size() > limit) return false;
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return s.empty() || (s.front() != ' ' && s.back() != ' ');
}

void CheckInterconnect(const std::string& path, bool removable) {
    host::Interconnect ic = host::TellInterconnect(path, removable);
    static const char* const kKinds[] = {"USB",  "FireWire",          "ATA", "Serial ATA", "PCI-Express",
                                         "SCSI", "Virtual Interface", ""};
    bool known = false;
    for (const char* k : kKinds) known = known || ic.kind == k;
    FUZZ_CHECK(known, "interconnect kind \"%s\"", ic.kind.c_str());
    bool external = ic.kind == "USB" || ic.kind == "FireWire" || removable;
    FUZZ_CHECK(ic.location == (external ? "External" : "Internal"), "a %s disk is \"%s\"", ic.kind.c_str(),
               ic.location.c_str());
    FUZZ_CHECK(!ic.nubClass.empty() && !ic.nubName.empty(), "no publishing entry");
    FUZZ_CHECK(!ic.hasUSBLocation || ic.kind == "USB", "a USB location for a %s disk", ic.kind.c_str());
    FUZZ_CHECK(!ic.hasGUID || ic.kind == "FireWire", "a GUID for a %s disk", ic.kind.c_str());
    FUZZ_CHECK(!ic.hasSCSIAddress || ic.kind == "SCSI", "a SCSI address for a %s disk", ic.kind.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            fields.emplace_back();
        else
            fields.back().push_back(static_cast<char>(data[i]));
    }
    if (fields.size() < 2) fields.emplace_back();
    CheckInterconnect(fields[1], false);

    // The disk's name (letters and digits, as the kernel names block devices) and device folders.
    std::string name = fields[0];
    if (name.empty() || name.size() > 32 ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        name = "sda";
    std::vector<std::string> components;
    for (size_t start = 0; start <= fields[1].size() && components.size() < 8;) {
        size_t end = fields[1].find('/', start);
        if (end == std::string::npos) end = fields[1].size();
        std::string c = fields[1].substr(start, end - start);
        if (!c.empty() && c.size() <= 32 && c[0] != '.') components.push_back(c);
        start = end + 1;
    }

    static const std::string base = capx::fuzz::Scratch() + "/sysfs";
    capx::fuzz::RemoveTree(base);
    const std::string sys = base + "/sys/block", disk = sys + "/" + name;
    MakeFolders(disk);
    std::string device = base + "/devices";
    for (const std::string& c : components) {
        device += "/" + c;
        MakeFolders(device);
        if (fields.size() > kGuidField && c.size() > 2 && c.compare(0, 2, "fw") == 0)
            Write(device + "/guid", fields[kGuidField]);
        if (fields.size() > kSpeedField && c.size() > 3 && c.compare(0, 3, "ata") == 0)
            Write(device + "/link1/ata_link/link1/sata_spd", fields[kSpeedField]);
    }
    MakeFolders(device);
    FUZZ_CHECK(symlink(device.c_str(), (disk + "/device").c_str()) == 0, "symlink");
    for (size_t i = 2; i < fields.size() && i - 2 < sizeof kFiles / sizeof kFiles[0]; i++) {
        std::string file = kFiles[i - 2];
        if (file.empty()) continue;
        if (file[0] == '@') file = name + file.substr(1);
        Write(disk + "/" + file, fields[i]);
    }
    auto field = [&](const char* file) -> size_t {
        for (size_t i = 0; i < sizeof kFiles / sizeof kFiles[0]; i++)
            if (strcmp(kFiles[i], file) == 0) return i + 2;
        return 0;
    };

    std::vector<std::string> names;
    std::string error;
    FUZZ_CHECK(host::ListBlockDevices(sys, &names, &error) && names.size() == 1 && names[0] == name,
               "the block folder lists %zu entries", names.size());

    host::Disk d;
    bool read = host::ReadDisk(sys, name, &d);
    unsigned long long sectors = 0;
    bool expected = field("partition") >= fields.size() && Unsigned(fields, field("size"), &sectors) && sectors >= 64 &&
                    sectors <= static_cast<unsigned long long>(INT64_MAX) / 512;
    FUZZ_CHECK(read == expected, "the disk is %s, its files say %s", read ? "read" : "refused",
               expected ? "read" : "refused");
    if (!read) return 0;
    FUZZ_CHECK(d.name == name && d.sectors == sectors, "the disk's size is %llu, its file says %llu",
               (unsigned long long)d.sectors, sectors);
    unsigned long long blockSize = 0;
    bool sized = Unsigned(fields, field("queue/logical_block_size"), &blockSize) && blockSize >= 512 &&
                 blockSize <= 65536;
    FUZZ_CHECK(d.blockSize == (sized ? blockSize : 512), "block size %u", d.blockSize);
    FUZZ_CHECK(d.readOnly == Flag(fields, field("ro")) && d.removable == Flag(fields, field("removable")),
               "the flags are not the files'");
    char resolved[PATH_MAX];
    FUZZ_CHECK(realpath(device.c_str(), resolved) != nullptr && d.devicePath == resolved, "device path \"%s\"",
               d.devicePath.c_str());
    FUZZ_CHECK(CleanText(d.vendorName, 255) && CleanText(d.revision, 255) && CleanText(d.productName, 511) &&
                   !d.productName.empty(),
               "names \"%s\" \"%s\" \"%s\"", d.vendorName.c_str(), d.productName.c_str(), d.revision.c_str());
    for (size_t i = 0; i < d.partitions.size(); i++) {
        const host::Partition& p = d.partitions[i];
        FUZZ_CHECK(p.number >= 1 && (i == 0 || d.partitions[i - 1].number <= p.number), "partition numbers");
        FUZZ_CHECK(p.name == name + "1" || p.name == name + "2", "partition \"%s\"", p.name.c_str());
        size_t at = p.name == name + "1" ? field("@1/partition") : field("@2/partition");
        unsigned long long number = 0, count = 0;
        FUZZ_CHECK(Unsigned(fields, at, &number) && number == static_cast<unsigned long long>(p.number) &&
                       Unsigned(fields, at + 1, &count) && count == p.sectors,
                   "partition %s is not what its files say", p.name.c_str());
    }
    CheckInterconnect(d.devicePath, d.removable);
    return 0;
}
