// SPDX-License-Identifier: GPL-2.0-or-later
// Property lists: XML documents read in one pass (CFXMLPropertyList.cpp), binary ones read
// straight into CF objects (CFBinaryPropertyList.cpp), and CF objects written as XML.
// Integers that fit a signed 32-bit number become kCFNumberSInt32Type, the rest
// kCFNumberSInt64Type.
#include "platform/CoreFoundation/CFBinaryPropertyList.h"
#include "platform/CoreFoundation/CFInternal.h"
#include "platform/CoreFoundation/CFXMLPropertyList.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <string_view>

using namespace capx::cf;

namespace {

// Nesting deeper than this is refused rather than risking the stack.
const int kMaxDepth = 256;

// --- Writing ---

void Indent(int depth, std::string* out) { out->append(static_cast<size_t>(depth), '\t'); }

// On false the output already holds part of the text, so the caller has to give up the whole
// document.
bool AppendEscaped(CFStringRef s, std::string* out) {
    std::string utf8 = StringToUTF8(s);
    // The bytes must be unsigned: as signed characters, those of a multi-byte UTF-8 sequence would
    // be negative and fail the test for control characters.
    for (unsigned char c : utf8) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;  // not representable in XML 1.0
        // Quotes stay as they are, since the text goes between tags and not into an attribute.
        switch (c) {
            case '&': out->append("&amp;"); break;
            case '<': out->append("&lt;"); break;
            case '>': out->append("&gt;"); break;
            default: out->push_back(static_cast<char>(c));
        }
    }
    return true;
}

// Packs three bytes into 24 bits and writes them as four digits of six bits each. A single byte
// 0x4D gives the indexes 19 and 16, so "TQ", followed by "==" for the two missing bytes.
void AppendBase64(const UInt8* p, size_t n, int depth, std::string* out) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line;
    for (size_t i = 0; i < n; i += 3) {
        UInt32 v = static_cast<UInt32>(p[i]) << 16;
        if (i + 1 < n) v |= static_cast<UInt32>(p[i + 1]) << 8;
        if (i + 2 < n) v |= p[i + 2];
        line.push_back(kDigits[v >> 18 & 63]);
        line.push_back(kDigits[v >> 12 & 63]);
        line.push_back(i + 1 < n ? kDigits[v >> 6 & 63] : '=');
        line.push_back(i + 2 < n ? kDigits[v & 63] : '=');
        // A line is full at 68 digits, which is 17 groups or 51 bytes. The second condition writes
        // out the last, shorter line; with no bytes at all no line is written.
        if (line.size() >= 68 || i + 3 >= n) {
            Indent(depth, out);
            out->append(line);
            out->push_back('\n');
            line.clear();
        }
    }
}

