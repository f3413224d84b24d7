// The selected drive's partition layout as read from the disk, for the window to show.
#ifndef CAPX_PARTMAP_DRIVELAYOUT_H
#define CAPX_PARTMAP_DRIVELAYOUT_H

#include <Carbon/Carbon.h>

#include "partmap/PartitionMap.h"

// Reads blocks 0 to 63 through gUnixReadFileRef into a buffer of its own and fills segments
// with the map's entries in disk order, then (entry 0) the space from the end of the last
// entry to the end of a drive of driveSizeBytes, when there is any. The number of segments,
// or -1 when no map can be read (no descriptor, a short read, no "PM" in block 1).
SInt16 ReadDriveLayout(SInt64 driveSizeBytes, ControlPartitionSegment* segments, SInt16 maxSegments);

#endif
