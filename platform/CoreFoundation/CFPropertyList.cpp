// Property lists: XML documents read in one pass (CFXMLPropertyList.cpp) and binary ones
// parsed by libplist (opened when the first one is met, PlistLibrary.cpp), turned into CF
// objects, and CF objects written as XML. Integers that fit a signed 32-bit number become
// kCFNumberSInt32Type, the rest kCFNumberSInt64Type.
#include "platform/CoreFoundation/CFInternal.h"
#include "platform/CoreFoundation/CFXMLPropertyList.h"
#include "platform/CoreFoundation/PlistLibrary.h"

#include <ctype.h>
#include <plist/plist.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <string_view>

using namespace capx::cf;

namespace {

// Nesting deeper than this is refused rather than risking the stack.
const int kMaxDepth = 256;

// libplist keeps every integer as 64 bits; whether one with the top bit set is negative or a
// large unsigned value shows only in its written form.
bool IsNegativeInteger(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    bool negative = false;
    if (xml != nullptr) {
        const char* open = strstr(xml, "<integer>");
        negative = open != nullptr && open[9] == '-';
        plist_to_xml_free(xml);
    }
    return negative;
}

CFNumberRef MakeInteger(plist_t node) {
    uint64_t u = 0;
    plist_get_uint_val(node, &u);
    if (u > static_cast<uint64_t>(std::numeric_limits<SInt64>::max()) && !IsNegativeInteger(node)) {
        return NumberCreateBigUnsigned(u);
    }
    SInt64 v = static_cast<SInt64>(u);
    if (v >= std::numeric_limits<SInt32>::min() && v <= std::numeric_limits<SInt32>::max()) {
        SInt32 small = static_cast<SInt32>(v);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &small);
    }
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
}

CFStringRef MakeString(const char* utf8) {
    if (utf8 == nullptr) return nullptr;
    return CFStringCreateWithCString(kCFAllocatorDefault, utf8, kCFStringEncodingUTF8);
}

// The CF objects of the tree libplist made of a binary list, each charged to the budget as it
// is made (shared references included: libplist has copied them out). Containers are walked
// with their iterators, each member once: plist_array_get_item(node, i) walks the array from
// its start.
class Converter {
public:
    Converter(size_t documentBytes, std::string* error)
        : budget_(PropertyListBudgetBytes(documentBytes)), documentBytes_(documentBytes), error_(error) {}

    CFTypeRef Convert(plist_t node, int depth);

private:
    CFTypeRef Array(plist_t node, int depth);
    CFTypeRef Dictionary(plist_t node, int depth);

    // The container when all its members were read (ok), else null, the container released.
    CFTypeRef Finished(bool ok, CFTypeRef container) {
        if (ok) return container;
        if (error_->empty()) *error_ = "the binary property list cannot be read";
        CFRelease(container);
        return nullptr;
    }

    // Charges the object about to be made; false, with the reason, past the budget.
    bool Charge(UInt64 bytes) {
        if (budget_.Charge(bytes)) return true;
        *error_ = PropertyListBudgetRefusal(documentBytes_);
        return false;
    }

    PropertyListBudget budget_;
    size_t documentBytes_;
    std::string* error_;
};

CFTypeRef Converter::Convert(plist_t node, int depth) {
    if (depth > kMaxDepth) {
        *error_ = "property list nested too deeply";
        return nullptr;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            if (!Charge(0)) return nullptr;
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b ? kCFBooleanTrue : kCFBooleanFalse;
        }
        case PLIST_UINT: return Charge(0) ? MakeInteger(node) : nullptr;
        case PLIST_REAL: {
            if (!Charge(0)) return nullptr;
            double d = 0;
            plist_get_real_val(node, &d);
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
        }
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            if (!Charge(s == nullptr ? 0 : strlen(s))) {
                free(s);
                return nullptr;
            }
            CFStringRef str = MakeString(s);
            free(s);
            if (str == nullptr) *error_ = "a string is not valid UTF-8";
            return str;
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            if (!Charge(bytes == nullptr ? 0 : length)) {
                free(bytes);
                return nullptr;
            }
            CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                                          bytes == nullptr ? 0 : static_cast<CFIndex>(length));
            free(bytes);
            return data;
        }
        case PLIST_ARRAY: return Array(node, depth);
        case PLIST_DICT: return Dictionary(node, depth);
        case PLIST_DATE: *error_ = "dates are not supported"; return nullptr;
        default: *error_ = "unsupported value type"; return nullptr;
    }
}

