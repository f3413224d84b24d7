// SPDX-License-Identifier: GPL-2.0-or-later
// Numbers that keep the type they were made with, conversion between the sixteen number
// types (false when the value does not fit exactly), and the two Booleans.
#include "platform/CoreFoundation/CFInternal.h"

#include <math.h>
#include <string.h>

#include <limits>

using namespace capx::cf;

// Sixteen bytes: the type it was made with (in flags), how its value is held (in extra) and
// the value.
struct __CFNumber : Object {
    // The kind says which union member is live: i for kSigned, u for kBigUnsigned, d for kFloat.
    // Check Held() before reading the union, since the type in flags is not enough: a
    // kCFNumberSInt64Type number may hold i or u.
    enum Kind : UInt8 { kSigned, kBigUnsigned, kFloat };  // kBigUnsigned: above the SInt64 range
    union {
        SInt64 i;
        UInt64 u;
        double d;
    };
    // Starts as a signed zero. Code that then stores u or d must set extra as well, or the bits
    // are read back as an SInt64.
    explicit __CFNumber(CFNumberType t) : Object(kNumberTypeID, false), i(0) {
        flags = static_cast<UInt8>(t);
        extra = kSigned;
    }
    CFNumberType Type() const { return static_cast<CFNumberType>(flags); }
    Kind Held() const { return static_cast<Kind>(extra); }
};
// The value takes eight bytes, which leaves eight for the Object base; growth in either stops the
// build.
static_assert(sizeof(__CFNumber) == 16);

struct __CFBoolean : Object {
    bool value;
    // Being constexpr, this lets the constinit objects below be set up before any dynamic
    // initializer runs, so static initializers elsewhere can already use the two Booleans.
    constexpr explicit __CFBoolean(bool v) : Object(kBooleanTypeID, true), value(v) {}
};

namespace {

constinit __CFBoolean gTrue(true);
constinit __CFBoolean gFalse(false);

// Gives null for an object of another type, so a caller's one null check covers a wrong type too.
const __CFNumber* Num(CFNumberRef n) { return IsA(n, kNumberTypeID) ? n : nullptr; }

bool IsFloatType(CFNumberType t) {
    return t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType ||
           t == kCFNumberDoubleType || t == kCFNumberCGFloatType;
}

// Long, CFIndex and NSInteger follow the platform's long. An unknown type gives 0, which the size
// switches below would treat as eight bytes, so callers check the type's range first.
size_t ByteSize(CFNumberType t) {
    switch (t) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType: return 1;
        case kCFNumberSInt16Type:
        case kCFNumberShortType: return 2;
        case kCFNumberSInt32Type:
        case kCFNumberIntType: return 4;
        case kCFNumberFloat32Type:
        case kCFNumberFloatType: return 4;
        case kCFNumberSInt64Type:
        case kCFNumberLongLongType: return 8;
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType:
        case kCFNumberCGFloatType: return sizeof(double);
        case kCFNumberLongType:
        case kCFNumberCFIndexType:
        case kCFNumberNSIntegerType: return sizeof(long);
        default: return 0;
    }
}

// The range of an integer type of the given byte size.
SInt64 MinOf(size_t size) { return size >= 8 ? std::numeric_limits<SInt64>::min() : -(SInt64{1} << (size * 8 - 1)); }
// For one byte the shift gives 1 << 7 = 128, hence -128 to 127. Eight bytes take the limits
// directly, because 1 << 63 does not fit an SInt64.
SInt64 MaxOf(size_t size) { return size >= 8 ? std::numeric_limits<SInt64>::max() : (SInt64{1} << (size * 8 - 1)) - 1; }

// Copies byte by byte, so the caller's pointer needs no particular alignment.
template <typename T>
T Load(const void* p) {
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

// T alone decides how many bytes of the caller's buffer are written, so callers cast the value to
// the exact width first.
template <typename T>
void Store(void* p, T v) {
    memcpy(p, &v, sizeof(T));
}

// The value as a double (exactness aside).
double AsDouble(const __CFNumber* n) {
    switch (n->Held()) {
        // Beyond 2^53 this can round: 2^60 + 1 becomes 2^60. Callers that care compare with the
        // integer afterwards.
        case __CFNumber::kSigned: return static_cast<double>(n->i);
        case __CFNumber::kBigUnsigned: return static_cast<double>(n->u);
        default: return n->d;
    }
}

// Converts a double to an integer of size bytes: truncated toward zero and clamped; exact
// only when the double is an integer in range.
bool DoubleToInt(double d, size_t size, SInt64* out) {
    // NaN must go first: it fails both range comparisons below and would reach the cast, which is
    // undefined for it.
    if (isnan(d)) {
        *out = 0;
        return false;
    }
    double lo = static_cast<double>(MinOf(size));
    double hi = static_cast<double>(MaxOf(size));  // for 8 bytes this rounds up to 2^63
    if (d < lo) {
        *out = MinOf(size);
        return false;
    }
    // With eight bytes hi is 2^63, already one too many, so equality is out of range. Narrower
    // limits are exact doubles, and 127.0 must still be accepted for one byte.
    if (size >= 8 ? d >= hi : d > hi) {
        *out = MaxOf(size);
        return false;
    }
    // In range now, so the cast is defined. 2.5 stores 2 and answers false; 4096.0 stores 4096 and
    // answers true.
    double t = trunc(d);
    *out = static_cast<SInt64>(t);
    return t == d;
}

}  // namespace

