// SPDX-License-Identifier: GPL-2.0-or-later
// Length-prefixed strings and the application's text encoding.
#ifndef CAPX_TEXTUTILS_H
#define CAPX_TEXTUTILS_H

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 TextEncoding;
enum { kTextEncodingMacRoman = 0 };

// At most 255 characters are copied; src and dst may be the same buffer.
void CopyCStringToPascal(const char* src, Str255 dst);
// dst receives the length byte's count of characters and a NUL (at most 256 bytes);
// src and dst may be the same buffer.
void CopyPascalStringToC(ConstStr255Param src, char* dst);
// Mac Roman, as on the original system.
TextEncoding GetApplicationTextEncoding(void);

#ifdef __cplusplus
}
#endif

#endif
