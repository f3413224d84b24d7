// SPDX-License-Identifier: GPL-2.0-or-later
// The checks an XML property-list document passes: no NUL character in any string (a raw NUL
// byte or a character reference to 0) and no nesting deeper than the reader's limit. The
// scan is linear in the document and uses no recursion. (Binary lists are checked as they
// are read, CFBinaryPropertyList.cpp.)
#include "platform/CoreFoundation/CFInternal.h"

#include <string.h>

#include <algorithm>
#include <string_view>

namespace capx::cf {
namespace {

// The value of a character reference "&#...;" starting at p (just after "&#"); false when the
// text after "&#" is no reference of digits and ';'. Values above U+10FFFF count as too big.
bool CharacterReference(const char* p, const char* end, UInt32* value) {
    unsigned base = 10;
    if (p < end && (*p == 'x' || *p == 'X')) {
        base = 16;
        ++p;
    }
    UInt64 v = 0;
    bool digits = false;
    for (; p < end && *p != ';'; ++p) {
        unsigned d;
        char c = *p;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        digits = true;
        v = v * base + d;
        if (v > 0x10FFFF) v = 0x110000;  // stays "too big" without overflowing
    }
    if (!digits || p == end) return false;
    *value = static_cast<UInt32>(v);
    return true;
}

bool CheckXML(const char* text, size_t n, int maxDepth, std::string* error) {
    const char* end = text + n;
    if (memchr(text, '\0', n) != nullptr) {
        *error = "the document holds a NUL byte";
        return false;
    }
    int depth = 0;
    const char* p = text;
    while (p < end) {
        char c = *p;
        if (c == '&') {
            if (end - p > 2 && p[1] == '#') {
                UInt32 v = 0;
                if (CharacterReference(p + 2, end, &v) && (v == 0 || v > 0x10FFFF)) {
                    *error = v == 0 ? "a string holds a NUL character (a reference to character 0)"
                                    : "a character reference names no character";
                    return false;
                }
            }
            ++p;
            continue;
        }
        if (c != '<') {
            ++p;
            continue;
        }
        std::string_view rest(p, static_cast<size_t>(end - p));
        auto skipPast = [&](std::string_view closer, size_t from) {
            size_t at = rest.find(closer, from);
            p = at == std::string_view::npos ? end : p + at + closer.size();
        };
        if (rest.starts_with("<!--")) {
            skipPast("-->", 4);
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>", 9);
        } else if (rest.starts_with("<?")) {
            skipPast("?>", 2);
        } else if (rest.starts_with("<!")) {
            // A declaration (DOCTYPE); an internal subset in brackets may hold '>'.
            size_t i = 2;
            int brackets = 0;
            while (i < rest.size() && (rest[i] != '>' || brackets > 0)) {
                if (rest[i] == '[') ++brackets;
                if (rest[i] == ']' && brackets > 0) --brackets;
                ++i;
            }
            p = i < rest.size() ? p + i + 1 : end;
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            skipPast(">", 2);
        } else {
            // A start tag: deeper by one unless it closes itself. Quoted attribute values may
            // hold '>'.
            size_t i = 1;
            char quote = 0;
            while (i < rest.size() && (quote != 0 || rest[i] != '>')) {
                if (quote != 0 && rest[i] == quote)
                    quote = 0;
                else if (quote == 0 && (rest[i] == '"' || rest[i] == '\''))
                    quote = rest[i];
                ++i;
            }
            bool closesItself = i < rest.size() && rest[i - 1] == '/';
            if (!closesItself && ++depth > maxDepth) {
                *error = "the property list is nested deeper than " + std::to_string(maxDepth) + " levels";
                return false;
            }
            p = i < rest.size() ? p + i + 1 : end;
        }
    }
    return true;
}

}  // namespace

std::string PropertyListBudgetRefusal(size_t n) {
    return "the property list would take more than " + std::to_string(PropertyListBudgetBytes(n) >> 20) +
           " MB to read, too much for a document of " + std::to_string(n) + " bytes (its objects are shared too often)";
}

bool CheckPropertyListDocument(const UInt8* bytes, size_t n, int maxDepth, std::string* error) {
    return CheckXML(reinterpret_cast<const char*>(bytes), n, maxDepth, error);
}

}  // namespace capx::cf
