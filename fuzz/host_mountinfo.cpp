// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine's mount-table reader on arbitrary mountinfo text, for two disks with
// known partitions and a folder of volume labels.
//
// Holds for every input:
// - every volume is a partition of the disks, none twice, at most one a line of the table;
// - its name is the partition's label where it has one, else never empty;
// - its signature word and file-system identifier are a pair the file-system table gives,
//   or both 0;
// - its sizes are never below 0, whatever the file system answers.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/machine/HostMachinePrivate.h"

namespace host = capx::machine::host;

namespace {

// The sizes a mount point's file system answers: some none, some negative.
bool Sizes(const std::string& mountPoint, SInt64* total, SInt64* available) {
    size_t h = std::hash<std::string>()(mountPoint);
    if (h % 5 == 0) return false;
    *total = h % 7 == 0 ? -1 : static_cast<SInt64>(h % 1000003);
    *available = h % 11 == 0 ? -5 : static_cast<SInt64>(h % 1009);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = [] {
        std::string dir = capx::fuzz::Scratch() + "/mounts";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/dev").c_str(), 0755);
        mkdir((dir + "/dev/disk").c_str(), 0755);
        mkdir((dir + "/dev/disk/by-label").c_str(), 0755);
        symlink("../../sda2", (dir + "/dev/disk/by-label/Macintosh\\x20HD").c_str());
        symlink("../../sdb1", (dir + "/dev/disk/by-label/Backup").c_str());
        return dir;
    }();
    static const std::vector<host::Disk> disks = [] {
        std::vector<host::Disk> d(2);
        d[0].name = "sda";
        d[0].partitions = {
            {"sda1", 1, 63, false, "8:1"}, {"sda2", 2, 1000000, false, "8:2"}, {"sda3", 3, 2048, false, ""}};
        d[1].name = "sdb";
        d[1].partitions = {{"sdb1", 2, 5000, true, "8:17"}};
        return d;
    }();
    static const std::map<std::string, std::string> labels = {{"sda2", "Macintosh HD"}, {"sdb1", "Backup"}};

    capx::machine::HostSources sources;
    sources.mountInfoPath = base + "/mountinfo";
    sources.devRoot = base + "/dev";
    sources.volumeSizes = Sizes;
    capx::fuzz::WriteFileBytes(sources.mountInfoPath, data, size);

    std::vector<std::string> notes;
    std::vector<host::HostVolume> volumes = host::MountedVolumes(sources, disks, &notes);
    FUZZ_CHECK(notes.empty(), "a readable table gives a note: %s", notes.empty() ? "" : notes[0].c_str());

    size_t lines = 1;
    for (size_t i = 0; i < size; i++) lines += data[i] == '\n';
    FUZZ_CHECK(volumes.size() <= lines, "%zu volumes from %zu lines", volumes.size(), lines);

    static const std::set<std::pair<UInt16, UInt16>> kWords = {{0, 0},      {0, 0x482B}, {0, 0x4244}, {0x4953, 0x4244},
                                                               {0, 0x4E54}, {0, 0x4B48}, {0, 0x75DF}};
    std::set<std::string> seen;
    for (const host::HostVolume& v : volumes) {
        bool known = false;
        for (const host::Disk& d : disks)
            for (const host::Partition& p : d.partitions) known = known || p.name == v.device;
        FUZZ_CHECK(known, "a volume on \"%s\", which is no partition of the disks", v.device.c_str());
        FUZZ_CHECK(seen.insert(v.device).second, "partition %s is listed twice", v.device.c_str());
        auto label = labels.find(v.device);
        if (label != labels.end())
            FUZZ_CHECK(v.name == label->second, "%s is named \"%s\", its label is \"%s\"", v.device.c_str(),
                       v.name.c_str(), label->second.c_str());
        FUZZ_CHECK(!v.name.empty(), "%s has an empty name", v.device.c_str());
        FUZZ_CHECK(kWords.count({v.fsid, v.sigWord}) == 1, "file-system words %04X %04X", v.fsid, v.sigWord);
        FUZZ_CHECK(v.totalBytes >= 0 && v.freeBytes >= 0, "%s has negative sizes", v.device.c_str());
    }
    return 0;
}
