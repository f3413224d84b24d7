// SPDX-License-Identifier: GPL-2.0-or-later
// The document walk of a description's registry: every entry of the service plane is checked
// for the shape it must have, and a {CFNumberType, Value} dictionary at any depth becomes a
// number of that type; the document's own objects are kept wherever nothing below changes.
#include <string>
#include <vector>

#include "platform/CoreFoundation/CFDictionaryMembers.h"
#include "platform/machine/DescriptionParts.h"

namespace capx::machine::description {
namespace {

// Deeper nesting than this is refused, so that no description can exhaust the stack.
const int kMaxDepth = 64;

// Where a value lies in the description: a chain of keys and indexes up to the top level,
// made into text only when there is something to report there.
struct Where {
    const Where* parent = nullptr;
    const char* name = nullptr;  // a key of our own ("Registry", "IORegistryEntryChildren")
    CFTypeRef key = nullptr;     // or a key of the document
    CFIndex index = -1;          // or an index into an array
};

std::string Render(const Where& w) {
    std::string parent = w.parent != nullptr ? Render(*w.parent) : std::string();
    if (w.index >= 0) return Index(parent, w.index);
    return Child(parent, w.name != nullptr ? std::string(w.name) : Text(w.key));
}

Where Below(const Where& parent, const char* name) { return Where{&parent, name, nullptr, -1}; }
Where Below(const Where& parent, CFTypeRef key) { return Where{&parent, nullptr, key, -1}; }
Where At(const Where& parent, CFIndex index) { return Where{&parent, nullptr, nullptr, index}; }

// Neither a dictionary nor an array: a value that Convert leaves as it is.
bool IsLeaf(CFTypeRef v) {
    CFTypeID type = CFGetTypeID(v);
    return type != CFDictionaryGetTypeID() && type != CFArrayGetTypeID();
}

// Sets out to a new reference when v must change (a {CFNumberType, Value} dictionary lies at
// or below it); leaves it null when v stands as it is, so that the document's own objects are
// kept and nothing is copied for them.
bool Convert(CFTypeRef v, const Where& where, int depth, CFHolder* out, std::string* error);

// {CFNumberType, Value}: a number of the given type. Integer types take the value's bits when
// it fits the type's width as a signed or an unsigned number.
bool ConvertTypedNumber(CFTypeRef typeValue, CFTypeRef value, const Where& at, CFHolder* out, std::string* error) {
    const std::string where = Render(at);
    SInt64 type = 0;
    if (!IntegerValue(typeValue, &type)) {
        *error = Child(where, "CFNumberType") + " is not an integer";
        return false;
    }
    if (type < 1 || type > kCFNumberMaxType) {
        *error = Child(where, "CFNumberType") + " is " + std::to_string(type) + ", not a number type from 1 to 16";
        return false;
    }
    if (!Is(value, CFNumberGetTypeID())) {
        *error = Child(where, "Value") + " is not a number";
        return false;
    }
    CFNumberType t = static_cast<CFNumberType>(type);
    CFNumberRef number = static_cast<CFNumberRef>(value);
    bool isFloat = t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType ||
                   t == kCFNumberDoubleType || t == kCFNumberCGFloatType;
    if (isFloat) {
        double d = 0;
        CFNumberGetValue(number, kCFNumberFloat64Type, &d);
        float f = static_cast<float>(d);
        bool single = t == kCFNumberFloat32Type || t == kCFNumberFloatType;
        out->ref = CFNumberCreate(kCFAllocatorDefault, t, single ? static_cast<const void*>(&f) : &d);
    } else {
        SInt64 v = 0;
        if (!IntegerValue(number, &v)) {
            *error = Child(where, "Value") + " is not an integer in the 64-bit range, as CFNumberType " +
                     std::to_string(type) + " needs";
            return false;
        }
        int bits = 64;
        if (t == kCFNumberSInt8Type || t == kCFNumberCharType) bits = 8;
        if (t == kCFNumberSInt16Type || t == kCFNumberShortType) bits = 16;
        if (t == kCFNumberSInt32Type || t == kCFNumberIntType) bits = 32;
        if (bits < 64) {
            SInt64 lo = -(SInt64(1) << (bits - 1));
            SInt64 hi = (SInt64(1) << bits) - 1;
            if (v < lo || v > hi) {
                *error = Child(where, "Value") + " " + std::to_string(v) + " does not fit CFNumberType " +
                         std::to_string(type) + " (" + std::to_string(bits) + " bits)";
                return false;
            }
        }
        UInt64 u = static_cast<UInt64>(v);
        SInt8 v8 = static_cast<SInt8>(u & 0xFF);
        SInt16 v16 = static_cast<SInt16>(u & 0xFFFF);
        SInt32 v32 = static_cast<SInt32>(u & 0xFFFFFFFFu);
        const void* p = bits == 8    ? static_cast<const void*>(&v8)
                        : bits == 16 ? static_cast<const void*>(&v16)
                        : bits == 32 ? static_cast<const void*>(&v32)
                                     : static_cast<const void*>(&v);
        out->ref = CFNumberCreate(kCFAllocatorDefault, t, p);
    }
    if (out->ref != nullptr) return true;
    *error = where + ": the number cannot be made";
    return false;
}

// The members of a dictionary or the items of an array, made anew only from the first one
// that changes.
class Rebuilt {
public:
    explicit Rebuilt(CFIndex n) : n_(n) {}
    void Keep(CFIndex i, const void* value) {
        if (!values_.empty()) values_[static_cast<size_t>(i)] = value;
    }
    void Change(CFIndex i, const void* const* originals, CFHolder&& value) {
        if (values_.empty()) values_.assign(originals, originals + n_);
        values_[static_cast<size_t>(i)] = value.ref;
        holders_.push_back(std::move(value));
    }
    bool Changed() const { return !values_.empty(); }
    const void** Values() { return values_.data(); }

private:
    CFIndex n_;
    std::vector<const void*> values_;
    std::vector<CFHolder> holders_;
};

bool ConvertDict(CFDictionaryRef dict, const Where& where, int depth, CFHolder* out, std::string* error) {
    CFIndex n = CFDictionaryGetCount(dict);
    if (n == 2) {
        static const CFStringRef kTypeKey = CFSTR("CFNumberType"), kValueKey = CFSTR("Value");
        CFTypeRef type = Get(dict, kTypeKey);
        CFTypeRef value = Get(dict, kValueKey);
        if (type != nullptr && value != nullptr) return ConvertTypedNumber(type, value, where, out, error);
    }
    capx::cf::DictionaryMembers members(dict);
    const void** keys = members.Keys();
    const void** values = members.Values();
    Rebuilt rebuilt(n);
    for (CFIndex i = 0; i < n; i++) {
        // Strings, numbers, data and Booleans within the depth limit stand as they are.
        if (depth + 1 <= kMaxDepth && IsLeaf(values[i])) {
            rebuilt.Keep(i, values[i]);
            continue;
        }
        CFHolder converted;
        if (!Convert(values[i], Below(where, keys[i]), depth + 1, &converted, error)) return false;
        if (converted.ref != nullptr)
            rebuilt.Change(i, values, std::move(converted));
        else
            rebuilt.Keep(i, values[i]);
    }
    if (!rebuilt.Changed()) return true;
    out->ref = CFDictionaryCreate(kCFAllocatorDefault, keys, rebuilt.Values(), n, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    if (out->ref != nullptr) return true;
    *error = Render(where) + ": the dictionary cannot be made";
    return false;
}

bool Convert(CFTypeRef v, const Where& where, int depth, CFHolder* out, std::string* error) {
    if (depth > kMaxDepth) {
        *error = Render(where) + ": nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    if (Is(v, CFDictionaryGetTypeID())) return ConvertDict(static_cast<CFDictionaryRef>(v), where, depth, out, error);
    if (Is(v, CFArrayGetTypeID())) {
        CFArrayRef array = static_cast<CFArrayRef>(v);
        CFIndex n = CFArrayGetCount(array);
        std::vector<const void*> items(static_cast<size_t>(n));
        CFArrayGetValues(array, CFRangeMake(0, n), items.data());
        Rebuilt rebuilt(n);
        for (CFIndex i = 0; i < n; i++) {
            if (depth + 1 <= kMaxDepth && IsLeaf(items[i])) {
                rebuilt.Keep(i, items[i]);
                continue;
            }
            CFHolder item;
            if (!Convert(items[i], At(where, i), depth + 1, &item, error)) return false;
            if (item.ref != nullptr)
                rebuilt.Change(i, items.data(), std::move(item));
            else
                rebuilt.Keep(i, items[i]);
        }
        if (!rebuilt.Changed()) return true;
        out->ref = CFArrayCreate(kCFAllocatorDefault, rebuilt.Values(), n, &kCFTypeArrayCallBacks);
        if (out->ref != nullptr) return true;
        *error = Render(where) + ": the array cannot be made";
        return false;
    }
    // Strings, numbers, data and Booleans stand as they are.
    return true;
}

// A string, or a message naming where the value is missing or of another type.
bool CheckString(CFTypeRef v, const Where& where, std::string* error) {
    if (Is(v, CFStringGetTypeID())) return true;
    *error = Render(where) + (v == nullptr ? " is missing" : " is not a string");
    return false;
}

// An entry of the service plane and, below it, its children.
bool CheckEntry(CFTypeRef v, const Where& where, int depth, std::string* error) {
    if (depth > kMaxDepth) {
        *error = Render(where) + ": nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    if (!Is(v, CFDictionaryGetTypeID())) {
        *error = Render(where) + " is not a dictionary";
        return false;
    }
    static const CFStringRef kClassKey = CFSTR("IOObjectClass"), kNameKey = CFSTR("IORegistryEntryName"),
                             kChildrenKey = CFSTR("IORegistryEntryChildren");
    if (!CheckString(Get(v, kClassKey), Below(where, "IOObjectClass"), error)) return false;
    CFTypeRef name = Get(v, kNameKey);
    if (name != nullptr && !CheckString(name, Below(where, "IORegistryEntryName"), error)) return false;
    CFTypeRef children = Get(v, kChildrenKey);
    if (children == nullptr) return true;
    Where cw = Below(where, "IORegistryEntryChildren");
    if (!Is(children, CFArrayGetTypeID())) {
        *error = Render(cw) + " is not an array";
        return false;
    }
    CFArrayRef array = static_cast<CFArrayRef>(children);
    for (CFIndex i = 0; i < CFArrayGetCount(array); i++)
        if (!CheckEntry(CFArrayGetValueAtIndex(array, i), At(cw, i), depth + 1, error)) return false;
    return true;
}

}  // namespace

bool ReadRegistry(CFTypeRef v, Machine* m, std::string* error) {
    if (v == nullptr) {
        const void* keys[] = {CFSTR("IORegistryEntryName"), CFSTR("IOObjectClass")};
        const void* values[] = {CFSTR("Root"), CFSTR("IORegistryEntry")};
        m->registry = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
        return true;
    }
    const Where top{nullptr, "Registry", nullptr, -1};
    if (!CheckEntry(v, top, 0, error)) return false;
    CFHolder root;
    if (!Convert(v, top, 0, &root, error)) return false;
    m->registry = static_cast<CFDictionaryRef>(root.ref != nullptr ? root.Take() : CFRetain(v));
    return true;
}

}  // namespace capx::machine::description
