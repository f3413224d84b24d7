// SPDX-License-Identifier: GPL-2.0-or-later
// Immutable byte buffers.
#ifndef CAPX_CFDATA_H
#define CAPX_CFDATA_H

#include <CoreFoundation/CFBase.h>

CF_EXTERN_C_BEGIN

typedef const struct __CFData* CFDataRef;
typedef struct __CFData* CFMutableDataRef;

CFTypeID CFDataGetTypeID(void);
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
// Data over the caller's bytes, not copied: they must stay as they are while the data lives.
// bytesDeallocator is kCFAllocatorNull (the caller frees the bytes); kCFAllocatorDefault is the
// same value here, so the data never frees them.
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator);
CFIndex CFDataGetLength(CFDataRef theData);
const UInt8* CFDataGetBytePtr(CFDataRef theData);
// Copies the bytes of range; a range outside the data is a programming error and copies nothing.
void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer);

// Growable buffers; capacity is a hint only.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFDataRef theData);
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData);
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length);
// New bytes are zero.
void CFDataSetLength(CFMutableDataRef theData, CFIndex length);

CF_EXTERN_C_END

#endif
