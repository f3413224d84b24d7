// SPDX-License-Identifier: GPL-2.0-or-later
// Immutable strings of UTF-16 code units, with the encodings the system uses.
#ifndef CAPX_CFSTRING_H
#define CAPX_CFSTRING_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>

CF_EXTERN_C_BEGIN

typedef UInt32 CFStringEncoding;
enum {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingNextStepLatin = 0x0B01,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingNonLossyASCII = 0x0BFF,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingInvalidId = 0xFFFFFFFFU
};

CFTypeID CFStringGetTypeID(void);

// The encodings that convert: ASCII, Mac Roman, UTF-8, ISO Latin 1, Windows Latin 1 and the
// UTF-16 forms (creation only for those); creation from bytes an encoding lacks gives null.

// A constant string: made once per distinct text, never freed, the same object for the same
// text wherever it is asked for; CFRetain/CFRelease on it do nothing.
CFStringRef __CFStringMakeConstantString(const char* cStr);
#ifdef __cplusplus
// In C++ each CFSTR keeps the string it was given the first time it ran, so that a CFSTR met
// again (in a loop, a function called often) costs a load and a test, not a look-up.
#define CFSTR(cStr)                                                                             \
    ([]() -> CFStringRef {                                                                      \
        static const CFStringRef capxConstantString = __CFStringMakeConstantString("" cStr ""); \
        return capxConstantString;                                                              \
    }())
#else
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")
#endif

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars);
CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data, CFStringEncoding encoding);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);

CFIndex CFStringGetLength(CFStringRef theString);
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);

// Converts into buffer as a NUL-terminated string; false when a character does not convert
// to the encoding or the text and its terminator do not fit in bufferSize bytes.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

CFStringEncoding CFStringGetSystemEncoding(void);

enum { kCFCompareCaseInsensitive = 1, kCFCompareNumerically = 64 };
// Compares UTF-16 code units; kCFCompareCaseInsensitive folds ASCII and Latin-1 letters,
// kCFCompareNumerically compares runs of digits by value. Other flags are ignored.
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2, CFOptionFlags compareOptions);

CF_EXTERN_C_END

#endif
