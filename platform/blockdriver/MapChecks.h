// SPDX-License-Identifier: GPL-2.0-or-later
// What a map must be before it goes onto a medium, shared by the driver (which hands the
// system's maps over) and capx-machine restore (which writes a backup's map, a file in a
// user's folder that anyone may have edited). The image is blocks 0-63 in on-disk form; its
// entries are the consecutive 'PM' blocks from block 1.
#ifndef CAPX_BLOCKDRIVER_MAPCHECKS_H
#define CAPX_BLOCKDRIVER_MAPCHECKS_H

#include <MacTypes.h>

#include <string.h>

#include <string>

namespace capx::blockdriver {

// The fields of a map image as the driver's checks read them: big-endian, at the offsets of
// the partition map entry (pmMapBlkCnt at 4, pmPyPartStart at 8, pmPartBlkCnt at 12, pmParType
// at 48).
inline UInt32 Big32(const UInt8* p) { return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3]; }

// Block k (1-63) of the image when it is signed 'PM', else null.
inline const UInt8* MapEntryOf(const UInt8* image, int k) {
    const UInt8* e = image + 512 * k;
    return e[0] == 'P' && e[1] == 'M' ? e : nullptr;
}

// Whether an entry's 32-byte type holds "Apple_Free" before its first NUL, as the system's
// type test reads it.
inline bool MapEntryIsFree(const UInt8* entry) {
    const char* type = reinterpret_cast<const char*>(entry + 48);
    return std::string(type, strnlen(type, 32)).find("Apple_Free") != std::string::npos;
}

// True when an entry of the image (any block 1-63 signed 'PM') ends past the medium's last
// block; *why names it.
bool EntryPastEnd(const UInt8* image, SInt64 sizeBytes, std::string* why);

// True when an entry's pmMapBlkCnt is not the number of entries; *why names the first.
bool CountsDisagree(const UInt8* image, std::string* why);

// True when two entries of the image share a block while no two entries of asRead (the map
// that the image replaces) share blocks with exactly those extents; *why names the pair.
bool AddsOverlap(const UInt8* image, const UInt8* asRead, std::string* why);

}  // namespace capx::blockdriver

#endif