// Appends one value and what it contains, indented by its depth. False means some part cannot be
// written, and out then holds an unfinished fragment that must be thrown away.
bool Write(CFTypeRef obj, int depth, std::string* out) {
    if (depth > kMaxDepth) return false;
    char buf[64];
    switch (CFGetTypeID(obj)) {
        case kStringTypeID:
            Indent(depth, out);
            out->append("<string>");
            if (!AppendEscaped(static_cast<CFStringRef>(obj), out)) return false;
            out->append("</string>\n");
            return true;
        case kBooleanTypeID:
            Indent(depth, out);
            out->append(CFBooleanGetValue(static_cast<CFBooleanRef>(obj)) ? "<true/>\n" : "<false/>\n");
            return true;
        case kNumberTypeID: {
            CFNumberRef n = static_cast<CFNumberRef>(obj);
            UInt64 big;
            if (CFNumberIsFloatType(n)) {
                double d = 0;
                CFNumberGetValue(n, kCFNumberFloat64Type, &d);
                // Seventeen significant digits are enough to read the same double back: 0.1 is
                // written as 0.10000000000000001.
                snprintf(buf, sizeof(buf), "<real>%.17g</real>\n", d);
            } else if (NumberGetBigUnsigned(n, &big)) {
                // Printed as unsigned, because as a signed number a value of 2^63 or more would
                // come out negative.
                snprintf(buf, sizeof(buf), "<integer>%llu</integer>\n", static_cast<unsigned long long>(big));
            } else {
                // Integers of narrower types are widened by this read, so one format serves them
                // all.
                SInt64 v = 0;
                CFNumberGetValue(n, kCFNumberSInt64Type, &v);
                snprintf(buf, sizeof(buf), "<integer>%lld</integer>\n", static_cast<long long>(v));
            }
            Indent(depth, out);
            out->append(buf);
            return true;
        }
        case kDataTypeID: {
            CFDataRef d = static_cast<CFDataRef>(obj);
            Indent(depth, out);
            out->append("<data>\n");
            AppendBase64(CFDataGetBytePtr(d), static_cast<size_t>(CFDataGetLength(d)), depth, out);
            Indent(depth, out);
            out->append("</data>\n");
            return true;
        }
        case kArrayTypeID: {
            CFArrayRef a = static_cast<CFArrayRef>(obj);
            Indent(depth, out);
            out->append("<array>\n");
            for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
                if (!Write(CFArrayGetValueAtIndex(a, i), depth + 1, out)) return false;
            }
            Indent(depth, out);
            out->append("</array>\n");
            return true;
        }
        case kDictionaryTypeID: {
            CFDictionaryRef d = static_cast<CFDictionaryRef>(obj);
            CFIndex n = CFDictionaryGetCount(d);
            // Both lists are filled in the same order, so equal indexes belong to one entry. They
            // hold borrowed pointers, valid while the dictionary is unchanged.
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
            Indent(depth, out);
            out->append("<dict>\n");
            for (CFIndex i = 0; i < n; ++i) {
                // The type has to be tested before the cast below, since a dictionary may have
                // keys of other types but a property list may not.
                if (CFGetTypeID(keys[static_cast<size_t>(i)]) != kStringTypeID) return false;
                Indent(depth + 1, out);
                out->append("<key>");
                if (!AppendEscaped(static_cast<CFStringRef>(keys[static_cast<size_t>(i)]), out)) return false;
                out->append("</key>\n");
                if (!Write(values[static_cast<size_t>(i)], depth + 1, out)) return false;
            }
            Indent(depth, out);
            out->append("</dict>\n");
            return true;
        }
        default: return false;  // URLs, bundles and foreign pointers have no property-list form
    }
}

}  // namespace

extern "C" CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags options,
                                                             CFStringRef* errorString) {
    if (errorString != nullptr) *errorString = nullptr;
    std::string error;
    CFTypeRef result = nullptr;
    CFIndex length = CFDataGetLength(xmlData);
    if (!IsA(xmlData, kDataTypeID) || length == 0) {
        error = "the property list is empty";
    } else if (static_cast<UInt64>(length) > std::numeric_limits<uint32_t>::max()) {
        error = "the property list is too large";
    } else {
        const char* text = reinterpret_cast<const char*>(CFDataGetBytePtr(xmlData));
        const UInt8* bytes = CFDataGetBytePtr(xmlData);
        size_t n = static_cast<size_t>(length);
        if (length >= 8 && memcmp(text, "bplist00", 8) == 0) {
            // Containers are shared only by a caller that takes them as immutable, leaves
            // unless it asks for mutable ones too.
            BinaryReading how;
            how.maxDepth = kMaxDepth;
            how.shareContainers = options == kCFPropertyListImmutable;
            how.shareLeaves = options != kCFPropertyListMutableContainersAndLeaves;
            result = ReadBinaryPropertyList(bytes, n, how, &error);
        } else {
            // No NUL character in a string and no nesting past the limit (the document
            // element and a leaf add two levels to the containers between them). The reader
            // is safe on any text and reads first; the check's refusal, where it has one, is
            // still the answer (it names the deeper fault). A document the reader takes nests
            // no deeper than the check allows, so only a NUL byte or a character reference can
            // make the check refuse it, and the check is run then.
            result = ReadXMLPropertyList(text, n, &error);
            bool checkable = result == nullptr || memchr(text, '\0', n) != nullptr || HasCharacterReference(text, n);
            std::string refusal;
            if (checkable && !CheckPropertyListDocument(bytes, n, kMaxDepth + 2, &refusal)) {
                if (result != nullptr) CFRelease(result);
                result = nullptr;
                error = refusal;
            }
        }
    }
    if (result == nullptr && errorString != nullptr) {
        *errorString = CFStringCreateWithCString(kCFAllocatorDefault, error.c_str(), kCFStringEncodingUTF8);
    }
    return result;
}

extern "C" CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    if (propertyList == nullptr || !Write(propertyList, 0, &out)) return nullptr;
    out.append("</plist>\n");
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(out.data()),
                        static_cast<CFIndex>(out.size()));
}
