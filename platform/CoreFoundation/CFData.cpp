// SPDX-License-Identifier: GPL-2.0-or-later
// Byte buffers.
#include "platform/CoreFoundation/CFInternal.h"

#include <string.h>

using namespace capx::cf;

namespace {

__CFData* Dat(CFTypeRef d) {
    return IsA(d, kDataTypeID) ? const_cast<__CFData*>(static_cast<const __CFData*>(d)) : nullptr;
}

}  // namespace

namespace capx::cf {

void DataFinalize(Object* o) { delete static_cast<__CFData*>(o); }

Boolean DataEqual(const Object* a, const Object* b) {
    return static_cast<const __CFData*>(a)->bytes == static_cast<const __CFData*>(b)->bytes;
}

CFHashCode DataHash(const Object* o) {
    const std::vector<UInt8>& bytes = static_cast<const __CFData*>(o)->bytes;
    return HashBytes(bytes.data(), bytes.size());
}

}  // namespace capx::cf

extern "C" CFTypeID CFDataGetTypeID(void) { return kDataTypeID; }

extern "C" CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    auto* d = new __CFData();
    d->bytes.assign(bytes, bytes + length);
    return d;
}

extern "C" CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    if (capacity < 0) return nullptr;
    return new __CFData();
}

extern "C" CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData) {
    const __CFData* src = Dat(theData);
    if (src == nullptr || capacity < 0) return nullptr;
    auto* d = new __CFData();
    d->bytes = src->bytes;
    return d;
}

extern "C" CFIndex CFDataGetLength(CFDataRef theData) {
    const __CFData* d = Dat(theData);
    return d == nullptr ? 0 : static_cast<CFIndex>(d->bytes.size());
}

extern "C" const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    const __CFData* d = Dat(theData);
    return d == nullptr ? nullptr : d->bytes.data();
}

extern "C" UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    __CFData* d = Dat(theData);
    return d == nullptr ? nullptr : d->bytes.data();
}

extern "C" void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    const __CFData* d = Dat(theData);
    if (d == nullptr || buffer == nullptr || !RangeWithin(range, d->bytes.size())) return;
    if (range.length > 0) memcpy(buffer, d->bytes.data() + range.location, static_cast<size_t>(range.length));
}

extern "C" void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    __CFData* d = Dat(theData);
    if (d == nullptr || length <= 0 || bytes == nullptr) return;
    d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}

extern "C" void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    __CFData* d = Dat(theData);
    if (d == nullptr || length < 0) return;
    d->bytes.resize(static_cast<size_t>(length), 0);
}
