// The partition layout view of the main window: what the selected drive's map holds, read
// once more whenever a drive is chosen and after each operation that leaves the program
// running. With no drive selected the view is empty.
#include <string.h>

#include "partmap/DriveLayout.h"
#include "registry/DriveInfo.h"
#include "shell/ControlHelpers.h"
#include "shell/Windows.h"

enum { kLayoutViewNumber = 1 };

static ControlPartitionSegment gLayoutSegments[kControlPartitionLayoutMaxSegments];

// Sets the view's line: the localized text for key, or none for a null key.
static void SetLayoutNote(ControlRef view, CFStringRef key) {
    char text[256] = "";
    if (key != NULL) {
        CFBundleRef bundle = CFBundleGetMainBundle();
        CFStringRef localized = bundle != NULL ? CFBundleCopyLocalizedString(bundle, key, key, NULL) : NULL;
        CFStringRef shown = localized != NULL ? localized : key;
        if (!CFStringGetCString(shown, text, sizeof text, GetApplicationTextEncoding()))
            text[0] = '\0';
        if (localized != NULL)
            CFRelease(localized);
    }
    SetControlData(view, kControlEntireControl, kControlPartitionLayoutNoteTag, (Size)strlen(text), text);
}

void UpdateSelectedDriveLayout(void) {
    ControlRef view = 0;
    if (GetMainWindowControlRef(kControlKindPartitionLayout, kLayoutViewNumber, &view) != noErr)
        return;
    SInt16 count = -1;
    if (gActiveATADrive != NULL)
        count = ReadDriveLayout(gActiveATADrive->deviceSizeBytes, gLayoutSegments, kControlPartitionLayoutMaxSegments);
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
