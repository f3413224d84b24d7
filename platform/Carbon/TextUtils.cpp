// SPDX-License-Identifier: GPL-2.0-or-later
// Length-prefixed (Pascal) strings and the application's text encoding.
#include <Carbon/TextUtils.h>
#include <string.h>

extern "C" void CopyCStringToPascal(const char* src, Str255 dst) {
    if (dst == nullptr) return;
    if (src == nullptr) {
        dst[0] = 0;
        return;
    }
    size_t n = strnlen(src, 255);
    // src may be dst itself: move the characters up one byte before writing the length.
    memmove(dst + 1, src, n);
    dst[0] = static_cast<unsigned char>(n);
}

extern "C" void CopyPascalStringToC(ConstStr255Param src, char* dst) {
    if (dst == nullptr) return;
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    size_t n = src[0];
    // src may be dst itself: move the characters down over the length byte.
    memmove(dst, src + 1, n);
    dst[n] = '\0';
}

extern "C" TextEncoding GetApplicationTextEncoding(void) { return kTextEncodingMacRoman; }
