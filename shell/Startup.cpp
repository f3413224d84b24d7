// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up, privilege elevation and shutdown: the version check, the I/O buffer, the nib, the
// menu bar and the drive table; the relaunch as root for an ordinary user; for root the windows,
// the drive list, the event loop and the clean-up after it.
#include "shell/Startup.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mach-o/dyld.h>

#include "partmap/PartitionMap.h"
#include "registry/DriveInfo.h"
#include "registry/FindAllATADrives.h"
#include "shell/Alerts.h"
#include "shell/ControlHelpers.h"
#include "shell/Windows.h"

enum {
    kMinimumSystemVersion = 0x1020,  // Mac OS X 10.2.0, in BCD digits
    kPathBytes = 1024,               // every path buffer of the program
    kPrivilegedFlagArgCount = 1
};

OSErr OSErr1 = noErr;
AuthorizationRef gAuthorizationRef = NULL;

// The results of Initialize: without the nib, the menu bar or the drive table no window can
// be shown, and start-up ends as it does when the I/O buffer cannot be had.
static OSStatus sNibStatus = noErr;
static OSStatus sMenuBarStatus = noErr;

typedef int (*ExecutablePathProc)(char* buffer, uint32_t* bufferSize);

SInt32 MyGetExecutablePath(char* buffer, UInt32* bufferSize) {
    if (!NSIsSymbolNameDefined("__NSGetExecutablePath")) return -1;
    NSSymbol symbol = NSLookupAndBindSymbol("__NSGetExecutablePath");
    ExecutablePathProc query = (ExecutablePathProc)NSAddressOfSymbol(symbol);
    if (query == NULL) return -1;
    return query(buffer, bufferSize);
}

Boolean getPathForFile(CFStringRef fileName, char* outPath) {
    outPath[0] = '\0';
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == NULL) return false;
    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(bundle);
    if (resources == NULL) return false;
    CFURLRef fileURL = CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, resources, fileName, false);
    CFRelease(resources);
    if (fileURL == NULL) return false;
    Boolean fits = CFURLGetFileSystemRepresentation(fileURL, true, (UInt8*)outPath, kPathBytes);
    CFRelease(fileURL);
    // A path that does not fit the buffer names no file that can be opened.
    if (!fits) {
        outPath[0] = '\0';
        return false;
    }
    return access(outPath, F_OK) == 0;
}

// One line on standard error for an end of the start-up road that shows no window.
static void StartupNote(const char* what) {
    fprintf(stderr, "capacity-extender: %s\n", what);
    fflush(stderr);
}

void Initialize(void) {
    InitCursor();
    gUnixReadFileRef = 0;
    sNibStatus = CreateNibReference(CFSTR("main"), &gMainNibRef);
    sMenuBarStatus = SetMenuBarFromNib(gMainNibRef, CFSTR("MainMenu"));
    // Cleared: the volume survey leaves the volume records it does not reach as they are. A block
    // of this size is a mapping of its own, whose pages read as zero without being touched.
    gSavedDriveInfoArray = (DriveInfoRecord*)NewPtrClear(kDriveTableBytes);
    gUnknownDriveIconRef = 0;
    gCurrentDriveIconRef = 0;
    gUnknownVolumeIconRef = 0;
    DrawMenuBar();
}

// Starts the program's own executable again as root with the single argument "-un".
static SInt32 RelaunchWithPrivileges(void) {
    char executablePath[kPathBytes];
    UInt32 pathSize = 0;
    executablePath[0] = '\0';

    SInt32 result = MyGetExecutablePath(executablePath, &pathSize);
    if (result == -1) {
        // The second query is bounded by the buffer: a longer path cannot be had.
        if (pathSize > sizeof executablePath) return -1;
        result = MyGetExecutablePath(executablePath, &pathSize);
        if (result != 0) return -1;
    }

    OSStatus status = AuthorizationCreate(NULL, NULL, kAuthorizationFlagDefaults, &gAuthorizationRef);
    if (status != errAuthorizationSuccess) return status;

    char privilegedFlag[] = "-un";
    char* arguments[kPrivilegedFlagArgCount + 1] = {privilegedFlag, NULL};
    (void)AuthorizationExecuteWithPrivileges(gAuthorizationRef, executablePath, kAuthorizationFlagDefaults, arguments,
                                             NULL);
    AuthorizationFree(gAuthorizationRef, kAuthorizationFlagDestroyRights);
    return 0;
}

void Shutdown(void) {
    if (gUnixReadFileRef > 0) close(gUnixReadFileRef);
    OSErr1 = UnregisterIconRef(kAppCreator, kAppIconType);
    OSErr1 = UnregisterIconRef(kAppCreator, kAppLogoIconType);
    OSErr1 = UnregisterIconRef(kAppCreator, kDriveIconType);
    OSErr1 = UnregisterIconRef(kAppCreator, kVolumeIconType);
}

SInt32 CapacityExtenderMain(int argc, char** argv) {
    SInt32 systemVersion = 0;
    (void)Gestalt(gestaltSystemVersion, &systemVersion);
    if (systemVersion < kMinimumSystemVersion) {
        DoStandardLocalizedAlert(CFSTR("TenTwoOrHigher"), NULL, 0);
        return 0;
    }

    // Each end of the start-up road before a window says why in one line; the platform says
    // why the buffer cannot be held resident, a failure that ends with status 1.
    myIOBuffer = NewPtrClear(kIOBufferBytes);
    if (myIOBuffer == NULL) {
        StartupNote("cannot allocate the 1 MiB I/O buffer");
        return 0;
    }
    OSErr1 = HoldMemory(myIOBuffer, kIOBufferBytes);
    if (OSErr1 != noErr) return 1;
    gBlock0Ptr = myIOBuffer;
    gFullPartMapPtr = myIOBuffer;
    gFirstPartPtr = myIOBuffer + kMapBlockBytes;

    Initialize();
    if (sNibStatus != noErr || sMenuBarStatus != noErr || gSavedDriveInfoArray == NULL) {
        StartupNote(sNibStatus != noErr       ? "cannot open the nib \"main\" of the bundle's resources"
                    : sMenuBarStatus != noErr ? "cannot set up the menu bar \"MainMenu\" from the nib"
                                              : "cannot allocate the drive table");
        return 0;
    }

    if (geteuid() != 0) return RelaunchWithPrivileges();

    ProcessSerialNumber psn = {0, kNoProcess};
    GetCurrentProcess(&psn);
    SetFrontProcess(&psn);

    if (!getPathForFile(CFSTR("AppIcon.icns"), gPathToAppIcon)) {
        StartupNote("cannot find AppIcon.icns in the bundle's resources");
        return 0;
    }
    // The resources directory, with its trailing "/": the icon path up to its file name.
    memcpy(gPathToAllIcons, gPathToAppIcon, sizeof gPathToAllIcons);
    gPathToAllIcons[sizeof gPathToAllIcons - 1] = '\0';
    char* fileName = strstr(gPathToAllIcons, "AppIcon.icns");
    if (fileName != NULL) *fileName = '\0';

    CreateAllWindows();
    AddSeparatorToPopupRef(gMainWindowRef, 1);
    FindAllATADrives();
    RunApplicationEventLoop();

    Shutdown();
    return 0;
}
