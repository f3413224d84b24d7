// SPDX-License-Identifier: GPL-2.0-or-later
// Ordered collections of CF objects.
#ifndef CAPX_CFARRAY_H
#define CAPX_CFARRAY_H

#include <CoreFoundation/CFBase.h>

// Declares ordered collections whose handling of values is set by a callback table given at
// creation. The read-only and mutable reference types name one opaque struct, so a mutable array
// passes wherever a read-only one is expected, while the reverse needs a cast. Indexes and counts
// are signed, and the functions have C linkage so that C and C++ callers bind to the same symbols.
CF_EXTERN_C_BEGIN

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;

CFTypeID CFArrayGetTypeID(void);
// With kCFTypeArrayCallBacks the array retains its values; with NULL it holds bare pointers.
// An index outside the array is a programming error: it reads NULL and changes nothing.
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// By Core Foundation's naming rule a Get call gives no new reference: retain the value to keep it
// beyond its stay in the array.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// Create calls give the caller a reference to release.
CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef theArray);
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFArrayRef theArray);
void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
void CFArrayRemoveAllValues(CFMutableArrayRef theArray);
// values needs room for range.length pointers.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values);
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value);
Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value);

CF_EXTERN_C_END

#endif
