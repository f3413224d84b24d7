// SPDX-License-Identifier: GPL-2.0-or-later
// What a map must be before it goes onto a medium (MapChecks.h).
#include "platform/blockdriver/MapChecks.h"

#include <vector>

namespace capx::blockdriver {
namespace {

const int kSlots = 63;  // blocks 1-63 of the image

struct Extent {
    int entry;
    UInt64 start;
    UInt64 end;  // one past the last block
};

// The extents of the consecutive entries from block 1 (pmPyPartStart, pmPartBlkCnt).
std::vector<Extent> Extents(const UInt8* image) {
    std::vector<Extent> extents;
    for (int k = 1; k <= kSlots && MapEntryOf(image, k) != nullptr; k++) {
        const UInt8* e = MapEntryOf(image, k);
        UInt64 start = Big32(e + 8);
        extents.push_back({k, start, start + Big32(e + 12)});
    }
    return extents;
}

bool Share(const Extent& a, const Extent& b) {
    return a.start < a.end && b.start < b.end && a.start < b.end && b.start < a.end;
}

bool Same(const Extent& a, const Extent& b) { return a.start == b.start && a.end == b.end; }

std::string Blocks(const Extent& e) {
    return "entry " + std::to_string(e.entry) + " (blocks " + std::to_string(e.start) + "-" +
           std::to_string(e.end - 1) + ")";
}

}  // namespace

bool EntryPastEnd(const UInt8* image, SInt64 sizeBytes, std::string* why) {
    const UInt64 blocks = sizeBytes > 0 ? static_cast<UInt64>(sizeBytes) / 512 : 0;
    for (int k = 1; k <= kSlots; k++) {
        const UInt8* e = MapEntryOf(image, k);
        if (e == nullptr) continue;
        UInt64 end = UInt64(Big32(e + 8)) + Big32(e + 12);  // pmPyPartStart + pmPartBlkCnt
        if (end > blocks) {
            *why = "map entry " + std::to_string(k) + " ends at block " + std::to_string(end) + ", past the medium's " +
                   std::to_string(blocks) + " blocks";
            return true;
        }
    }
    return false;
}

bool CountsDisagree(const UInt8* image, std::string* why) {
    // Every entry counts the entries, or one fewer where the last is free space: the shape
    // that an extension of the 128 GB limit leaves, which the map operations read as sound.
    const UInt32 count = static_cast<UInt32>(Extents(image).size());
    const bool lastIsFree = count > 0 && MapEntryIsFree(MapEntryOf(image, static_cast<int>(count)));
    const UInt32 first = count > 0 ? Big32(image + 512 + 4) : 0;  // entry 1's pmMapBlkCnt
    const UInt32 agreed = first + 1 == count && lastIsFree ? first : count;
    for (UInt32 k = 1; k <= count; k++) {
        UInt32 says = Big32(image + 512 * k + 4);  // pmMapBlkCnt
        if (says != agreed) {
            *why = "map entry " + std::to_string(k) + " counts " + std::to_string(says) +
                   " entries in the map, which has " + std::to_string(count);
            return true;
        }
    }
    return false;
}

bool AddsOverlap(const UInt8* image, const UInt8* asRead, std::string* why) {
    const std::vector<Extent> now = Extents(image);
    const std::vector<Extent> read = Extents(asRead);
    for (size_t i = 0; i < now.size(); i++) {
        for (size_t j = i + 1; j < now.size(); j++) {
            if (!Share(now[i], now[j])) continue;
            bool wasRead = false;
            for (size_t a = 0; a < read.size() && !wasRead; a++)
                for (size_t b = a + 1; b < read.size() && !wasRead; b++)
                    wasRead = Share(read[a], read[b]) && ((Same(now[i], read[a]) && Same(now[j], read[b])) ||
                                                          (Same(now[i], read[b]) && Same(now[j], read[a])));
            if (!wasRead) {
                *why = Blocks(now[i]) + " and " + Blocks(now[j]) + " share blocks";
                return true;
            }
        }
    }
    return false;
}

}  // namespace capx::blockdriver
