// SPDX-License-Identifier: GPL-2.0-or-later
// Numbers keep the type they were made with; reads into another type fail when lossy.
#include <CoreFoundation/CoreFoundation.h>
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Several types share a width and a way of being held, so this checks that the type itself is kept
// and not worked out from the storage. 42 fits each of them.
TEST(CFNumber, GetTypeAnswersTheTypeItWasMadeWith) {
    SInt8 s8 = 42;
    SInt16 s16 = 42;
    SInt32 s32 = 42;
    SInt64 s64 = 42;
    float f = 42;
    double d = 42;
    char c = 42;
    short sh = 42;
    int i = 42;
    long l = 42;
    long long ll = 42;
    CFIndex ix = 42;
    // Each pointer leads to a variable of the width its type reads; a narrower one would make
    // CFNumberCreate read past it.
    const struct {
        CFNumberType type;
        const void* value;
        bool isFloat;
    } cases[] = {
        {kCFNumberSInt8Type, &s8, false},   {kCFNumberSInt16Type, &s16, false},  {kCFNumberSInt32Type, &s32, false},
        {kCFNumberSInt64Type, &s64, false}, {kCFNumberFloat32Type, &f, true},    {kCFNumberFloat64Type, &d, true},
        {kCFNumberCharType, &c, false},     {kCFNumberShortType, &sh, false},    {kCFNumberIntType, &i, false},
        {kCFNumberLongType, &l, false},     {kCFNumberLongLongType, &ll, false}, {kCFNumberFloatType, &f, true},
        {kCFNumberDoubleType, &d, true},    {kCFNumberCFIndexType, &ix, false},  {kCFNumberNSIntegerType, &l, false},
        {kCFNumberCGFloatType, &d, true},
    };
    for (const auto& k : cases) {
        // Adds the type's number to a failure message, since the loop runs the same checks for
        // each row.
        SCOPED_TRACE(k.type);
        CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, k.type, k.value);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(CFNumberGetType(n), k.type);
        EXPECT_EQ(CFNumberIsFloatType(n), k.isFloat);
        SInt32 out = 0;
        // 42 is a whole number, so the float types convert to SInt32 exactly as well.
        EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt32Type, &out));
        EXPECT_EQ(out, 42);
        CFRelease(n);
    }
    // 0 and 17 lie just outside the valid types, 1 to 16. Both must give null, as must a null
    // value pointer.
    EXPECT_EQ(CFNumberCreate(kCFAllocatorDefault, static_cast<CFNumberType>(0), &s32), nullptr);
    EXPECT_EQ(CFNumberCreate(kCFAllocatorDefault, static_cast<CFNumberType>(17), &s32), nullptr);
    EXPECT_EQ(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, nullptr), nullptr);
}

TEST(CFNumber, ByteSizesFollowTheCTypes) {
    const struct {
        CFNumberType type;
        CFIndex size;
    } cases[] = {
        {kCFNumberSInt8Type, 1},
        {kCFNumberSInt16Type, 2},
        {kCFNumberSInt32Type, 4},
        {kCFNumberSInt64Type, 8},
        {kCFNumberFloat32Type, 4},
        {kCFNumberFloat64Type, 8},
        {kCFNumberCharType, sizeof(char)},
        {kCFNumberShortType, sizeof(short)},
        {kCFNumberIntType, sizeof(int)},
        {kCFNumberLongType, sizeof(long)},
        {kCFNumberLongLongType, sizeof(long long)},
        {kCFNumberFloatType, sizeof(float)},
        {kCFNumberDoubleType, sizeof(double)},
        {kCFNumberCFIndexType, sizeof(CFIndex)},
        {kCFNumberNSIntegerType, sizeof(long)},
        {kCFNumberCGFloatType, sizeof(double)},
    };
    // Eight zero bytes are enough for the widest type, and read as a float or double they are 0.0.
    SInt64 zero = 0;
    for (const auto& c : cases) {
        CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, c.type, &zero);
        EXPECT_EQ(CFNumberGetByteSize(n), c.size) << c.type;
        CFRelease(n);
    }
}

