// SPDX-License-Identifier: GPL-2.0-or-later
// The hand-over of the finished map image to the block-storage driver: the one way in which
// anything this program edits reaches a disk. The driver writes the image to blocks 0 to 63
// of its drive; status 0 means it took the image, anything else that nothing was written.
// The driver reads the image where it is, in the I/O buffer, which nothing changes while it
// writes: the hand-over makes no copy of it.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include "partmap/PartitionMap.h"

SInt32 SubmitPartitionMap(DriveInfoRecord* drive) {
    if (drive == NULL) return kIOReturnBadArgument;
    CFDataRef image = CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, (const UInt8*)gFullPartMapPtr, kMapImageBytes,
                                                  kCFAllocatorNull);
    if (image == NULL) return kIOReturnNoMemory;
    kern_return_t status = IORegistryEntrySetCFProperty(drive->driverEntry, CFSTR("ReplacePartitionMap"), image);
    CFRelease(image);
    return status;
}
