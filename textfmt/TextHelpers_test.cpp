// SPDX-License-Identifier: GPL-2.0-or-later
// Digits, hexadecimal text, registry numbers and data as text, and trimming.
#include <gtest/gtest.h>

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "textfmt/TextFormat.h"

namespace {

TEST(GetDigit, DigitsThenUppercaseLetters) {
    const char* expected = "0123456789ABCDEF";
    for (SInt16 n = 0; n < 16; n++) EXPECT_EQ(GetDigit(n), expected[n]) << "n = " << n;
    // Values outside 0-9 all take n + 55, negative ones too.
    EXPECT_EQ(GetDigit(-1), '6');
}

TEST(Buffer2HexCStr, TwoDigitsPerByteHighHalfFirst) {
    struct Row {
        std::vector<UInt8> bytes;
        const char* text;
    } rows[] = {
        {{0x0A, 0xFF}, "0AFF"},
        {{}, ""},
        {{0x00}, "00"},
        {{0x12, 0x34, 0xC5}, "1234C5"},
    };
    for (const Row& row : rows) {
        char out[16];
        memset(out, 'z', sizeof out);
        Buffer2HexCStr(row.bytes.data(), (UInt32)row.bytes.size(), out);
        EXPECT_STREQ(out, row.text);
        // Nothing past the terminator at 2 * count.
        EXPECT_EQ(out[2 * row.bytes.size() + 1], 'z');
    }
}

TEST(SInt64ToHexCStr, SixteenDigitsLeadingZerosKept) {
    struct Row {
        SInt64 value;
        const char* text;
    } rows[] = {
        {0, "0000000000000000"},
        {255, "00000000000000FF"},
        {-1, "FFFFFFFFFFFFFFFF"},
        {INT64_MIN, "8000000000000000"},
        {0x0123456789ABCDEFLL, "0123456789ABCDEF"},
    };
    for (const Row& row : rows) {
        char out[17];
        SInt64ToHexCStr(row.value, out);
        EXPECT_STREQ(out, row.text) << "value " << row.value;
    }
}

CFNumberRef MakeNumber(CFNumberType type, long double value) {
    switch (type) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType: {
            SInt8 v = (SInt8)value;
            return CFNumberCreate(NULL, type, &v);
        }
        case kCFNumberSInt16Type:
        case kCFNumberShortType: {
            SInt16 v = (SInt16)value;
            return CFNumberCreate(NULL, type, &v);
        }
        case kCFNumberSInt32Type:
        case kCFNumberIntType: {
            SInt32 v = (SInt32)value;
            return CFNumberCreate(NULL, type, &v);
        }
        case kCFNumberLongType: {
            long v = (long)value;
            return CFNumberCreate(NULL, type, &v);
        }
        case kCFNumberFloat32Type:
        case kCFNumberFloatType: {
            Float32 v = (Float32)value;
            return CFNumberCreate(NULL, type, &v);
        }
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType: {
            Float64 v = (Float64)value;
            return CFNumberCreate(NULL, type, &v);
        }
        default: {
            SInt64 v = (SInt64)value;
            return CFNumberCreate(NULL, type, &v);
        }
    }
}

TEST(ConvertCFNumberToCStr, EachStorageTypeInDecimalAndHex) {
    struct Row {
        CFNumberType type;
        long double value;
        const char* decimal;
        const char* hex;
    } rows[] = {
        {kCFNumberSInt8Type, -1, "-1", "FF"},
        {kCFNumberSInt8Type, 10, "10", "A"},
        {kCFNumberCharType, 127, "127", "7F"},
        {kCFNumberSInt16Type, -1, "-1", "FFFF"},
        {kCFNumberShortType, 300, "300", "12C"},
        {kCFNumberSInt32Type, 255, "255", "FF"},
        {kCFNumberSInt32Type, -1, "-1", "FFFFFFFF"},
        {kCFNumberSInt32Type, -47185920, "-47185920", "FD300000"},
        {kCFNumberIntType, 2, "2", "2"},
        {kCFNumberLongType, 0, "0", "0"},
        {kCFNumberLongType, -2, "-2", "FFFFFFFE"},
        {kCFNumberLongType, 4294967296.0L, "", ""},  // does not fit the row's 32 bits
        {kCFNumberSInt64Type, 255, "255", "00000000000000FF"},
        {kCFNumberSInt64Type, -1, "-1", "FFFFFFFFFFFFFFFF"},
        {kCFNumberLongLongType, 500107862016.0L, "500107862016", "0000007470C06000"},
        {kCFNumberFloat32Type, 1.5, "1.500000", "1.500000"},
        {kCFNumberFloatType, -0.25, "-0.250000", "-0.250000"},
        {kCFNumberFloat64Type, 1.5, "1.500000", "1.500000"},
        {kCFNumberDoubleType, 2.0, "2.000000", "2.000000"},
        {kCFNumberCFIndexType, 7, "", ""},
        {kCFNumberNSIntegerType, 7, "", ""},
        {kCFNumberCGFloatType, 7, "", ""},
    };
    for (const Row& row : rows) {
        CFNumberRef number = MakeNumber(row.type, row.value);
        ASSERT_NE(number, nullptr) << "type " << row.type;
        char out[256];
        strcpy(out, "previous");
        ConvertCFNumberToCStr(number, out, false);
        EXPECT_STREQ(out, row.decimal) << "type " << row.type << " decimal";
        strcpy(out, "previous");
        ConvertCFNumberToCStr(number, out, true);
        EXPECT_STREQ(out, row.hex) << "type " << row.type << " hex";
        CFRelease(number);
    }
}

