// SPDX-License-Identifier: GPL-2.0-or-later
// Byte counts as text with a 1024-based unit: a short form ("465.8 GB") and a long form whose
// unit is a localized unit name ("465.762 Gigabytes").
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>
#include <stddef.h>
#include <stdio.h>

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

// The short text of the magnitude, without sign, into work (kByteCountFieldSize bytes).
static void FormatShortMagnitude(SInt64 magnitude, SInt64 remainder, int divisions, double shown, char* work) {
    if (divisions == 0)
        snprintf(work, kByteCountFieldSize, "%lld B", (long long)magnitude);
    else if (divisions <= kLastLabelledDivision && remainder != 0)
        snprintf(work, kByteCountFieldSize, "%.1f %s", shown, kShortUnits[divisions]);
    else if (divisions <= kLastLabelledDivision)
        snprintf(work, kByteCountFieldSize, "%.0f %s", shown, kShortUnits[divisions]);
    else
        snprintf(work, kByteCountFieldSize, "???");
}

// The long text into dest; dest is left as it was when the unit name has no localized text in
// the application's encoding. A unit name too long for the field is cut at the field's end.
static void FormatLongForm(Boolean negative, SInt64 magnitude, SInt64 remainder, int divisions, double shown,
                           char* dest) {
    CFStringRef unitKey = LongUnitName(divisions);
    CFStringRef localized = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), unitKey, unitKey, NULL);
    if (localized == NULL) return;

    char unitName[kByteCountFieldSize];
    if (!CFStringGetCString(localized, unitName, sizeof unitName, GetApplicationTextEncoding())) {
        CFRelease(localized);
        return;
    }

    char number[32];
    if (divisions == 0)
        snprintf(number, sizeof number, "%s%lld ", negative ? "-" : "", (long long)magnitude);
    else if (remainder != 0)
        snprintf(number, sizeof number, "%s%.3f ", negative ? "-" : "", shown);
    else
        snprintf(number, sizeof number, "%s%.0f ", negative ? "-" : "", shown);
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

    // Both parts are below 1024, so the single-precision sum is exact.
    float shownSingle = (float)remainder * (1.0f / 1024.0f) + (float)magnitude;
    double shown = (double)shownSingle;

    if (longLabel) {
        FormatLongForm(negative, magnitude, remainder, divisions, shown, dest);
        return;
    }

    char work[kByteCountFieldSize];
    FormatShortMagnitude(magnitude, remainder, divisions, shown, work);
    AppendCut(dest, AppendCut(dest, 0, negative ? "-" : ""), work);
}
