// SPDX-License-Identifier: GPL-2.0-or-later
// Ordered collections. With kCFTypeArrayCallBacks the array retains what it holds and
// releases it when the value leaves or the array goes; with null callbacks it holds bare pointers.
#include "platform/CoreFoundation/CFInternal.h"

using namespace capx::cf;

namespace {

// Keeps ordered values as bare pointers in a vector, with the callbacks stored in each array
// deciding what holding and comparing a value mean. Public calls pass their reference through Arr,
// and one that is no array makes them do nothing or answer an empty result. Values normally enter
// through Take and leave through Drop, so a reference taken is given back once. CFBase.cpp reaches
// the finalize, equality and hash functions by type ID.
const void* RetainValue(CFAllocatorRef, const void* value) { return CFRetain(value); }
void ReleaseValue(CFAllocatorRef, const void* value) { CFRelease(value); }
Boolean EqualValues(const void* a, const void* b) { return CFEqual(a, b); }

__CFArray* Arr(CFTypeRef a) {
    return IsA(a, kArrayTypeID) ? const_cast<__CFArray*>(static_cast<const __CFArray*>(a)) : nullptr;
}

// The callback's return value is what gets stored, so a retain callback may substitute another
// pointer.
const void* Take(__CFArray* a, const void* value) {
    return a->callBacks.retain != nullptr ? a->callBacks.retain(kCFAllocatorDefault, value) : value;
}

void Drop(__CFArray* a, const void* value) {
    if (a->callBacks.release != nullptr) a->callBacks.release(kCFAllocatorDefault, value);
}

// Identity is tested first, which spares the callback; without an equal callback only the same
// pointer matches.
bool Same(const __CFArray* a, const void* x, const void* y) {
    return x == y || (a->callBacks.equal != nullptr && a->callBacks.equal(x, y));
}

// The callbacks are copied by value, so the caller's struct need not outlive the array.
__CFArray* Make(const CFArrayCallBacks* callBacks) {
    auto* a = NewObject<__CFArray>(sizeof(__CFArray));
    if (callBacks != nullptr) a->callBacks = *callBacks;
    return a;
}

}  // namespace

// The null is the copyDescription slot.
extern "C" const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainValue, ReleaseValue, nullptr, EqualValues};

namespace capx::cf {

void ArrayFinalize(Object* o) {
    auto* a = static_cast<__CFArray*>(o);
    // An array of CF objects is recognised by its release callback and calls CFRelease directly,
    // sparing the null test and indirect call for each value.
    if (a->callBacks.release == ReleaseValue) {
        for (const void* v : a->values) CFRelease(v);
    } else {
        for (const void* v : a->values) Drop(a, v);
    }
    DeleteObject(a);
}

// Order counts, and the first array's callbacks decide whether two values match.
Boolean ArrayEqual(const Object* x, const Object* y) {
    const auto* a = static_cast<const __CFArray*>(x);
    const auto* b = static_cast<const __CFArray*>(y);
    if (a->values.size() != b->values.size()) return false;
    for (size_t i = 0; i < a->values.size(); ++i) {
        if (!Same(a, a->values[i], b->values[i])) return false;
    }
    return true;
}

// Equal arrays have equal counts, so the count is a valid hash; different arrays of three values
// all hash to 3 and are told apart by ArrayEqual.
CFHashCode ArrayHash(const Object* o) { return static_cast<const __CFArray*>(o)->values.size(); }

// Takes over the caller's references: nothing is retained here, yet ArrayFinalize releases every
// value, so the caller must not release them afterwards.
CFArrayRef ArrayCreateTaking(const void** values, size_t n) {
    __CFArray* a = Make(&kCFTypeArrayCallBacks);
    a->values.assign(values, values + n);
    return a;
}

}  // namespace capx::cf

extern "C" CFTypeID CFArrayGetTypeID(void) { return kArrayTypeID; }

extern "C" CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                                    const CFArrayCallBacks* callBacks) {
    if (numValues < 0 || (values == nullptr && numValues > 0)) return nullptr;
    __CFArray* a = Make(callBacks);
    a->values.reserve(static_cast<size_t>(numValues));
    for (CFIndex i = 0; i < numValues; ++i) a->values.push_back(Take(a, values[i]));
    return a;
}

