// SPDX-License-Identifier: GPL-2.0-or-later
// A CF string's text in UTF-8, converted on the stack for the short strings that nearly all
// are and on the heap past that.
#ifndef CAPX_CF_STRING_TEXT_H
#define CAPX_CF_STRING_TEXT_H

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>

namespace capx::cf {

// False (and *out untouched) when value is no string or its text cannot be had in UTF-8.
inline bool StringText(CFTypeRef value, std::string* out) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return false;
    CFStringRef s = static_cast<CFStringRef>(value);
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    char small[256];
    std::unique_ptr<char[]> large;
    char* buffer = small;
    if (size > static_cast<CFIndex>(sizeof small)) {
        large.reset(new char[size]);
        buffer = large.get();
    }
    if (!CFStringGetCString(s, buffer, size, kCFStringEncodingUTF8)) return false;
    *out = buffer;
    return true;
}

}  // namespace capx::cf

#endif
