// SPDX-License-Identifier: GPL-2.0-or-later
// File-system URLs.
#ifndef CAPX_CFURL_H
#define CAPX_CFURL_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

CF_EXTERN_C_BEGIN

typedef const struct __CFURL* CFURLRef;

typedef enum { kCFURLPOSIXPathStyle = 0, kCFURLHFSPathStyle = 1 } CFURLPathStyle;

CFTypeID CFURLGetTypeID(void);
// A URL for the file-system path in buffer[0..bufLen); null for an empty path or one with a NUL
// inside. A relative path is taken relative to the working directory at the time of the call.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory);
// Only kCFURLPOSIXPathStyle is known; other styles give null.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory);
// The path as a NUL-terminated string; false when it does not fit in maxBufLen bytes.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen);
// The path as given (relative paths stay relative); null for kCFURLHFSPathStyle.
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);
CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
Boolean CFURLHasDirectoryPath(CFURLRef url);

// The File Manager's reference to the file the URL names; false when there is no such file.
// (Defined by the Carbon File Manager.)
struct FSRef;
Boolean CFURLGetFSRef(CFURLRef url, struct FSRef* fsRef);

CF_EXTERN_C_END

#endif
