// SPDX-License-Identifier: GPL-2.0-or-later
// The partition layout view of the main window: what the selected drive's map holds, read
// once more whenever a drive is chosen and after each operation that leaves the program
// running. With no drive selected the view is empty.
#include <stdio.h>
#include <string.h>

#include "partmap/DriveLayout.h"
#include "partmap/MapGuards.h"
#include "shell/Alerts.h"
#include "registry/DriveInfo.h"
#include "shell/ControlHelpers.h"
#include "shell/Windows.h"
#include "textfmt/TextFormat.h"

enum { kLayoutViewNumber = 1 };

static DriveLayoutSegment gLayoutSegments[kDriveLayoutMaxSegments];

// The localized text for key in the application's encoding, cut to fit size bytes; empty
// when it cannot be converted.
static void GetLocalizedCStr(CFStringRef key, char* text, CFIndex size) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef localized = bundle != NULL ? CFBundleCopyLocalizedString(bundle, key, key, NULL) : NULL;
    CFStringRef shown = localized != NULL ? localized : key;
    if (!CFStringGetCString(shown, text, size, GetApplicationTextEncoding())) text[0] = '\0';
    if (localized != NULL) CFRelease(localized);
}

// Sets the view's line: the localized text for key, or none for a null key.
static void SetLayoutNote(ControlRef view, CFStringRef key) {
    char text[256] = "";
    if (key != NULL) GetLocalizedCStr(key, text, sizeof text);
    SetControlData(view, kControlEntireControl, kControlPartitionLayoutNoteTag, (Size)strlen(text), text);
}

// Each segment's size for people, the name of the space that no entry covers, and the label
// of free space: a free entry is free space whatever its name says.
static void LabelSegments(SInt16 count) {
    for (SInt16 i = 0; i < count; i++) {
        DriveLayoutSegment* s = &gLayoutSegments[i];
        char size[256];
        BytesSInt64ToCStrWLabel((SInt64)(s->blockCount * 512), size, false);
        size[sizeof s->sizeText - 1] = '\0';  // a size text is short; cut to the field all the same
        memcpy(s->sizeText, size, sizeof s->sizeText);
        if (s->entry == 0)
            GetLocalizedCStr(CFSTR("not in the map"), s->name, sizeof s->name);
        else if (strstr(s->type, "Apple_Free") != NULL)
            GetLocalizedCStr(CFSTR("free space"), s->label, sizeof s->label);
    }
}

// Sets the view's line to the localized format for key with its "%@"s replaced by the numbers.
static void SetLayoutNoteWithNumbers(ControlRef view, CFStringRef key, UInt32 first, UInt32 second) {
    char numbers[2][16];
    CFStringRef values[2];
    UInt32 both[2] = {first, second};
    for (int i = 0; i < 2; i++) {
        snprintf(numbers[i], sizeof numbers[i], "%u", (unsigned)both[i]);
        values[i] = CFStringCreateWithCString(kCFAllocatorDefault, numbers[i], kCFStringEncodingASCII);
    }
    CFStringRef note = CopyLocalizedExplanationWithValues(key, values, 2, NULL);
    char text[256] = "";
    if (note == NULL || !CFStringGetCString(note, text, sizeof text, GetApplicationTextEncoding())) text[0] = '\0';
    SetControlData(view, kControlEntireControl, kControlPartitionLayoutNoteTag, (Size)strlen(text), text);
    if (note != NULL) CFRelease(note);
    for (int i = 0; i < 2; i++)
        if (values[i] != NULL) CFRelease(values[i]);
}

// The segments as the view takes them: one record a segment, whose texts are the segments'
// own (Controls.h), read by the view before this returns.
static void SetSegmentsOfView(ControlRef view, SInt16 count) {
    ControlPartitionLayoutRecord records[kDriveLayoutMaxSegments];
    for (SInt16 i = 0; i < count; i++) {
        const DriveLayoutSegment* s = &gLayoutSegments[i];
        ControlPartitionLayoutRecord* r = &records[i];
        r->entry = s->entry;
        r->startBlock = s->startBlock;
        r->blockCount = s->blockCount;
        r->type = s->type;
        r->name = s->name;
        r->label = s->label;
        r->size = s->sizeText;
        r->kind = DriveLayoutSegmentKind(s);
    }
    SetControlData(view, kControlEntireControl, kControlPartitionLayoutRecordsTag,
                   (Size)(count * (Size)sizeof records[0]), records);
}

void UpdateSelectedDriveLayout(void) {
    ControlRef view = 0;
    if (GetMainWindowControlRef(kControlKindPartitionLayout, kLayoutViewNumber, &view) != noErr) return;
    SInt16 count = -1;
    DriveLayoutFacts facts;
    memset(&facts, 0, sizeof facts);
    if (gActiveATADrive != NULL)
        count = ReadDriveLayout(gActiveATADrive->deviceSizeBytes, gLayoutSegments, kDriveLayoutMaxSegments, &facts);
    if (count > 0) LabelSegments(count);
    SetSegmentsOfView(view, count > 0 ? count : 0);
    UInt32 driveBlock = gActiveATADrive != NULL ? DriveBlockBytes(gActiveATADrive) : (UInt32)kMapBlockBytes;
    if (gActiveATADrive == NULL)
        SetLayoutNote(view, NULL);
    else if (count < 0)
        SetLayoutNote(view, CFSTR("No partition map could be read from this drive."));
    else if (!LayoutReadsBlockSize(facts.mapBlockBytes))
        SetLayoutNoteWithNumbers(view,
                                 CFSTR("This drive's partition map gives a block size of %@ bytes, which no "
                                       "map has; it is not shown or changed here."),
                                 facts.mapBlockBytes, facts.mapBlockBytes);
    else if (count == 0 && facts.entries.verdict != kMapEntriesSound)
        SetLayoutNoteWithNumbers(view,
                                 CFSTR("Entry 1 of this drive's partition map counts %@ entries, but %@ "
                                       "blocks hold entries; the map is not shown or changed here."),
                                 facts.entries.countOfEntry1, facts.entries.count);
    else if (count == 0)
        SetLayoutNote(view, CFSTR("This drive's partition map has no entries."));
    else if (facts.mapBlockBytes != kMapBlockBytes || driveBlock != kMapBlockBytes)
        SetLayoutNoteWithNumbers(view,
                                 CFSTR("This drive's partition map is made for blocks of %@ bytes, and its "
                                       "device has blocks of %@ bytes; it is shown in 512-byte blocks and not "
                                       "changed here."),
                                 facts.mapBlockBytes, driveBlock);
    else
        SetLayoutNote(view, NULL);
}
