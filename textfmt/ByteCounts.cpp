// SPDX-License-Identifier: GPL-2.0-or-later
// Byte counts as text with a 1024-based unit: a short form ("465.8 GB") and a long form whose
// unit is a localized unit name ("465.762 Gigabytes").
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>
#include <stddef.h>

#include "textfmt/TextFormat.h"

enum { kByteCountFieldSize = 256, kLastLabelledDivision = 8 };

// Row n of the ladder: the unit after n divisions by 1024.
static const char* const kShortUnits[kLastLabelledDivision + 1] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};

static CFStringRef LongUnitName(int divisions) {
    switch (divisions) {
        case 0: return CFSTR("Bytes");
        case 1: return CFSTR("Kilobytes");
        case 2: return CFSTR("Megabytes");
        case 3: return CFSTR("Gigabytes");
        case 4: return CFSTR("Terabytes");
        case 5: return CFSTR("PetaBytes");
        case 6: return CFSTR("ExaBytes");
        case 7: return CFSTR("ZettaBytes");
        case 8: return CFSTR("YottaBytes");
        default: return CFSTR(" ");
    }
}

// Writes text into the field dest from position used on, cut where the field ends, and
// terminates it; answers the new length.
static size_t AppendCut(char* dest, size_t used, const char* text) {
    while (used + 1 < kByteCountFieldSize && *text != '\0') dest[used++] = *text++;
    dest[used] = '\0';
    return used;
}

// The decimal digits of n into out, which holds at least 21 bytes; answers the end.
static char* PutDigits(UInt64 n, char* out) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
    return out;
}

// magnitude + remainder / 1024 (both below 1024, so exactly what the single-precision sum
// holds) with places decimals, rounded as printf rounds that value: to the nearest, a tie to
// the even last digit. Integer arithmetic, so that no floating-point conversion is needed.
static char* PutFraction(SInt64 magnitude, SInt64 remainder, int places, char* out) {
    UInt64 scale = 1;
    for (int i = 0; i < places; i++) scale *= 10;
    UInt64 exact = (UInt64)magnitude * 1024 + (UInt64)remainder;  // in 1024ths
    UInt64 scaled = exact * scale;
    UInt64 q = scaled / 1024, r = scaled % 1024;
    if (r > 512 || (r == 512 && (q & 1) != 0)) q++;
    out = PutDigits(q / scale, out);
    if (places > 0) {
        *out++ = '.';
        UInt64 fraction = q % scale;
        for (UInt64 unit = scale / 10; unit > 0; unit /= 10) *out++ = (char)('0' + fraction / unit % 10);
        *out = '\0';
    }
    return out;
}

// The short text of the magnitude, without sign, into work (kByteCountFieldSize bytes).
static void FormatShortMagnitude(SInt64 magnitude, SInt64 remainder, int divisions, char* work) {
    char* end = work;
    if (divisions == 0) {
        end = PutDigits((UInt64)magnitude, work);
        AppendCut(work, (size_t)(end - work), " B");
    } else if (divisions <= kLastLabelledDivision) {
        end = PutFraction(magnitude, remainder, remainder != 0 ? 1 : 0, work);
        size_t used = AppendCut(work, (size_t)(end - work), " ");
        AppendCut(work, used, kShortUnits[divisions]);
    } else {
        AppendCut(work, 0, "???");
    }
}

// The long text into dest; dest is left as it was when the unit name has no localized text in
// the application's encoding. A unit name too long for the field is cut at the field's end.
static void FormatLongForm(Boolean negative, SInt64 magnitude, SInt64 remainder, int divisions, char* dest) {
    CFStringRef unitKey = LongUnitName(divisions);
    CFStringRef localized = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), unitKey, unitKey, NULL);
    if (localized == NULL) return;

    char unitName[kByteCountFieldSize];
    if (!CFStringGetCString(localized, unitName, sizeof unitName, GetApplicationTextEncoding())) {
        CFRelease(localized);
        return;
    }

    char number[32];
    char* at = number;
    if (negative) *at++ = '-';
    at = divisions == 0 ? PutDigits((UInt64)magnitude, at) : PutFraction(magnitude, remainder, remainder != 0 ? 3 : 0, at);
    *at++ = ' ';
    *at = '\0';
    size_t used = AppendCut(dest, 0, number);
    AppendCut(dest, used, unitName);

    CFRelease(localized);
}

void BytesSInt64ToCStrWLabel(SInt64 value, char* dest, Boolean longLabel) {
    if (dest == NULL) return;

    Boolean negative = value < 0;
    if (value == INT64_MIN) value = INT64_MIN + 1;
    SInt64 magnitude = negative ? -value : value;

    // Only the remainder of the last division survives.
    int divisions = 0;
    SInt64 remainder = 0;
    while (magnitude >= 1024) {
        remainder = magnitude % 1024;
        magnitude /= 1024;
        divisions++;
    }

    if (longLabel) {
        FormatLongForm(negative, magnitude, remainder, divisions, dest);
        return;
    }

    char work[kByteCountFieldSize];
    FormatShortMagnitude(magnitude, remainder, divisions, work);
    AppendCut(dest, AppendCut(dest, 0, negative ? "-" : ""), work);
}
