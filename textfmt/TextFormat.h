// SPDX-License-Identifier: GPL-2.0-or-later
// Byte counts with unit labels; numbers and data as text; trimming.
#ifndef CAPX_TEXTFMT_TEXTFORMAT_H
#define CAPX_TEXTFMT_TEXTFORMAT_H

#include <CoreFoundation/CoreFoundation.h>

// dest: a 256-byte field; the text is cut to fit it.
void BytesSInt64ToCStrWLabel(SInt64 value, char* dest, Boolean longLabel);

char GetDigit(SInt16 n);
void Buffer2HexCStr(const UInt8* bytes, UInt32 count, char* out);        // out: 2 * count + 1 bytes
void SInt64ToHexCStr(SInt64 value, char* out);                           // out: 17 bytes
void ConvertCFDataToCStr(CFDataRef data, char* out);                     // out: 256 bytes, at most 127 bytes shown
void ConvertCFNumberToCStr(CFNumberRef number, char* out, Boolean hex);  // out: 256 bytes
void StripLeadingZeros(char* text);
void StripLeadingSpaces(char* text);
void StripEndSpaces(char* text);
void StripAllSpaces(char* text);

#endif