extern "C" {
const CFBooleanRef kCFBooleanTrue = &gTrue;
const CFBooleanRef kCFBooleanFalse = &gFalse;
}

namespace capx::cf {

void NumberFinalize(Object* o) { DeleteObject(static_cast<__CFNumber*>(o)); }

// Equality is by value through CFNumberCompare, so an integer 1 equals a double 1.0 and, unlike
// with ==, NaN equals NaN.
Boolean NumberEqual(const Object* a, const Object* b) {
    return CFNumberCompare(static_cast<CFNumberRef>(a), static_cast<CFNumberRef>(b), nullptr) == kCFCompareEqualTo;
}

CFHashCode NumberHash(const Object* o) {
    const __CFNumber* n = static_cast<const __CFNumber*>(o);
    // Equal values hash alike whatever their types: integral doubles hash as integers.
    if (n->Held() == __CFNumber::kSigned) return static_cast<CFHashCode>(n->i);
    if (n->Held() == __CFNumber::kBigUnsigned) return static_cast<CFHashCode>(n->u);
    SInt64 i;
    // 1.0 hashes as 1, like the integer it equals, and -0.0 hashes as 0, like 0.0. Doubles without
    // an exact SInt64, such as 2.5, fall through to their bit pattern.
    if (DoubleToInt(n->d, 8, &i)) return static_cast<CFHashCode>(i);
    UInt64 bits;
    memcpy(&bits, &n->d, sizeof(bits));
    return static_cast<CFHashCode>(bits);
}

// A number of type SInt64 holding a value above the SInt64 range (from property lists).
CFNumberRef NumberCreateBigUnsigned(UInt64 value) {
    auto* n = NewObject<__CFNumber>(sizeof(__CFNumber), kCFNumberSInt64Type);
    // Values that fit stay kSigned: 2^63 - 1 goes into i, 2^63 into u. CFNumberCompare relies on
    // this when it ranks any kBigUnsigned above any kSigned without looking at the values.
    if (value <= static_cast<UInt64>(std::numeric_limits<SInt64>::max())) {
        n->i = static_cast<SInt64>(value);
    } else {
        n->extra = __CFNumber::kBigUnsigned;
        n->u = value;
    }
    return n;
}

// The type of such a number reads as SInt64, so this is how a caller tells it apart. For other
// numbers it answers false and leaves *value alone, even if they are positive.
bool NumberGetBigUnsigned(CFNumberRef number, UInt64* value) {
    const __CFNumber* n = Num(number);
    if (n == nullptr || n->Held() != __CFNumber::kBigUnsigned) return false;
    *value = n->u;
    return true;
}

}  // namespace capx::cf

extern "C" CFTypeID CFBooleanGetTypeID(void) { return kBooleanTypeID; }

extern "C" Boolean CFBooleanGetValue(CFBooleanRef boolean) { return IsA(boolean, kBooleanTypeID) && boolean->value; }

extern "C" CFTypeID CFNumberGetTypeID(void) { return kNumberTypeID; }

// The allocator is ignored. The bytes at valuePtr are copied, and the caller releases the result.
extern "C" CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    // Checked before allocating, so a refusal leaves nothing to free.
    if (valuePtr == nullptr || theType < kCFNumberSInt8Type || theType > kCFNumberMaxType) return nullptr;
    auto* n = NewObject<__CFNumber>(sizeof(__CFNumber), theType);
    if (IsFloatType(theType)) {
        n->extra = __CFNumber::kFloat;
        // Widening a float to double loses nothing, so reading it back as a float is exact.
        n->d = ByteSize(theType) == 4 ? static_cast<double>(Load<float>(valuePtr)) : Load<double>(valuePtr);
    } else {
        // The signed loads extend the sign: a single byte 0xFF is held as -1, not 255.
        switch (ByteSize(theType)) {
            case 1: n->i = Load<SInt8>(valuePtr); break;
            case 2: n->i = Load<SInt16>(valuePtr); break;
            case 4: n->i = Load<SInt32>(valuePtr); break;
            default: n->i = Load<SInt64>(valuePtr); break;
        }
    }
    return n;
}

// Null or an object of another type gives 0, which is none of the number types.
extern "C" CFNumberType CFNumberGetType(CFNumberRef number) {
    const __CFNumber* n = Num(number);
    return n == nullptr ? static_cast<CFNumberType>(0) : n->Type();
}

