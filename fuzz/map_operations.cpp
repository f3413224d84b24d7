// SPDX-License-Identifier: GPL-2.0-or-later
// Extension and revert on arbitrary maps and drive sizes, through the driver.
//
// Input: a 13-byte header, then up to 32768 bytes of blocks 0-63 (zero-filled when short).
//   byte 0      bit 0: revert (FreeLastHFSPartition) instead of extend (FixPartitionMap);
//               bit 1: the image file has the size of bytes 7-12, else the drive's size
//   bytes 1-6   the drive's size in bytes as its record holds it (48 bits, big-endian)
//   bytes 7-12  the image file's size in bytes (48 bits, big-endian)
// The image is a scratch file that a one-drive machine names as disk1; the operation runs on
// the drive record as drive selection leaves it. What the system hands the driver is seen at
// the hand-over by a driver table registered with the registry for every entry, which passes
// it on to the block-storage driver.
//
// Holds for every input:
// - an image is handed over only for a map of 512-byte blocks whose entries the one rule of
//   the map image (MapEntriesOfImage) finds sound, and the map handed over is sound by it too;
// - at most one image is handed over, of 32768 bytes; every 'PM' entry of its run from
//   block 1 counts that run in pmMapBlkCnt; no block lies in two of its entries unless it
//   lay in two entries of the map as read; an extension's block 0 counts the drive's blocks
//   and keeps the rest, and the entries it makes end inside the drive; a revert's block 0 is
//   as read, and its entries hold no block that no entry of the map as read held;
// - an operation that alerts anything but the driver's refusal hands nothing over; a
//   hand-over is followed by exactly one alert, the success one when the driver took it;
// - the drive holds the handed image after a success and what it held otherwise; nothing
//   past block 63 is written; the process ends only after an extension's success alert;
// - no access outside the 32768-byte image in memory (ASan: it is allocated at that size).
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <IOKit/IOKitLib.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blockdriver/BlockDriver.h"
#include "fuzz/FuzzSupport.h"
#include "partmap/MapFields.h"
#include "partmap/PartitionMap.h"
#include "registry/DriveInfo.h"
#include "machine/Machine.h"

using capx::fuzz::BE16;
using capx::fuzz::BE32;

namespace {

constexpr size_t kHeader = 13;
constexpr size_t kImage = 32768;
constexpr size_t kBlock = 512;
constexpr int kSlots = 63;
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 44;  // 16 TiB, sparse

const char kDriverClass[] = "com_VexmorUSA_ATA6BlockStorageDriver";
const char kCreated[] = "A new drive volume has been created with the extra capacity of the drive. Please restart your "
                        "Macintosh, run Disk Utility and initialize the new volume.";
const char kReverted[] = "The Extended Partition has been reverted. Please click on the Extend Capacity Now Button.";
const char kUnableToFix[] = "Sorry, Unable to fix Partition Map on the currently selected drive.";

struct ProcessEnded {};

struct HandOver {
    std::vector<uint8_t> bytes;
    kern_return_t status = 0;
};

std::vector<HandOver> gHandedOver;
bool gExitCalled = false;

struct Drive {
    std::string image;
    DriveInfoRecord record{};
    UInt8* mapImage = nullptr;
};

// The hand-over to the driver, watched: what the system hands over, and what the driver says.
// The watch serves every entry (each conforms to IORegistryEntry), so that a write to any of
// them is seen, and passes each call on to the block-storage driver's own table.
kern_return_t WatchSetProperty(io_registry_entry_t entry, CFStringRef key, CFTypeRef value) {
    HandOver h;
    FUZZ_CHECK(key != nullptr && CFEqual(key, CFSTR("ReplacePartitionMap")), "a property other than the map is set");
    FUZZ_CHECK(value != nullptr && CFGetTypeID(value) == CFDataGetTypeID(), "the handed map is not data");
    CFDataRef data = static_cast<CFDataRef>(value);
    h.bytes.assign(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    h.status = capx::blockdriver::DriverTable().setProperty(entry, key, value);
    gHandedOver.push_back(std::move(h));
    return gHandedOver.back().status;
}

bool WatchCopyProperty(io_registry_entry_t entry, CFStringRef key, CFTypeRef* value) {
    return capx::blockdriver::DriverTable().copyProperty(entry, key, value);
}

const char* const kEveryEntry[] = {"IORegistryEntry"};
const capx::iokit::Driver kWatch = {kEveryEntry, 1, WatchSetProperty, WatchCopyProperty};

Drive& TheDrive() {
    static Drive* drive = [] {
        auto* d = new Drive();
        const std::string& dir = capx::fuzz::Scratch();
        d->image = dir + "/drive.img";
        capx::fuzz::WriteFileBytes(d->image, "", 0);
        std::string description = capx::fuzz::OneDriveMachine(kDriverClass, "disk1", "drive.img");
        capx::fuzz::WriteFileBytes(dir + "/machine.plist", description.data(), description.size());
        setenv("CAPX_MACHINE", (dir + "/machine.plist").c_str(), 1);
        capx::iokit::RegisterDriver(&kWatch);
        capx::machine::Reload();
        capx::headless::Reset();
        snprintf(d->record.rawDevicePath, sizeof d->record.rawDevicePath, "/dev/rdisk1");
        d->record.driverEntry = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverClass));
        FUZZ_CHECK(d->record.driverEntry != IO_OBJECT_NULL, "the fixture's driver entry is missing");
        // The image in memory is exactly blocks 0-63, so ASan sees any access past them.
        d->mapImage = static_cast<UInt8*>(malloc(kImage));
        return d;
    }();
    return *drive;
}

