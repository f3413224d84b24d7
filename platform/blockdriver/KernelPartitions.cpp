// SPDX-License-Identifier: GPL-2.0-or-later
// Telling the kernel about a new partition map: the table the kernel has comes from sysfs
// (each partition folder's "partition", "start" and "size"), the table the map gives from
// libblkid reading the device, and the difference goes to the kernel as BLKPG requests on the
// whole-disk descriptor: removals first, then resizes (shrinking ones first), then additions,
// so that no request overlaps a partition that is about to go or shrink. A removal the
// kernel refuses because the partition is open (EBUSY) keeps it, and so does every other
// refusal: the map on the disk stays written, and the user is told in one line.
#include "platform/blockdriver/KernelPartitions.h"
#include "platform/CoreFoundation/CFLocalizedText.h"
#include "platform/CoreFoundation/LibraryCalls.h"
#include "platform/blockdriver/Blkid.h"
#include "machine/Machine.h"
#include "machine/UDisks.h"

#include <dirent.h>
#include <errno.h>
#include <linux/blkpg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <map>
#include <memory>

namespace capx::blockdriver {
namespace {

const uint64_t kSector = 512;
const size_t kMaxAttributeBytes = 64;

bool ReadNumber(const std::string& path, uint64_t* out) {
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char text[kMaxAttributeBytes] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    if (n == 0 || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || (*end != '\0' && *end != '\n')) return false;
    *out = v;
    return true;
}

// The text of a localized string of the main bundle (the key when it has none), as UTF-8.
std::string Localized(const char* key) { return capx::cf::LocalizedUtf8(key); }

// template with its first "%@" replaced by value.
std::string Fill(const std::string& text, const std::string& value) {
    size_t at = text.find("%@");
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + 2);
}

std::string NumberList(const std::vector<int>& numbers) {
    std::string out;
    for (int n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

// The partitions libblkid reads from the device; false when it finds no partition table (or
// the library cannot be had).
bool ReadMapPartitions(int fd, std::vector<KernelPartition>* out) {
    const Blkid* b = OpenBlkid();
    if (b == nullptr) return false;
    blkid_probe probe = b->newProbe();
    if (probe == nullptr) return false;
    bool found = false;
    if (b->setDevice(probe, fd, 0, 0) == 0 && b->enablePartitions(probe, 1) == 0) {
        blkid_partlist list = b->getPartitions(probe);
        if (list != nullptr && b->getTable(list) != nullptr) {
            found = true;
            int n = b->numberOfPartitions(list);
            for (int i = 0; i < n; i++) {
                blkid_partition p = b->getPartition(list, i);
                if (p == nullptr || b->partitionNumber(p) < 1 || b->partitionStart(p) < 0 || b->partitionSize(p) < 0)
                    continue;
                out->push_back({b->partitionNumber(p), static_cast<uint64_t>(b->partitionStart(p)),
                                static_cast<uint64_t>(b->partitionSize(p))});
            }
        }
    }
    b->freeProbe(probe);
    return found;
}

int Request(int fd, int op, const KernelPartition& p) {
    struct blkpg_partition part = {};
    part.pno = p.number;
    part.start = static_cast<long long>(p.start * kSector);
    part.length = static_cast<long long>(p.sectors * kSector);
    struct blkpg_ioctl_arg arg = {};
    arg.op = op;
    arg.datalen = sizeof part;
    arg.data = &part;
    return ioctl(fd, BLKPG, &arg) == 0 ? 0 : errno;
}

}  // namespace

PartitionChanges PlanPartitionChanges(const std::vector<KernelPartition>& kernel,
                                      const std::vector<KernelPartition>& map) {
    std::map<int, KernelPartition> has, wants;
    for (const KernelPartition& p : kernel) has[p.number] = p;
    for (const KernelPartition& p : map) wants[p.number] = p;
    PartitionChanges changes;
    for (const auto& [number, p] : has) {
        auto w = wants.find(number);
        if (w == wants.end() || w->second.start != p.start)
            changes.remove.push_back(number);
        else if (w->second.sectors != p.sectors)
            changes.resize.push_back(w->second);
    }
    for (const auto& [number, p] : wants) {
        auto h = has.find(number);
        if (h == has.end() || h->second.start != p.start) changes.add.push_back(p);
    }
    std::stable_sort(changes.resize.begin(), changes.resize.end(),
                     [&](const KernelPartition& a, const KernelPartition& b) {
                         return (a.sectors < has[a.number].sectors) > (b.sectors < has[b.number].sectors);
                     });
    return changes;
}

std::vector<KernelPartition> ReadKernelPartitions(const std::string& dir) {
    std::vector<KernelPartition> table;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return table;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string sub = dir + "/" + e->d_name;
        uint64_t number = 0;
        KernelPartition p;
        if (!ReadNumber(sub + "/partition", &number) || number < 1 || number > INT32_MAX ||
            !ReadNumber(sub + "/start", &p.start) || !ReadNumber(sub + "/size", &p.sectors))
            continue;
        p.number = static_cast<int>(number);
        table.push_back(p);
    }
    closedir(d);
    std::sort(table.begin(), table.end(),
              [](const KernelPartition& a, const KernelPartition& b) { return a.number < b.number; });
    return table;
}

namespace {

// zlib's reader of gzip files, opened (dlopen) the first time the kernel's configuration is
// read, not at every start of the program: only the write to a block device reads it.
struct Gzip {
    decltype(&gzopen) open = nullptr;
    decltype(&gzgets) gets = nullptr;
    decltype(&gzclose) close = nullptr;
};

const Gzip* OpenGzip() {
    static const Gzip* const opened = [] {
        static Gzip z;
        capx::cf::LibraryCalls library("libz.so.1");
        library.Bind(&z.open, "gzopen");
        library.Bind(&z.gets, "gzgets");
        library.Bind(&z.close, "gzclose");
        return library.Complete() ? static_cast<const Gzip*>(&z) : nullptr;
    }();
    return opened;
}

// Whether the running kernel has a reader of Apple partition maps: 1 yes, 0 no, -1 when its
// configuration (/proc/config.gz) does not say, or cannot be read without zlib.
int KernelReadsAppleMaps() {
    const Gzip* z = OpenGzip();
    if (z == nullptr) return -1;
    gzFile config = z->open("/proc/config.gz", "rb");
    if (config == nullptr) return -1;
    int answer = -1;
    char line[256];
    while (answer < 0 && z->gets(config, line, sizeof line) != nullptr) {
        if (strncmp(line, "CONFIG_MAC_PARTITION=y", 22) == 0)
            answer = 1;
        else if (strncmp(line, "# CONFIG_MAC_PARTITION is not set", 33) == 0)
            answer = 0;
    }
    z->close(config);
    return answer;
}

std::string PartitionList(const std::vector<KernelPartition>& table) {
    std::vector<int> numbers;
    for (const KernelPartition& p : table) numbers.push_back(p.number);
    return NumberList(numbers);
}

// An ordinary user's write, as the writer's last step: the kernel reads the whole disk's map again at udisks2's request
// (the user may not send BLKPG), and the note says what the kernel has afterwards.
std::string RescanThroughUDisks(int fd, dev_t disk, const std::string& dir) {
    // udev does not read a disk that a program holds locked (flock LOCK_EX), and the rescan
    // waits for udev: the writer's lock goes first, its map being written and read back.
    flock(fd, LOCK_UN);
    std::string why;
    if (!machine::udisks::Rescan(disk, &why))
        return Fill(Localized("The kernel was not told of the new partition map (udisks2: %@); it sees the map after "
                              "a restart."),
                    why);
    std::vector<KernelPartition> map, kernel = ReadKernelPartitions(dir);
    bool read = ReadMapPartitions(fd, &map);
    std::sort(map.begin(), map.end(),
              [](const KernelPartition& a, const KernelPartition& b) { return a.number < b.number; });
    if (read && kernel == map)
        return Fill(Localized("udisks2 had the kernel read the disk's new partition map; the kernel has its "
                              "partitions %@."),
                    PartitionList(kernel));
    int reader = KernelReadsAppleMaps();
    if (reader == 0 || (reader < 0 && kernel.empty() && !map.empty()))
        return Localized("udisks2 had the kernel read the disk again, but this system's kernel reads no Apple "
                         "partition maps (it is built without CONFIG_MAC_PARTITION), so it shows no partitions of "
                         "this disk; the new map is on the disk all the same.");
    return Fill(Localized("udisks2 had the kernel read the disk again, but the kernel's partitions (%@) are not "
                          "those of the new map; it sees the map after a restart."),
                kernel.empty() ? Localized("none") : PartitionList(kernel));
}

}  // namespace

std::string UpdateKernelPartitionTable(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    const std::string dir = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev));
    struct stat partition;
    if (stat((dir + "/partition").c_str(), &partition) == 0) return "";  // the driver writes whole disks only

    // An ordinary user may not send BLKPG; udisks2 has the kernel read the map for them.
    if (machine::KernelEffectiveUser() != 0 && machine::udisks::Reachable())
        return RescanThroughUDisks(fd, st.st_rdev, dir);

    std::vector<KernelPartition> map;
    if (!ReadMapPartitions(fd, &map))
        return Localized("The kernel was not told of the new partition map, which it could not read back; it "
                         "sees the map after a restart.");
    PartitionChanges changes = PlanPartitionChanges(ReadKernelPartitions(dir), map);

    // Removals refused because the partition is open keep it; every other refusal is named
    // with its reason (EBUSY for a resize or an addition: it would overlap a kept partition).
    std::vector<int> inUse;
    std::vector<std::string> refused;
    auto refuse = [&](int number, int error) {
        refused.push_back(std::to_string(number) + " (" +
                          (error == EBUSY ? Localized("it would overlap a partition in use") : strerror(error)) + ")");
    };
    std::vector<int> kept;  // removals refused: the partition stays as the kernel has it
    for (int number : changes.remove) {
        int error = Request(fd, BLKPG_DEL_PARTITION, {number, 0, 0});
        if (error == EBUSY)
            inUse.push_back(number);
        else if (error != 0)
            refuse(number, error);
        if (error != 0) kept.push_back(number);
    }
    for (const KernelPartition& p : changes.resize)
        if (int error = Request(fd, BLKPG_RESIZE_PARTITION, p)) refuse(p.number, error);
    for (const KernelPartition& p : changes.add) {
        if (std::find(kept.begin(), kept.end(), p.number) != kept.end()) continue;
        if (int error = Request(fd, BLKPG_ADD_PARTITION, p)) refuse(p.number, error);
    }

    std::string note;
    if (inUse.empty() && refused.empty())
        return Fill(Localized("The kernel was told of the new partition map (BLKPG); it has its partitions %@."),
                    PartitionList(ReadKernelPartitions(dir)));
    if (!inUse.empty())
        note = Fill(Localized("The kernel keeps its old entries for these partitions while they are in use: %@. "
                              "It sees the new map after a restart, or once they are free after partx -d and "
                              "then partx -a on the disk."),
                    NumberList(inUse));
    if (!refused.empty()) {
        std::string list;
        for (const std::string& r : refused) list += (list.empty() ? "" : ", ") + r;
        note += (note.empty() ? "" : " ") +
                Fill(Localized("The kernel refused the new map for these partitions: %@. It sees the map after a "
                               "restart."),
                     list);
    }
    return note;
}

}  // namespace capx::blockdriver