// Each row gives a value, the type it is read as, whether that is exact, and what must be stored
// even when it is not.
TEST(CFNumber, LossyReadsAnswerFalseWithTheNearestValue) {
    struct Case {
        SInt64 value;
        CFNumberType readAs;
        bool exact;
        SInt64 stored;
    };
    // The rows sit at or beyond the limits: 127 fits SInt8, 128 is clamped to 127. 0xFD300000 is
    // 4247781376 in 64 bits, so as SInt32 it must clamp to 2147483647; keeping its low 32 bits
    // would give -47185920, the value of the row before.
    const Case cases[] = {
        {127, kCFNumberSInt8Type, true, 127},
        {128, kCFNumberSInt8Type, false, 127},
        {-129, kCFNumberCharType, false, -128},
        {-32768, kCFNumberShortType, true, -32768},
        {40000, kCFNumberSInt16Type, false, 32767},
        {-47185920, kCFNumberSInt32Type, true, -47185920},
        {0xFD300000LL, kCFNumberSInt32Type, false, 2147483647},
        {500107862016LL, kCFNumberIntType, false, 2147483647},
        {500107862016LL, kCFNumberSInt64Type, true, 500107862016LL},
        {500107862016LL, kCFNumberLongLongType, true, 500107862016LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &c.value);
        unsigned char buffer[16];
        // A known fill makes stray writes visible: the widest read stores eight bytes, so
        // buffer[8] must still be 0x55 afterwards.
        memset(buffer, 0x55, sizeof(buffer));
        EXPECT_EQ(CFNumberGetValue(n, c.readAs, buffer), c.exact);
        SInt64 got = 0;
        // Reads back only the width that was asked for, through a signed type so that -128 stays
        // negative. Taking eight bytes each time would mix in the 0x55 fill.
        switch (c.readAs) {
            case kCFNumberSInt8Type:
            case kCFNumberCharType: {
                SInt8 v;
                memcpy(&v, buffer, 1);
                got = v;
                break;
            }
            case kCFNumberSInt16Type:
            case kCFNumberShortType: {
                SInt16 v;
                memcpy(&v, buffer, 2);
                got = v;
                break;
            }
            case kCFNumberSInt32Type:
            case kCFNumberIntType: {
                SInt32 v;
                memcpy(&v, buffer, 4);
                got = v;
                break;
            }
            default: memcpy(&got, buffer, 8); break;
        }
        EXPECT_EQ(got, c.stored);
        // Only the width of the type asked for is written.
        EXPECT_EQ(buffer[8], 0x55);
        CFRelease(n);
    }
}

TEST(CFNumber, FloatConversions) {
    // One value with a fraction, one beyond the integer types and float, one whole, and one that
    // is no number.
    double half = 2.5, big = 1e300, whole = 4096.0, nan = NAN;
    CFNumberRef nHalf = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &half);
    CFNumberRef nBig = CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &big);
    CFNumberRef nWhole = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &whole);
    CFNumberRef nNan = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &nan);
    SInt32 i = 0;
    // The fraction is dropped toward zero, so 2 is stored although the read answers false.
    EXPECT_FALSE(CFNumberGetValue(nHalf, kCFNumberSInt32Type, &i));
    EXPECT_EQ(i, 2);
    // 1e300 is above the SInt32 range and clamps to its maximum.
    EXPECT_FALSE(CFNumberGetValue(nBig, kCFNumberSInt32Type, &i));
    EXPECT_EQ(i, std::numeric_limits<SInt32>::max());
    EXPECT_TRUE(CFNumberGetValue(nWhole, kCFNumberSInt32Type, &i));
    EXPECT_EQ(i, 4096);
    SInt64 wide = 0;
    // NaN has no nearest integer; the read must answer false, whatever the width.
    EXPECT_FALSE(CFNumberGetValue(nNan, kCFNumberSInt64Type, &wide));
    float f = 0;
    EXPECT_TRUE(CFNumberGetValue(nHalf, kCFNumberFloat32Type, &f));
    EXPECT_EQ(f, 2.5f);
    // A float reaches only about 3.4e38, so 1e300 cannot survive the narrowing.
    EXPECT_FALSE(CFNumberGetValue(nBig, kCFNumberFloatType, &f));
    // An integer too wide for a double's mantissa does not convert exactly.
    SInt64 odd = (SInt64{1} << 60) + 1;
    CFNumberRef nOdd = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &odd);
    double d = 0;
    // 2^60 + 1 needs 61 significant bits and a double has 53. It rounds to 2^60, and the cast back
    // to SInt64 shows the difference.
    EXPECT_FALSE(CFNumberGetValue(nOdd, kCFNumberFloat64Type, &d));
    EXPECT_FALSE(CFEqual(nNan, nWhole));
    // Unlike == on doubles, CFEqual finds a NaN number equal to itself.
    EXPECT_TRUE(CFEqual(nNan, nNan));
    for (CFNumberRef n : {nHalf, nBig, nWhole, nNan, nOdd}) CFRelease(n);
}

TEST(CFNumber, CompareAcrossTypes) {
    SInt8 small = -5;
    SInt64 large = 1LL << 40;
    double mid = 3.5;
    CFNumberRef a = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt8Type, &small);
    CFNumberRef b = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &large);
    CFNumberRef c = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &mid);
    // Two integers of different widths are both held as SInt64 and compared without going through
    // double.
    EXPECT_EQ(CFNumberCompare(a, b, nullptr), kCFCompareLessThan);
    // An integer against a float compares as doubles; the next line has the float on the left, so
    // both orders are covered.
    EXPECT_EQ(CFNumberCompare(b, c, nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(CFNumberCompare(c, a, nullptr), kCFCompareGreaterThan);
    // Two equal floats tie as doubles, and no integer comparison follows.
    EXPECT_EQ(CFNumberCompare(c, c, nullptr), kCFCompareEqualTo);
    CFRelease(a);
    CFRelease(b);
    CFRelease(c);
}

TEST(CFNumber, Booleans) {
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    // Null reads as false, so a false answer alone does not prove that a Boolean was there.
    EXPECT_FALSE(CFBooleanGetValue(nullptr));
    CFRelease(kCFBooleanTrue);  // constants survive any number of releases
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
}

}  // namespace
