// SPDX-License-Identifier: GPL-2.0-or-later
// What a map must be before it goes onto a medium, shared by the driver (which hands the
// system's maps over) and capx-machine restore (which writes a backup's map, a file in a
// user's folder that anyone may have edited). The image is blocks 0-63 in on-disk form; its
// entries are the consecutive 'PM' blocks from block 1.
#ifndef CAPX_BLOCKDRIVER_MAPCHECKS_H
#define CAPX_BLOCKDRIVER_MAPCHECKS_H

#include <MacTypes.h>

#include <string>

namespace capx::blockdriver {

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
