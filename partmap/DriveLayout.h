// SPDX-License-Identifier: GPL-2.0-or-later
// The selected drive's partition layout as read from the disk, for the window to show.
#ifndef CAPX_PARTMAP_DRIVELAYOUT_H
#define CAPX_PARTMAP_DRIVELAYOUT_H

#include <Carbon/Carbon.h>

#include "partmap/MapFields.h"
#include "partmap/PartitionMap.h"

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
SInt16 ReadDriveLayout(SInt64 driveSizeBytes, ControlPartitionSegment* segments, SInt16 maxSegments,
                       DriveLayoutFacts* facts);

// True for the block sizes a map can be made for and the layout reads: 512, 1024, 2048, 4096.
Boolean LayoutReadsBlockSize(UInt32 blockBytes);

#endif