extern "C" CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks) {
    // The capacity is only checked, not used to reserve room.
    if (capacity < 0) return nullptr;
    return Make(callBacks);
}

extern "C" CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef theArray) {
    return CFArrayCreateMutableCopy(allocator, 0, theArray);
}

extern "C" CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray) {
    const __CFArray* src = Arr(theArray);
    if (src == nullptr || capacity < 0) return nullptr;
    // The copy needs the source's callbacks so that it takes and drops values by the same rules;
    // the values themselves are shared, not duplicated.
    __CFArray* a = Make(&src->callBacks);
    for (const void* v : src->values) a->values.push_back(Take(a, v));
    return a;
}

extern "C" void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    __CFArray* a = Arr(theArray);
    if (a != nullptr) a->values.push_back(Take(a, value));
}

extern "C" void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    __CFArray* a = Arr(theArray);
    // An index equal to the count is allowed and appends: with three values, 0 to 3 are accepted.
    if (a == nullptr || idx < 0 || static_cast<size_t>(idx) > a->values.size()) return;
    a->values.insert(a->values.begin() + idx, Take(a, value));
}

extern "C" void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    __CFArray* a = Arr(theArray);
    if (a == nullptr || idx < 0 || static_cast<size_t>(idx) > a->values.size()) return;
    if (static_cast<size_t>(idx) == a->values.size()) {
        a->values.push_back(Take(a, value));
        return;
    }
    const void* old = a->values[static_cast<size_t>(idx)];
    // The new value is taken before the old one is dropped; if both are the same object with one
    // reference, the other order would free it while it is being stored.
    a->values[static_cast<size_t>(idx)] = Take(a, value);
    Drop(a, old);
}

extern "C" void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    __CFArray* a = Arr(theArray);
    if (a == nullptr || idx < 0 || static_cast<size_t>(idx) >= a->values.size()) return;
    const void* old = a->values[static_cast<size_t>(idx)];
    // The slot goes before the drop, so a release callback never finds the leaving value still
    // listed.
    a->values.erase(a->values.begin() + idx);
    Drop(a, old);
}

extern "C" void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    __CFArray* a = Arr(theArray);
    if (a == nullptr) return;
    std::vector<const void*> old;
    // Swapping empties the array first, so release callbacks run over a private list and see an
    // array with no values.
    old.swap(a->values);
    for (const void* v : old) Drop(a, v);
}

extern "C" CFIndex CFArrayGetCount(CFArrayRef theArray) {
    const __CFArray* a = Arr(theArray);
    return a == nullptr ? 0 : static_cast<CFIndex>(a->values.size());
}

// The pointer comes back without a new reference; a caller that needs it after the array lets go
// must retain it.
extern "C" const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    const __CFArray* a = Arr(theArray);
    if (a == nullptr || idx < 0 || static_cast<size_t>(idx) >= a->values.size()) return nullptr;
    return a->values[static_cast<size_t>(idx)];
}

extern "C" void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
    const __CFArray* a = Arr(theArray);
    // A range that does not fit copies nothing, leaving the output untouched.
    if (a == nullptr || values == nullptr || !RangeWithin(range, a->values.size())) return;
    for (CFIndex i = 0; i < range.length; ++i) values[i] = a->values[static_cast<size_t>(range.location + i)];
}

extern "C" CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    const __CFArray* a = Arr(theArray);
    if (a == nullptr || range.location < 0 || range.length < 0) return kCFNotFound;
    size_t end = static_cast<size_t>(range.location) + static_cast<size_t>(range.length);
    // Here a range that runs too far is cut, not refused: with five values, location 3 and length
    // 10 give 13, cut to 5, so indexes 3 and 4 are searched.
    if (end > a->values.size()) end = a->values.size();
    for (size_t i = static_cast<size_t>(range.location); i < end; ++i) {
        if (Same(a, a->values[i], value)) return static_cast<CFIndex>(i);
    }
    return kCFNotFound;
}

extern "C" Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}
