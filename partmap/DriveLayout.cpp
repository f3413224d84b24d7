// SPDX-License-Identifier: GPL-2.0-or-later
// The layout of the selected drive as it stands on the disk: the entries of its partition map
// in disk order, and the space after the last entry that no entry covers. It is read into a
// buffer of its own through the selection's read-only descriptor, so looking at a drive never
// touches the image that the extension and the revert read at their click.
#include <string.h>

#include "partmap/DriveLayout.h"
#include "partmap/MapFields.h"

static UInt8 gLayoutImage[kMapImageBytes];

// A 32-byte text field as a NUL-terminated text of at most 32 characters: control characters
// show as '?', and so do bytes past ASCII unless macRoman (a partition's name, which classic
// systems wrote in Mac Roman and the view shows as such).
static void CopyTextField(char* dest, const UInt8* field, bool macRoman) {
    size_t n = 0;
    while (n < kPmTextFieldBytes && field[n] != 0) {
        UInt8 c = field[n];
        bool shown = (c >= 0x20 && c < 0x7F) || (macRoman && c >= 0x80);
        dest[n] = shown ? (char)c : '?';
        n++;
    }
    dest[n] = '\0';
}

Boolean LayoutReadsBlockSize(UInt32 blockBytes) {
    return blockBytes == 512 || blockBytes == 1024 || blockBytes == 2048 || blockBytes == 4096;
}

const char* DriveLayoutSegmentKind(const DriveLayoutSegment* segment) {
    const char* type = segment->type;
    if (segment->entry == 0) return "beyond";
    if (strcmp(type, "Apple_Free") == 0) return "free";
    if (strcmp(type, "Apple_HFS") == 0 || strcmp(type, "Apple_HFSX") == 0) return "volume";
    if (strcmp(type, "Apple_partition_map") == 0 || strncmp(type, "Apple_Driver", 12) == 0 ||
        strcmp(type, "Apple_Patches") == 0 || strcmp(type, "Apple_Boot") == 0)
        return "map";
    return "other";
}

SInt16 ReadDriveLayout(SInt64 driveSizeBytes, DriveLayoutSegment* segments, SInt16 maxSegments,
                       DriveLayoutFacts* facts) {
    DriveLayoutFacts none;
    if (facts == NULL) facts = &none;
    memset(facts, 0, sizeof *facts);
    facts->mapBlockBytes = kMapBlockBytes;
    if (segments == NULL || maxSegments < 1 || gUnixReadFileRef <= 0) return -1;
    if (!ReadBytesFromDevNodeLBA512(0, kMapImageBytes, gLayoutImage, NULL)) return -1;
    facts->mapBlockBytes = MapBlockBytesOfImage(gLayoutImage);
    if (!LayoutReadsBlockSize(facts->mapBlockBytes)) return 0;
    const UInt32 bytes = facts->mapBlockBytes;
    facts->entries = MapEntriesOfImage(gLayoutImage, bytes);
    if (facts->entries.verdict == kMapEntriesNone) return -1;
    if (facts->entries.verdict != kMapEntriesSound) return 0;

    // The entries in 512-byte blocks: a map of larger blocks counts in its own.
    const UInt64 scale = bytes / kMapBlockBytes;
    SInt16 n = 0;
    UInt64 end = 0;
    for (UInt32 k = 1; k <= facts->entries.count && n < maxSegments; k++) {
        const UInt8* block = gLayoutImage + k * bytes;
        DriveLayoutSegment s;
        memset(&s, 0, sizeof s);
        s.entry = (SInt32)k;
        s.startBlock = (UInt64)Get32(block, kPmPyPartStart) * scale;
        s.blockCount = (UInt64)Get32(block, kPmPartBlkCnt) * scale;
        CopyTextField(s.type, block + kPmParType, false);
        CopyTextField(s.name, block + kPmPartName, true);
        if (s.startBlock + s.blockCount > end) end = s.startBlock + s.blockCount;
        // Insertion in disk order (start block, then entry number): at most 63 entries.
        SInt16 at = n;
        while (at > 0 && segments[at - 1].startBlock > s.startBlock) {
            segments[at] = segments[at - 1];
            at--;
        }
        segments[at] = s;
        n++;
    }

    UInt64 driveBlocks = driveSizeBytes > 0 ? (UInt64)driveSizeBytes / kMapBlockBytes : 0;
    if (driveBlocks > end && n < maxSegments) {
        DriveLayoutSegment beyond;
        memset(&beyond, 0, sizeof beyond);
        beyond.entry = 0;
        beyond.startBlock = end;
        beyond.blockCount = driveBlocks - end;
        segments[n++] = beyond;
    }
    return n;
}