TEST(ConvertCFNumberToCStr, NoNumberGivesEmptyText) {
    char out[256];
    strcpy(out, "previous");
    ConvertCFNumberToCStr(NULL, out, false);
    EXPECT_STREQ(out, "");
}

TEST(ConvertCFNumberToCStr, HugeFloatIsCutTo255Characters) {
    // 1e300 written with "%Lf" is 301 digits and ".000000": far more than the field holds.
    for (CFNumberType type : {kCFNumberFloat64Type, kCFNumberDoubleType}) {
        CFNumberRef number = MakeNumber(type, 1e300);
        char out[300];
        memset(out, 'z', sizeof out);
        ConvertCFNumberToCStr(number, out, false);
        EXPECT_EQ(strlen(out), 255u);
        EXPECT_EQ(out[0], '1');
        EXPECT_EQ(out[256], 'z');
        CFRelease(number);
    }
}

TEST(ConvertCFDataToCStr, HexOfAtMost127Bytes) {
    struct Row {
        size_t length;
        size_t shownBytes;
    } rows[] = {{0, 0}, {1, 1}, {4, 4}, {127, 127}, {128, 127}, {1000, 127}};
    for (const Row& row : rows) {
        std::vector<UInt8> bytes(row.length);
        for (size_t i = 0; i < row.length; i++) bytes[i] = (UInt8)(i * 7 + 3);
        CFDataRef data = CFDataCreate(NULL, bytes.data(), (CFIndex)row.length);
        ASSERT_NE(data, nullptr);

        char out[400];
        memset(out, 'z', sizeof out);
        ConvertCFDataToCStr(data, out);

        std::string expected;
        static const char digits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < row.shownBytes; i++) {
            expected += digits[bytes[i] >> 4];
            expected += digits[bytes[i] & 0x0F];
        }
        EXPECT_EQ(std::string(out), expected) << "length " << row.length;
        EXPECT_EQ(out[256], 'z') << "length " << row.length << ": written past the 256-byte field";
        CFRelease(data);
    }
}

TEST(ConvertCFDataToCStr, BusIdBytesInOrder) {
    const UInt8 busId[] = {0x00, 0x00, 0x00, 0x02};
    CFDataRef data = CFDataCreate(NULL, busId, sizeof busId);
    char out[256];
    ConvertCFDataToCStr(data, out);
    EXPECT_STREQ(out, "00000002");
    CFRelease(data);

    strcpy(out, "previous");
    ConvertCFDataToCStr(NULL, out);
    EXPECT_STREQ(out, "");
}

TEST(Strip, InPlaceTrimming) {
    struct Row {
        void (*strip)(char*);
        const char* name;
        const char* input;
        const char* output;
    } rows[] = {
        {StripLeadingZeros, "zeros", "0001", "1"},  {StripLeadingZeros, "zeros", "000", ""},
        {StripLeadingZeros, "zeros", "100", "100"}, {StripLeadingZeros, "zeros", "", ""},
        {StripLeadingZeros, "zeros", " 01", " 01"}, {StripLeadingSpaces, "leading", "  a b ", "a b "},
        {StripLeadingSpaces, "leading", "   ", ""}, {StripLeadingSpaces, "leading", "\ta", "\ta"},
        {StripEndSpaces, "end", " a b  ", " a b"},  {StripEndSpaces, "end", "a \t", "a \t"},
        {StripEndSpaces, "end", "   ", ""},         {StripEndSpaces, "end", "", ""},
        {StripAllSpaces, "all", "  a b  ", "a b"},  {StripAllSpaces, "all", "    ", ""},
        {StripAllSpaces, "all", "ab", "ab"},
    };
    for (const Row& row : rows) {
        char text[32];
        strcpy(text, row.input);
        row.strip(text);
        EXPECT_STREQ(text, row.output) << row.name << " of \"" << row.input << "\"";
    }
}

TEST(Strip, NullTextIsLeftAlone) {
    StripLeadingZeros(NULL);
    StripLeadingSpaces(NULL);
    StripEndSpaces(NULL);
    StripAllSpaces(NULL);
    SUCCEED() << "no routine dereferenced the null text";
}

}  // namespace
