// The partition layout view of the main window: what the selected drive's map holds, read
// once more whenever a drive is chosen and after each operation that leaves the program
// running. With no drive selected the view is empty.
#include <stdio.h>
#include <string.h>

#include "partmap/DriveLayout.h"
#include "registry/DriveInfo.h"
#include "shell/ControlHelpers.h"
#include "shell/Windows.h"
#include "textfmt/TextFormat.h"

enum { kLayoutViewNumber = 1 };

static ControlPartitionSegment gLayoutSegments[kControlPartitionLayoutMaxSegments];

// The localized text for key in the application's encoding, cut to fit size bytes; empty
// when it cannot be converted.
static void GetLocalizedCStr(CFStringRef key, char* text, CFIndex size) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef localized = bundle != NULL ? CFBundleCopyLocalizedString(bundle, key, key, NULL) : NULL;
    CFStringRef shown = localized != NULL ? localized : key;
    if (!CFStringGetCString(shown, text, size, GetApplicationTextEncoding()))
        text[0] = '\0';
    if (localized != NULL)
        CFRelease(localized);
}

// Sets the view's line: the localized text for key, or none for a null key.
static void SetLayoutNote(ControlRef view, CFStringRef key) {
    char text[256] = "";
    if (key != NULL)
        GetLocalizedCStr(key, text, sizeof text);
    SetControlData(view, kControlEntireControl, kControlPartitionLayoutNoteTag, (Size)strlen(text), text);
}

// Each segment's size for people, the name of the space that no entry covers, and the label
// of free space: a free entry is free space whatever its name says.
static void LabelSegments(SInt16 count) {
    for (SInt16 i = 0; i < count; i++) {
        ControlPartitionSegment* s = &gLayoutSegments[i];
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

void UpdateSelectedDriveLayout(void) {
    ControlRef view = 0;
    if (GetMainWindowControlRef(kControlKindPartitionLayout, kLayoutViewNumber, &view) != noErr)
        return;
    SInt16 count = -1;
    if (gActiveATADrive != NULL)
        count = ReadDriveLayout(gActiveATADrive->deviceSizeBytes, gLayoutSegments, kControlPartitionLayoutMaxSegments);
    if (count > 0)
        LabelSegments(count);
    SetControlData(view, kControlEntireControl, kControlPartitionLayoutSegmentsTag,
                   count > 0 ? (Size)(count * sizeof(ControlPartitionSegment)) : 0, gLayoutSegments);
    if (gActiveATADrive == NULL)
        SetLayoutNote(view, NULL);
    else if (count < 0)
        SetLayoutNote(view, CFSTR("No partition map could be read from this drive."));
    else if (count == 0)
        SetLayoutNote(view, CFSTR("This drive's partition map has no entries."));
    else
        SetLayoutNote(view, NULL);
}
