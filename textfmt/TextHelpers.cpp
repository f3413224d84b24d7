// SPDX-License-Identifier: GPL-2.0-or-later
// Registry numbers and data as decimal or hexadecimal text, and in-place trimming of leading
// zeros and of spaces. Every routine writes NUL-terminated 8-bit text into its caller's buffer.
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <stdio.h>
#include <string.h>

#include "textfmt/TextFormat.h"

enum {
    kNumberTextSize = 256,
    kDataTextSize = 256,
    kMaxDataBytesShown = (kDataTextSize - 1) / 2  // 127 bytes: two digits each and the terminator
};

char GetDigit(SInt16 n) {
    if (n >= 0 && n <= 9) return (char)(n + 48);
    return (char)(UInt8)(n + 55);
}

void Buffer2HexCStr(const UInt8* bytes, UInt32 count, char* out) {
    if (out == NULL) return;
    UInt32 pos = 0;
    for (UInt32 i = 0; bytes != NULL && i < count; i++) {
        out[pos++] = GetDigit((SInt16)(bytes[i] >> 4));
        out[pos++] = GetDigit((SInt16)(bytes[i] & 0x0F));
    }
    out[pos] = '\0';
}

void SInt64ToHexCStr(SInt64 value, char* out) {
    UInt64 bits = (UInt64)value;
    UInt8 bytes[8];
    for (int i = 0; i < 8; i++) bytes[i] = (UInt8)(bits >> (56 - 8 * i));
    Buffer2HexCStr(bytes, 8, out);
}

// out is a 256-byte field: data longer than 127 bytes shows its first 127 bytes.
void ConvertCFDataToCStr(CFDataRef data, char* out) {
    if (out == NULL) return;
    out[0] = '\0';
    if (data == NULL) return;

    CFIndex length = CFDataGetLength(data);
    if (length <= 0) return;
    if (length > kMaxDataBytesShown) length = kMaxDataBytesShown;

    // The bytes shown fit a small block of our own, so the copy cannot fail.
    UInt8 block[kMaxDataBytesShown];
    CFDataGetBytes(data, CFRangeMake(0, length), block);
    Buffer2HexCStr(block, (UInt32)length, out);
}

// A number of 32 bits or fewer as text: in decimal, or in hexadecimal as the unsigned value of
// its width (widthMask).
static void IntegerText(SInt32 value, UInt32 widthMask, Boolean hex, char* out) {
    if (hex)
        snprintf(out, kNumberTextSize, "%X", (unsigned)((UInt32)value & widthMask));
    else
        snprintf(out, kNumberTextSize, "%d", (int)value);
}

void ConvertCFNumberToCStr(CFNumberRef number, char* out, Boolean hex) {
    if (out == NULL) return;
    out[0] = '\0';
    if (number == NULL) return;

    // Each row is read through the fixed-width type of its size, so that a platform-sized
    // type (long is wider here than on the original system) never writes past the variable.
    CFNumberType type = CFNumberGetType(number);
    switch (type) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType: {
            SInt8 v = 0;
            if (!CFNumberGetValue(number, kCFNumberSInt8Type, &v)) return;
            IntegerText(v, 0xFF, hex, out);
            break;
        }
        case kCFNumberSInt16Type:
        case kCFNumberShortType: {
            SInt16 v = 0;
            if (!CFNumberGetValue(number, kCFNumberSInt16Type, &v)) return;
            IntegerText(v, 0xFFFF, hex, out);
            break;
        }
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
        case kCFNumberLongType: {
            SInt32 v = 0;
            if (!CFNumberGetValue(number, kCFNumberSInt32Type, &v)) return;
            IntegerText(v, 0xFFFFFFFF, hex, out);
            break;
        }
        case kCFNumberSInt64Type:
        case kCFNumberLongLongType: {
            SInt64 v = 0;
            if (!CFNumberGetValue(number, kCFNumberSInt64Type, &v)) return;
            if (hex)
                SInt64ToHexCStr(v, out);
            else
                snprintf(out, kNumberTextSize, "%lld", (long long)v);
            break;
        }
        case kCFNumberFloat32Type:
        case kCFNumberFloatType: {
            Float32 v = 0;
            if (!CFNumberGetValue(number, kCFNumberFloat32Type, &v)) return;
            snprintf(out, kNumberTextSize, "%f", (double)v);
            break;
        }
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType: {
            Float64 v = 0;
            if (!CFNumberGetValue(number, kCFNumberFloat64Type, &v)) return;
            snprintf(out, kNumberTextSize, "%Lf", (long double)v);
            break;
        }
        default:
            // kCFNumberCFIndexType is not read; other types are outside the table.
            break;
    }
}

static void StripLeadingCharacter(char* text, char c) {
    if (text == NULL) return;
    size_t count = 0;
    while (text[count] == c) count++;
    if (count > 0) memmove(text, text + count, strlen(text + count) + 1);
}

void StripLeadingZeros(char* text) { StripLeadingCharacter(text, '0'); }

void StripLeadingSpaces(char* text) { StripLeadingCharacter(text, ' '); }

void StripEndSpaces(char* text) {
    if (text == NULL) return;
    size_t end = strlen(text);
    while (end > 0 && text[end - 1] == ' ') end--;
    text[end] = '\0';
}

void StripAllSpaces(char* text) {
    StripLeadingSpaces(text);
    StripEndSpaces(text);
}