uint64_t Get48(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) v = v << 8 | p[i];
    return v;
}

const uint8_t* Slot(const std::vector<uint8_t>& image, int k) { return image.data() + k * kBlock; }

bool IsEntry(const std::vector<uint8_t>& image, int k) { return BE16(Slot(image, k)) == 0x504D; }

// The run of 'PM' blocks from block 1, as a reader that recounts the map sees it.
int EntryRun(const std::vector<uint8_t>& image) {
    int n = 0;
    while (n < kSlots && IsEntry(image, n + 1)) n++;
    return n;
}

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;  // [start, end)

Ranges EntryRanges(const std::vector<uint8_t>& image, int slots) {
    Ranges r;
    for (int k = 1; k <= slots; k++) {
        uint64_t start = BE32(Slot(image, k) + 8), count = BE32(Slot(image, k) + 12);
        if (count != 0) r.emplace_back(start, start + count);
    }
    return r;
}

// The blocks that two or more of the ranges share, as disjoint sorted ranges.
Ranges SharedBlocks(const Ranges& ranges) {
    std::vector<std::pair<uint64_t, int>> edges;
    for (auto [s, e] : ranges) {
        edges.emplace_back(s, +1);
        edges.emplace_back(e, -1);
    }
    std::sort(edges.begin(), edges.end());
    Ranges shared;
    int depth = 0;
    uint64_t from = 0;
    for (auto [at, step] : edges) {
        int before = depth;
        depth += step;
        if (before < 2 && depth >= 2) from = at;
        if (before >= 2 && depth < 2 && at > from) {
            if (!shared.empty() && shared.back().second == from)
                shared.back().second = at;
            else
                shared.emplace_back(from, at);
        }
    }
    return shared;
}