extern "C" CFIndex CFNumberGetByteSize(CFNumberRef number) {
    const __CFNumber* n = Num(number);
    return n == nullptr ? 0 : static_cast<CFIndex>(ByteSize(n->Type()));
}

extern "C" Boolean CFNumberIsFloatType(CFNumberRef number) {
    const __CFNumber* n = Num(number);
    return n != nullptr && IsFloatType(n->Type());
}

// A false result does not mean an untouched buffer: a lossy read still stores the nearest value it
// can. Only the argument check below returns without writing.
extern "C" Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    const __CFNumber* n = Num(number);
    if (n == nullptr || valuePtr == nullptr || theType < kCFNumberSInt8Type || theType > kCFNumberMaxType) {
        return false;
    }
    size_t size = ByteSize(theType);
    if (IsFloatType(theType)) {
        double d = AsDouble(n);
        bool exact;
        if (n->Held() == __CFNumber::kSigned) {
            // The largest SInt64 rounds up to 2^63 as a double, and casting that back would be
            // undefined, so the bound is tested before the cast.
            exact = d < 9223372036854775808.0 && static_cast<SInt64>(d) == n->i;
        } else if (n->Held() == __CFNumber::kBigUnsigned) {
            // The same guard for UInt64: 2^64 - 1 rounds up to 2^64.
            exact = d < 18446744073709551616.0 && static_cast<UInt64>(d) == n->u;
        } else {
            exact = true;
        }
        if (size == 4) {
            float f = static_cast<float>(d);
            // NaN is left out because it differs even from itself and would count as lossy.
            // 16777217 is exact as a double but becomes 16777216 as a float, so it answers false.
            if (!isnan(d) && static_cast<double>(f) != d) exact = false;
            Store(valuePtr, f);
        } else {
            Store(valuePtr, d);
        }
        return exact;
    }
    SInt64 v;
    bool exact;
    if (n->Held() == __CFNumber::kFloat) {
        exact = DoubleToInt(n->d, size, &v);
    } else if (n->Held() == __CFNumber::kBigUnsigned) {
        // A value above the SInt64 range fits no signed type, so the type's maximum is stored.
        v = MaxOf(size);
        exact = false;
    } else if (n->i < MinOf(size)) {
        v = MinOf(size);
        exact = false;
    } else if (n->i > MaxOf(size)) {
        v = MaxOf(size);
        exact = false;
    } else {
        v = n->i;
        exact = true;
    }
    // v already lies within the type's range, so these narrowing casts keep its value.
    switch (size) {
        case 1: Store(valuePtr, static_cast<SInt8>(v)); break;
        case 2: Store(valuePtr, static_cast<SInt16>(v)); break;
        case 4: Store(valuePtr, static_cast<SInt32>(v)); break;
        default: Store(valuePtr, v); break;
    }
    return exact;
}

extern "C" CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    const __CFNumber* a = Num(number);
    const __CFNumber* b = Num(otherNumber);
    if (a == nullptr || b == nullptr)
        return a == b ? kCFCompareEqualTo : (a == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan);
    // Built on < alone, this would call NaN equal to anything, so NaN is settled before doubles
    // get here.
    auto cmp = [](auto x, auto y) {
        return x < y ? kCFCompareLessThan : (y < x ? kCFCompareGreaterThan : kCFCompareEqualTo);
    };
    if (a->Held() == __CFNumber::kSigned && b->Held() == __CFNumber::kSigned) return cmp(a->i, b->i);
    if (a->Held() == __CFNumber::kBigUnsigned && b->Held() == __CFNumber::kBigUnsigned) return cmp(a->u, b->u);
    if (a->Held() != __CFNumber::kFloat && b->Held() != __CFNumber::kFloat) {
        return a->Held() == __CFNumber::kBigUnsigned ? kCFCompareGreaterThan : kCFCompareLessThan;
    }
    if (isnan(AsDouble(a)) || isnan(AsDouble(b))) {
        // NaN equals only NaN and sorts below every other number.
        if (isnan(AsDouble(a)) && isnan(AsDouble(b))) return kCFCompareEqualTo;
        return isnan(AsDouble(a)) ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    // At least one float: compare as doubles, falling back to the integers when the doubles tie.
    CFComparisonResult r = cmp(AsDouble(a), AsDouble(b));
    if (r != kCFCompareEqualTo) return r;
    // Rounding can hide a difference: 2^60 + 1 and the double 2^60 tie as doubles, but as integers
    // the first is greater.
    if (a->Held() == __CFNumber::kSigned && b->Held() == __CFNumber::kFloat) {
        SInt64 bi;
        if (DoubleToInt(b->d, 8, &bi)) return cmp(a->i, bi);
    } else if (a->Held() == __CFNumber::kFloat && b->Held() == __CFNumber::kSigned) {
        SInt64 ai;
        if (DoubleToInt(a->d, 8, &ai)) return cmp(ai, b->i);
    }
    return r;
}
