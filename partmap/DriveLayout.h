// SPDX-License-Identifier: GPL-2.0-or-later
// The selected drive's partition layout as read from the disk, for the window to show.
#ifndef CAPX_PARTMAP_DRIVELAYOUT_H
#define CAPX_PARTMAP_DRIVELAYOUT_H

#include <Carbon/Carbon.h>

#include "partmap/MapFields.h"
#include "partmap/PartitionMap.h"

// One segment of the layout: a map entry, or space up to the drive's end that no entry covers
// (entry 0). The texts are NUL-terminated 8-bit texts in the application's encoding: type and
// name as the map holds them (for entry 0, name is what the view calls such space), sizeText
// the segment's size for people, and label, when not empty, what the view shows in place of
// the name (free space is labelled as such whatever its entry's name).
typedef struct DriveLayoutSegment {
    SInt32 entry;
    UInt64 startBlock;  // in 512-byte blocks
    UInt64 blockCount;
    char type[33];
    char name[33];
    char sizeText[32];
    char label[33];
} DriveLayoutSegment;

// The 63 entries an image holds and the space beyond them.
enum { kDriveLayoutMaxSegments = 64 };

// What the layout reader learnt of the map besides its segments.
typedef struct DriveLayoutFacts {
    UInt32 mapBlockBytes;  // the block size the map is made for (MapBlockBytesOfImage)
    MapEntries entries;    // its entries, by the one rule, in blocks of that size
} DriveLayoutFacts;

// Reads blocks 0 to 63 through gUnixReadFileRef into a buffer of its own and fills segments
// with the map's entries (MapEntriesOfImage, in blocks of the map's own size) in disk order,
// in 512-byte blocks, then (entry 0) the space from the end of the last entry to the end of a
// drive of driveSizeBytes, when there is any. The number of segments; 0 for a map whose
// entries disagree with its count or whose block size no map has (facts says which); -1 when
// no map can be read (no descriptor, a short read, no "PM" where entry 1 lies).
SInt16 ReadDriveLayout(SInt64 driveSizeBytes, DriveLayoutSegment* segments, SInt16 maxSegments,
                       DriveLayoutFacts* facts);

// How the layout view colours the segment: "beyond" for space no entry covers, "free" for a
// free entry, "volume" for an HFS or HFS+ volume, "map" for the map itself and the entries that
// serve it (drivers, patches, boot code), else "other".
const char* DriveLayoutSegmentKind(const DriveLayoutSegment* segment);

// True for the block sizes a map can be made for and the layout reads: 512, 1024, 2048, 4096.
Boolean LayoutReadsBlockSize(UInt32 blockBytes);

#endif