// The blocks that one or more of the ranges hold, as disjoint sorted ranges.
Ranges Union(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges merged;
    for (auto r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

bool Covers(const Ranges& outer, std::pair<uint64_t, uint64_t> r) {
    for (auto [s, e] : outer)
        if (s <= r.first && r.second <= e) return true;
    return false;
}

bool Contains(const Ranges& ranges, std::pair<uint64_t, uint64_t> r) {
    return std::find(ranges.begin(), ranges.end(), r) != ranges.end();
}

std::vector<uint8_t> ReadFile(const std::string& path, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? pread(fd, bytes.data(), count, static_cast<off_t>(offset)) : -1;
    if (fd >= 0) close(fd);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

void CheckHandedImage(const std::vector<uint8_t>& asRead, const std::vector<uint8_t>& handed, bool revert,
                      uint32_t driveBlocks) {
    int n = EntryRun(handed);
    for (int k = 1; k <= n; k++) {
        uint32_t count = BE32(Slot(handed, k) + 4);
        FUZZ_CHECK(count == static_cast<uint32_t>(n), "handed map: entry %d counts %u entries, the map has %d", k,
                   count, n);
    }

    // Only a map that every reader reads alike is edited, and the edit leaves one so.
    MapEntries read = MapEntriesOfImage(asRead.data(), kBlock);
    FUZZ_CHECK(read.verdict == kMapEntriesSound,
               "handed over from a map whose entries disagree with its count (%u, %u)", read.countOfEntry1, read.count);
    FUZZ_CHECK(MapBlockBytesOfImage(asRead.data()) == kBlock, "handed over from a map of %u-byte blocks",
               MapBlockBytesOfImage(asRead.data()));
    MapEntries now = MapEntriesOfImage(handed.data(), kBlock);
    FUZZ_CHECK(
        now.verdict == kMapEntriesSound && now.count == static_cast<uint32_t>(n) && now.countOfEntry1 == now.count,
        "handed map: its entries (%u) and entry 1's count (%u) disagree", now.count, now.countOfEntry1);

    // The map as read: its entries by the same rule.
    int readSlots = static_cast<int>(read.count);
    Ranges before = SharedBlocks(EntryRanges(asRead, readSlots));
    for (auto shared : SharedBlocks(EntryRanges(handed, n)))
        FUZZ_CHECK(Covers(before, shared),
                   "handed map: blocks %llu-%llu lie in two entries, which they did not in the map as read",
                   (unsigned long long)shared.first, (unsigned long long)shared.second - 1);

    if (revert) {
        FUZZ_CHECK(memcmp(handed.data(), asRead.data(), kBlock) == 0, "revert: block 0 changed");
        // A revert only renames an entry and joins neighbours: it claims no block anew.
        Ranges held = Union(EntryRanges(asRead, readSlots));
        for (auto r : EntryRanges(handed, n))
            FUZZ_CHECK(Covers(held, r), "revert: entry %llu-%llu claims blocks no entry held",
                       (unsigned long long)r.first, (unsigned long long)r.second - 1);
        return;
    }
    FUZZ_CHECK(BE32(handed.data() + 4) == driveBlocks, "extension: block 0 counts %u blocks, the drive has %u",
               BE32(handed.data() + 4), driveBlocks);
    FUZZ_CHECK(
        memcmp(handed.data(), asRead.data(), 4) == 0 && memcmp(handed.data() + 8, asRead.data() + 8, kBlock - 8) == 0,
        "extension: block 0 changed beyond its block count");
    Ranges old = EntryRanges(asRead, readSlots);
    for (auto r : EntryRanges(handed, n))
        FUZZ_CHECK(Contains(old, r) || r.second <= driveBlocks,
                   "extension: new entry %llu-%llu ends past the drive's %u blocks", (unsigned long long)r.first,
                   (unsigned long long)r.second - 1, driveBlocks);
}

}  // namespace

// The end of the process after a successful extension comes back here instead.
extern "C" void __wrap_ExitToShell(void) {
    gExitCalled = true;
    throw ProcessEnded();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader || size > kHeader + kImage) return -1;
    Drive& drive = TheDrive();
    bool revert = data[0] & 1;
    uint64_t driveBytes = Get48(data + 1);
    uint64_t fileBytes = (data[0] & 2) ? Get48(data + 7) : driveBytes;
    if (fileBytes > kMaxFileBytes) return -1;

    std::vector<uint8_t> head(kImage, 0);
    memcpy(head.data(), data + kHeader, size - kHeader);

    // The drive: the head, then marked blocks past it that nothing may write.
    int fd = ::open(drive.image.c_str(), O_RDWR | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "the scratch image cannot be opened");
    FUZZ_CHECK(ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(fileBytes)) == 0, "ftruncate");
    size_t headOnFile = static_cast<size_t>(std::min<uint64_t>(fileBytes, kImage));
    FUZZ_CHECK(pwrite(fd, head.data(), headOnFile, 0) == static_cast<ssize_t>(headOnFile), "pwrite");
    std::vector<uint8_t> sentinel(kBlock, 0xD7);
    bool marked = fileBytes >= kImage + kBlock;
    if (marked) {
        FUZZ_CHECK(pwrite(fd, sentinel.data(), kBlock, kImage) == static_cast<ssize_t>(kBlock), "pwrite");
        FUZZ_CHECK(
            pwrite(fd, sentinel.data(), kBlock, static_cast<off_t>(fileBytes - kBlock)) == static_cast<ssize_t>(kBlock),
            "pwrite");
    }
    close(fd);
    std::vector<uint8_t> onDisk = ReadFile(drive.image, 0, kImage);

    // The drive as selection leaves it.
    myIOBuffer = gBlock0Ptr = gFullPartMapPtr = reinterpret_cast<Ptr>(drive.mapImage);
    gFirstPartPtr = myIOBuffer + kBlock;
    memset(drive.mapImage, 0, kImage);
    drive.record.deviceSizeBytes = static_cast<SInt64>(driveBytes);
    gActiveATADrive = &drive.record;
    gUnixReadFileRef = ::open(drive.record.rawDevicePath, O_RDONLY);
    FUZZ_CHECK(gUnixReadFileRef > 0, "the drive's node cannot be opened");

    capx::headless::ClearAlerts();
    gHandedOver.clear();
    gExitCalled = false;
    try {
        if (revert)
            FreeLastHFSPartition();
        else
            FixPartitionMap();
    } catch (const ProcessEnded&) {}
    close(gUnixReadFileRef);
    gUnixReadFileRef = 0;
    gActiveATADrive = nullptr;

    std::vector<capx::headless::Alert> alerts = capx::headless::Alerts();
    std::vector<uint8_t> after = ReadFile(drive.image, 0, kImage);
    const char* success = revert ? kReverted : kCreated;
    uint32_t driveBlocks = DriveBlockCountForMap(static_cast<SInt64>(driveBytes));

    FUZZ_CHECK(gHandedOver.size() <= 1, "%zu images handed over in one operation", gHandedOver.size());
    if (gHandedOver.empty()) {
        for (const auto& a : alerts) FUZZ_CHECK(a.message != success, "success alert without a hand-over");
        FUZZ_CHECK(!gExitCalled, "the process ended without a hand-over");
        FUZZ_CHECK(after == onDisk, "the drive changed without a hand-over");
    } else {
        const HandOver& h = gHandedOver[0];
        FUZZ_CHECK(h.bytes.size() == kImage, "a map of %zu bytes handed over", h.bytes.size());
        // The map as read is what the drive held where the operation could read it all.
        FUZZ_CHECK(onDisk.size() == kImage, "a map handed over from a drive shorter than the map");
        CheckHandedImage(onDisk, h.bytes, revert, driveBlocks);
        FUZZ_CHECK(alerts.size() == 1, "%zu alerts after a hand-over", alerts.size());
        if (h.status == 0) {
            FUZZ_CHECK(alerts[0].message == success, "driver took the map, the alert says: %s",
                       alerts[0].message.c_str());
            FUZZ_CHECK(after == h.bytes, "the drive does not hold the map the driver took");
            FUZZ_CHECK(gExitCalled == !revert, "the process %s after the success alert",
                       gExitCalled ? "ended" : "went on");
        } else {
            FUZZ_CHECK(alerts[0].message == kUnableToFix, "driver refused (0x%x), the alert says: %s", h.status,
                       alerts[0].message.c_str());
            FUZZ_CHECK(after == onDisk, "the driver refused and the drive changed");
            FUZZ_CHECK(!gExitCalled, "the process ended after a refusal");
        }
        // Backups of the driver's hand-overs would pile up in the scratch folder.
        capx::fuzz::RemoveTree(std::string(getenv("XDG_STATE_HOME")) + "/capacity-extender/backups");
    }
    if (marked) {
        FUZZ_CHECK(ReadFile(drive.image, kImage, kBlock) == sentinel, "block 64 was written");
        FUZZ_CHECK(ReadFile(drive.image, fileBytes - kBlock, kBlock) == sentinel, "the last block was written");
    }
    // Nothing is kept from one input to the next (libFuzzer looks for leaks where it is).
    std::vector<HandOver>().swap(gHandedOver);
    capx::headless::ClearAlerts();
    return 0;
}