// The members of an array, each converted in turn.
CFTypeRef Converter::Array(plist_t node, int depth) {
    if (!Charge(0)) return nullptr;
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    plist_array_iter it = nullptr;
    plist_array_new_iter(node, &it);
    bool ok = it != nullptr;
    for (;;) {
        plist_t member = nullptr;
        if (ok) plist_array_next_item(node, it, &member);
        if (member == nullptr) break;
        CFTypeRef item = Convert(member, depth + 1);
        ok = item != nullptr;
        if (!ok) break;
        CFArrayAppendValue(array, item);
        CFRelease(item);
    }
    free(it);
    return Finished(ok, array);
}

// The members of a dictionary, each key and its value converted in turn.
CFTypeRef Converter::Dictionary(plist_t node, int depth) {
    if (!Charge(0)) return nullptr;
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                            &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    bool ok = it != nullptr;
    while (ok) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (key == nullptr || value == nullptr) {
            free(key);
            break;
        }
        ok = Charge(strlen(key));
        CFStringRef k = ok ? MakeString(key) : nullptr;
        free(key);
        if (ok && k == nullptr) *error_ = "a key is not valid UTF-8";
        CFTypeRef v = k == nullptr ? nullptr : Convert(value, depth + 1);
        if (k != nullptr && v != nullptr) CFDictionarySetValue(dict, k, v);
        ok = k != nullptr && v != nullptr;
        if (k != nullptr) CFRelease(k);
        if (v != nullptr) CFRelease(v);
    }
    free(it);
    return Finished(ok, dict);
}

// --- Writing ---

void Indent(int depth, std::string* out) { out->append(static_cast<size_t>(depth), '\t'); }

bool AppendEscaped(CFStringRef s, std::string* out) {
    std::string utf8 = StringToUTF8(s);
    for (unsigned char c : utf8) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;  // not representable in XML 1.0
        switch (c) {
            case '&': out->append("&amp;"); break;
            case '<': out->append("&lt;"); break;
            case '>': out->append("&gt;"); break;
            default: out->push_back(static_cast<char>(c));
        }
    }
    return true;
}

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
        if (line.size() >= 68 || i + 3 >= n) {
            Indent(depth, out);
            out->append(line);
            out->push_back('\n');
            line.clear();
        }
    }
}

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
                snprintf(buf, sizeof(buf), "<real>%.17g</real>\n", d);
            } else if (NumberGetBigUnsigned(n, &big)) {
                snprintf(buf, sizeof(buf), "<integer>%llu</integer>\n", static_cast<unsigned long long>(big));
            } else {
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
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
            Indent(depth, out);
            out->append("<dict>\n");
            for (CFIndex i = 0; i < n; ++i) {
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

extern "C" CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags,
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
        bool binary = length >= 8 && memcmp(text, "bplist00", 8) == 0;
        // No NUL character in a string and no nesting past the limit, whichever reader follows
        // (the document element and a leaf add two levels to the containers between them).
        // libplist is handed only a document that passes the check. Our XML reader is safe on
        // any text and reads first; the check's refusal, where it has one, is still the answer
        // (it names the deeper fault). A document the reader takes nests no deeper than the
        // check allows, so only a NUL byte or a character reference can make the check refuse
        // it, and the check is run then.
        if (!binary) {
            result = ReadXMLPropertyList(text, n, &error);
            bool checkable = result == nullptr || memchr(text, '\0', n) != nullptr || HasCharacterReference(text, n);
            std::string refusal;
            if (checkable && !CheckPropertyListDocument(bytes, n, kMaxDepth + 2, &refusal)) {
                if (result != nullptr) CFRelease(result);
                result = nullptr;
                error = refusal;
            }
        } else if (!CheckPropertyListDocument(bytes, n, kMaxDepth + 2, &error)) {
        } else if (std::string problem; !PlistLibraryAvailable(&problem)) {
            error = "binary property lists cannot be read: " + problem;
        } else {
            plist_t root = nullptr;
            plist_from_memory(text, static_cast<uint32_t>(length), &root);
            if (root == nullptr) {
                error = "the data is not a well-formed property list";
            } else {
                result = Converter(n, &error).Convert(root, 0);
                plist_free(root);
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
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(out.data()), static_cast<CFIndex>(out.size()));
}
