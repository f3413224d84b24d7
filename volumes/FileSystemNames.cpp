// SPDX-License-Identifier: GPL-2.0-or-later
// Naming a volume's file system from its file-system identifier and signature word, in the
// localized form of the main bundle's strings table.
#include <CoreFoundation/CoreFoundation.h>
#include <Carbon/Carbon.h>

#include "volumes/HFSSignatures.h"
#include "volumes/VolumeInfo.h"

enum {
    kFSIDNone = 0,
    kFSIDcu = 0x6375,  // 'cu'
    kFSIDas = 0x6173,  // 'as'
    kFSIDIS = 0x4953,  // 'IS'
    kFSIDJH = 0x4A48,  // 'JH'
    kSigKG = 0x4B47,   // 'KG'
    kSigCA = 0x4341,   // 'CA'
    kSigAG = 0x4147,   // 'AG'
    kSigKH = 0x4B48,   // 'KH'
    kSigNT = 0x4E54,   // 'NT'
    kSigUDF = 0x75DF
};

// How a row matches the file-system identifier.
typedef enum FSIDMatch {
    kMatchFSID,      // exactly fsID
    kMatchAnyFSID,   // any identifier (the rows after 'as' never see 'as')
    kMatchOtherFSID  // none of 0, 'IS', 'JH', 'cu', 'as'
} FSIDMatch;

typedef struct FileSystemNameRow {
    FSIDMatch fsIDMatch;
    UInt16 fsID;
    Boolean anySigWord;
    UInt16 sigWord;
    const char* text;  // NULL: no name is written
    SInt16 kind;
} FileSystemNameRow;

// Tried from the top; the first row that matches names the file system.
static const FileSystemNameRow kFileSystemNames[] = {
    {kMatchFSID, kFSIDcu, false, kHFSSigWord, "Windows Sharing (SMB/CIFS)", 11},
    {kMatchFSID, kFSIDcu, false, kSigKG, "Network File System (NFS)", 11},
    {kMatchFSID, kFSIDcu, false, kSigCA, ".Mac File System", 11},
    {kMatchFSID, kFSIDcu, false, kSigAG, NULL, 10},
    {kMatchFSID, kFSIDas, true, 0, "AppleShare File System", 11},
    {kMatchAnyFSID, 0, false, kHFSPlusSigWord, "MacOS Extended", 2},
    {kMatchFSID, kFSIDNone, false, kHFSSigWord, "MacOS Standard", 1},
    {kMatchFSID, kFSIDIS, false, kHFSSigWord, "PC DOS File System", 4},
    {kMatchFSID, kFSIDJH, false, kHFSSigWord, "Audio CD-ROM", 7},
    {kMatchOtherFSID, 0, false, kHFSSigWord, "Unknown File System", 0},
    {kMatchAnyFSID, 0, false, kSigKH, "Unix File System", 3},
    {kMatchAnyFSID, 0, false, kSigNT, "NT File System", 5},
    {kMatchAnyFSID, 0, false, kSigUDF, "Universal Disk Format", 6},
};
enum { kFileSystemNameRows = sizeof kFileSystemNames / sizeof kFileSystemNames[0] };

static Boolean RowMatches(const FileSystemNameRow* row, UInt16 fsID, UInt16 sigWord) {
    if (!row->anySigWord && row->sigWord != sigWord) return false;
    switch (row->fsIDMatch) {
        case kMatchFSID: return fsID == row->fsID;
        case kMatchAnyFSID: return true;
        case kMatchOtherFSID:
            return fsID != kFSIDNone && fsID != kFSIDIS && fsID != kFSIDJH && fsID != kFSIDcu && fsID != kFSIDas;
    }
    return false;
}

// Writes the localized form of text into dest (256 bytes); nothing when none comes back.
static void CopyLocalizedName(const char* text, char* dest) {
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingASCII);
    if (key == NULL) return;
    CFStringRef localized = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, NULL);
    if (localized != NULL) {
        CFStringGetCString(localized, dest, 256, GetApplicationTextEncoding());
        CFRelease(localized);
    }
    CFRelease(key);
}

SInt16 VolSigWordToCString(const XVolumeParam* volumeInfo, char* dest) {
    if (volumeInfo == NULL) return 0;
    UInt16 fsID = volumeInfo->ioVFSID;
    UInt16 sigWord = volumeInfo->ioVSigWord;

    const char* text = "Unknown File System";
    SInt16 kind = fsID == kFSIDcu ? 11 : 0;
    for (int i = 0; i < kFileSystemNameRows; i++) {
        if (RowMatches(&kFileSystemNames[i], fsID, sigWord)) {
            text = kFileSystemNames[i].text;
            kind = kFileSystemNames[i].kind;
            break;
        }
    }
    if (text != NULL && dest != NULL) CopyLocalizedName(text, dest);
    return kind;
}
