// SPDX-License-Identifier: GPL-2.0-or-later
// The mounted volumes of the host machine: the partitions of the described disks that the
// mount table (mountinfo) lists, with the signature word and file-system identifier a Mac
// gives their file system, their label or mount point's name, and their sizes.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>

#include "platform/machine/HostMachinePrivate.h"
#include "platform/machine/MountInfo.h"

namespace capx::machine::host {
namespace {

// ioVFSID and ioVSigWord by Linux file-system type; any other type has neither.
struct FileSystemWords {
    const char* type;
    UInt16 fsid;
    UInt16 sigWord;
};
const FileSystemWords kFileSystems[] = {
    {"hfsplus", 0, 0x482B},                          // 'H+'
    {"hfs", 0, 0x4244},                              // 'BD'
    {"vfat", 0x4953, 0x4244},                        // 'IS' 'BD': a PC DOS volume
    {"msdos", 0x4953, 0x4244}, {"ntfs", 0, 0x4E54},  // 'NT'
    {"ntfs3", 0, 0x4E54},      {"ufs", 0, 0x4B48},   // 'KH'
    {"udf", 0, 0x75DF},
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev writes unsafe bytes of a label as \xHH.
std::string UnescapeHex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
            HexDigit(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3])));
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Partition name -> label, from the links of <devRoot>/disk/by-label.
std::map<std::string, std::string> Labels(const std::string& devRoot) {
    std::map<std::string, std::string> labels;
    const std::string folder = devRoot + "/disk/by-label";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return labels;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX];
        ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        const char* slash = strrchr(target, '/');
        labels.emplace(slash != nullptr ? slash + 1 : target, UnescapeHex(e->d_name));
    }
    closedir(dir);
    return labels;
}

// The last component of a mount point; empty for "/".
std::string LastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<HostVolume> MountedVolumes(const HostSources& sources, const std::vector<Disk>& disks,
                                       std::vector<std::string>* notes) {
    std::vector<HostVolume> volumes;
    std::vector<MountEntry> mounts;
    std::string why;
    if (!ReadMountTable(sources.mountInfoPath, &mounts, &why)) {
        notes->push_back(sources.mountInfoPath + " cannot be read (" + why + "): no volumes are listed");
        return volumes;
    }

    std::map<std::string, std::string> labels = Labels(sources.devRoot);
    std::set<std::string> taken;
    for (const MountEntry& m : mounts) {
        // Bind mounts of a folder inside a volume are not the volume.
        if (m.root != "/") continue;
        const Partition* found = nullptr;
        for (const Disk& disk : disks) {
            for (const Partition& p : disk.partitions) {
                bool sameNumber = !p.devNumber.empty() && p.devNumber == m.devNumber;
                bool sameNode = m.source == "/dev/" + p.name || m.source == sources.devRoot + "/" + p.name;
                if (sameNumber || sameNode) found = &p;
            }
        }
        if (found == nullptr || !taken.insert(found->name).second) continue;

        HostVolume v;
        v.device = found->name;
        auto label = labels.find(found->name);
        v.name = label != labels.end() ? label->second : LastComponent(m.mountPoint);
        if (v.name.empty()) v.name = found->name;
        for (const FileSystemWords& fs : kFileSystems) {
            if (m.fsType == fs.type) {
                v.fsid = fs.fsid;
                v.sigWord = fs.sigWord;
            }
        }
        SInt64 total = 0, available = 0;
        if (sources.volumeSizes && sources.volumeSizes(m.mountPoint, &total, &available) && total >= 0 &&
            available >= 0) {
            v.totalBytes = total;
            v.freeBytes = available;
        }
        volumes.push_back(v);
    }
    return volumes;
}

}  // namespace capx::machine::host
