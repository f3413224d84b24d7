// Reading a machine description: the XML property list is parsed with libplist, every value
// is mapped to its CF type, and each top-level key is checked for the shape it must have.
// Every problem is reported as one message that names where in the description it lies.
#include <plist/plist.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "machine/Machine.h"

namespace capx::machine {
namespace {

// Deeper nesting than this is refused, so that no description can exhaust the stack.
const int kMaxDepth = 64;

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CFHolder {
    CFTypeRef ref = nullptr;
    CFHolder() = default;
    explicit CFHolder(CFTypeRef r) : ref(r) {}
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    CFHolder(CFHolder&& o) noexcept : ref(o.ref) { o.ref = nullptr; }
    ~CFHolder() {
        if (ref != nullptr) CFRelease(ref);
    }
};

// The keys of a dictionary node, in document order.
std::vector<std::pair<std::string, plist_t>> DictItems(plist_t dict) {
    std::vector<std::pair<std::string, plist_t>> items;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    if (it == nullptr) return items;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        if (key == nullptr) break;
        items.emplace_back(key, value);
        free(key);
    }
    free(it);
    return items;
}

std::string Child(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + " > " + key;
}

std::string Index(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

SInt64 IntegerBits(plist_t node) {
    uint64_t u = 0;
    plist_get_uint_val(node, &u);
    return static_cast<SInt64>(u);
}

std::string StringValue(plist_t node) {
    char* s = nullptr;
    plist_get_string_val(node, &s);
    std::string out = s != nullptr ? s : "";
    free(s);
    return out;
}

bool Convert(plist_t node, const std::string& where, int depth, CFHolder* out, std::string* error);

// Whether Core Foundation made the value.
bool Made(const CFHolder& value, const std::string& where, std::string* error) {
    if (value.ref != nullptr) return true;
    *error = where + ": the value cannot be made";
    return false;
}

// {CFNumberType, Value}: a number of the given type. Integer types take the value's bits when
// it fits the type's width as a signed or an unsigned number.
bool ConvertTypedNumber(plist_t typeNode, plist_t valueNode, const std::string& where, CFHolder* out,
                        std::string* error) {
    if (plist_get_node_type(typeNode) != PLIST_UINT) {
        *error = Child(where, "CFNumberType") + " is not an integer";
        return false;
    }
    SInt64 type = IntegerBits(typeNode);
    if (type < 1 || type > kCFNumberMaxType) {
        *error = Child(where, "CFNumberType") + " is " + std::to_string(type) + ", not a number type from 1 to 16";
        return false;
    }
    plist_type vt = plist_get_node_type(valueNode);
    if (vt != PLIST_UINT && vt != PLIST_REAL) {
        *error = Child(where, "Value") + " is not a number";
        return false;
    }
    CFNumberType t = static_cast<CFNumberType>(type);
    bool isFloat = t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType ||
                   t == kCFNumberDoubleType || t == kCFNumberCGFloatType;
    if (isFloat) {
        double d = 0;
        if (vt == PLIST_REAL)
            plist_get_real_val(valueNode, &d);
        else
            d = static_cast<double>(IntegerBits(valueNode));
        float f = static_cast<float>(d);
        bool single = t == kCFNumberFloat32Type || t == kCFNumberFloatType;
        out->ref = CFNumberCreate(kCFAllocatorDefault, t, single ? static_cast<const void*>(&f) : &d);
        return Made(*out, where, error);
    }
    if (vt != PLIST_UINT) {
        *error = Child(where, "Value") + " is not an integer, as CFNumberType " + std::to_string(type) + " needs";
        return false;
    }
    SInt64 v = IntegerBits(valueNode);
    int bits = 64;
    switch (t) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType: bits = 8; break;
        case kCFNumberSInt16Type:
        case kCFNumberShortType: bits = 16; break;
        case kCFNumberSInt32Type:
        case kCFNumberIntType: bits = 32; break;
        default: bits = 64; break;
    }
    if (bits < 64) {
        SInt64 lo = -(SInt64(1) << (bits - 1));
        SInt64 hi = (SInt64(1) << bits) - 1;
        if (v < lo || v > hi) {
            *error = Child(where, "Value") + " " + std::to_string(v) + " does not fit CFNumberType " +
                     std::to_string(type) + " (" + std::to_string(bits) + " bits)";
            return false;
        }
    }
    SInt8 v8 = static_cast<SInt8>(v);
    SInt16 v16 = static_cast<SInt16>(v);
    SInt32 v32 = static_cast<SInt32>(static_cast<UInt32>(static_cast<uint64_t>(v) & 0xFFFFFFFFu));
    const void* p = bits == 8 ? static_cast<const void*>(&v8)
                    : bits == 16 ? static_cast<const void*>(&v16)
                    : bits == 32 ? static_cast<const void*>(&v32)
                                 : static_cast<const void*>(&v);
    if (t == kCFNumberLongType && sizeof(long) == 4) p = &v32;
    out->ref = CFNumberCreate(kCFAllocatorDefault, t, p);
    return Made(*out, where, error);
}

bool ConvertDict(plist_t node, const std::string& where, int depth, CFHolder* out, std::string* error) {
    auto items = DictItems(node);
    if (items.size() == 2) {
        plist_t typeNode = plist_dict_get_item(node, "CFNumberType");
        plist_t valueNode = plist_dict_get_item(node, "Value");
        if (typeNode != nullptr && valueNode != nullptr)
            return ConvertTypedNumber(typeNode, valueNode, where, out, error);
    }
    std::vector<CFHolder> keys, values;
    keys.reserve(items.size());
    values.reserve(items.size());
    for (auto& [key, value] : items) {
        CFStringRef k = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(key.data()),
                                                static_cast<CFIndex>(key.size()), kCFStringEncodingUTF8, false);
        if (k == nullptr) {
            *error = where + ": a key is not UTF-8 text";
            return false;
        }
        keys.emplace_back(k);
        CFHolder v;
        if (!Convert(value, Child(where, key), depth + 1, &v, error)) return false;
        values.push_back(std::move(v));
    }
    std::vector<const void*> k(keys.size()), v(values.size());
    for (size_t i = 0; i < keys.size(); i++) {
        k[i] = keys[i].ref;
        v[i] = values[i].ref;
    }
    out->ref = CFDictionaryCreate(kCFAllocatorDefault, k.data(), v.data(), static_cast<CFIndex>(k.size()),
                                  &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    return Made(*out, where, error);
}

// Maps one property-list value to its CF type.
bool Convert(plist_t node, const std::string& where, int depth, CFHolder* out, std::string* error) {
    if (depth > kMaxDepth) {
        *error = where + ": nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out->ref = CFRetain(b ? kCFBooleanTrue : kCFBooleanFalse);
            return true;
        }
        case PLIST_UINT: {
            SInt64 v = IntegerBits(node);
            if (v >= INT32_MIN && v <= INT32_MAX) {
                SInt32 v32 = static_cast<SInt32>(v);
                out->ref = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v32);
            } else {
                out->ref = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
            }
            return Made(*out, where, error);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            out->ref = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
            return Made(*out, where, error);
        }
        case PLIST_STRING: {
            std::string s = StringValue(node);
            out->ref = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                                               static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
            if (out->ref != nullptr) return true;
            *error = where + " is not UTF-8 text";
            return false;
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            out->ref = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                                    static_cast<CFIndex>(length));
            free(bytes);
            return Made(*out, where, error);
        }
        case PLIST_ARRAY: {
            uint32_t n = plist_array_get_size(node);
            std::vector<CFHolder> items;
            items.reserve(n);
            for (uint32_t i = 0; i < n; i++) {
                CFHolder v;
                if (!Convert(plist_array_get_item(node, i), Index(where, i), depth + 1, &v, error)) return false;
                items.push_back(std::move(v));
            }
            std::vector<const void*> refs(n);
            for (uint32_t i = 0; i < n; i++) refs[i] = items[i].ref;
            out->ref = CFArrayCreate(kCFAllocatorDefault, refs.data(), n, &kCFTypeArrayCallBacks);
            return Made(*out, where, error);
        }
        case PLIST_DICT: return ConvertDict(node, where, depth, out, error);
        case PLIST_DATE: *error = where + " is a date, which a machine description cannot hold"; return false;
        default: *error = where + " holds a value of a kind a machine description cannot hold"; return false;
    }
}

std::string Absolute(const std::string& folder, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return folder + "/" + path;
}

bool IsType(plist_t node, plist_type type) { return node != nullptr && plist_get_node_type(node) == type; }

// An integer of the description within [lo, hi].
bool GetInteger(plist_t node, const std::string& where, SInt64 lo, SInt64 hi, SInt64* out, std::string* error) {
    if (!IsType(node, PLIST_UINT)) {
        *error = where + (node == nullptr ? " is missing" : " is not an integer");
        return false;
    }
    SInt64 v = IntegerBits(node);
    if (v < lo || v > hi) {
        *error = where + " is " + std::to_string(v) + ", outside " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    *out = v;
    return true;
}

bool GetString(plist_t node, const std::string& where, std::string* out, std::string* error) {
    if (!IsType(node, PLIST_STRING)) {
        *error = where + (node == nullptr ? " is missing" : " is not a string");
        return false;
    }
    *out = StringValue(node);
    return true;
}

bool ReadClasses(plist_t node, Machine* m, std::string* error) {
    if (!IsType(node, PLIST_DICT)) {
        *error = "Classes is not a dictionary";
        return false;
    }
    for (auto& [cls, super] : DictItems(node)) {
        std::string s;
        if (!GetString(super, Child("Classes", cls), &s, error)) return false;
        m->classes[cls] = s;
    }
    for (auto& [cls, super] : m->classes) {
        std::set<std::string> seen{cls};
        for (auto it = m->classes.find(super); it != m->classes.end(); it = m->classes.find(it->second)) {
            if (!seen.insert(it->first).second) {
                *error = "Classes: the ancestry of " + Quoted(cls) + " runs in a circle";
                return false;
            }
        }
    }
    return true;
}

// An entry of the service plane and, below it, its children.
bool CheckEntry(plist_t node, const std::string& where, int depth, std::string* error) {
    if (depth > kMaxDepth) {
        *error = where + ": nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    if (!IsType(node, PLIST_DICT)) {
        *error = where + " is not a dictionary";
        return false;
    }
    std::string s;
    if (!GetString(plist_dict_get_item(node, "IOObjectClass"), Child(where, "IOObjectClass"), &s, error))
        return false;
    plist_t name = plist_dict_get_item(node, "IORegistryEntryName");
    if (name != nullptr && !GetString(name, Child(where, "IORegistryEntryName"), &s, error)) return false;
    plist_t children = plist_dict_get_item(node, "IORegistryEntryChildren");
    if (children == nullptr) return true;
    std::string cw = Child(where, "IORegistryEntryChildren");
    if (!IsType(children, PLIST_ARRAY)) {
        *error = cw + " is not an array";
        return false;
    }
    for (uint32_t i = 0; i < plist_array_get_size(children); i++)
        if (!CheckEntry(plist_array_get_item(children, i), Index(cw, i), depth + 1, error)) return false;
    return true;
}

bool ReadRegistry(plist_t node, Machine* m, std::string* error) {
    if (node == nullptr) {
        const void* keys[] = {CFSTR("IORegistryEntryName"), CFSTR("IOObjectClass")};
        const void* values[] = {CFSTR("Root"), CFSTR("IORegistryEntry")};
        m->registry = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
        return true;
    }
    if (!CheckEntry(node, "Registry", 0, error)) return false;
    CFHolder root;
    if (!Convert(node, "Registry", 0, &root, error)) return false;
    if (CFGetTypeID(root.ref) != CFDictionaryGetTypeID()) {
        *error = "Registry is a number form, not an entry";
        return false;
    }
    m->registry = static_cast<CFDictionaryRef>(root.ref);
    root.ref = nullptr;
    return true;
}

bool ReadDevices(plist_t node, Machine* m, std::string* error) {
    if (!IsType(node, PLIST_DICT)) {
        *error = "Devices is not a dictionary";
        return false;
    }
    for (auto& [name, value] : DictItems(node)) {
        std::string where = Child("Devices", name);
        if (name.empty() || name.find('/') != std::string::npos) {
            *error = "Devices: " + Quoted(name) + " is not a BSD name (empty, or holding a /)";
            return false;
        }
        Device d;
        if (IsType(value, PLIST_STRING)) {
            d.path = StringValue(value);
        } else if (IsType(value, PLIST_DICT)) {
            if (!GetString(plist_dict_get_item(value, "Path"), Child(where, "Path"), &d.path, error)) return false;
            plist_t ro = plist_dict_get_item(value, "ReadOnly");
            if (ro != nullptr) {
                if (!IsType(ro, PLIST_BOOLEAN)) {
                    *error = Child(where, "ReadOnly") + " is not true or false";
                    return false;
                }
                uint8_t b = 0;
                plist_get_bool_val(ro, &b);
                d.readOnly = b != 0;
            }
        } else {
            *error = where + " is neither a path nor a dictionary with Path";
            return false;
        }
        if (d.path.empty()) {
            *error = where + ": the path is empty";
            return false;
        }
        d.path = Absolute(m->folder, d.path);
        m->devices[name] = d;
    }
    return true;
}

bool ReadVolumes(plist_t node, Machine* m, std::string* error) {
    if (!IsType(node, PLIST_ARRAY)) {
        *error = "Volumes is not an array";
        return false;
    }
    for (uint32_t i = 0; i < plist_array_get_size(node); i++) {
        plist_t v = plist_array_get_item(node, i);
        std::string where = Index("Volumes", i);
        if (!IsType(v, PLIST_DICT)) {
            *error = where + " is not a dictionary";
            return false;
        }
        Volume vol;
        SInt64 fsid = 0, sig = 0;
        if (!GetString(plist_dict_get_item(v, "Name"), Child(where, "Name"), &vol.name, error) ||
            !GetString(plist_dict_get_item(v, "Device"), Child(where, "Device"), &vol.device, error) ||
            !GetInteger(plist_dict_get_item(v, "FSID"), Child(where, "FSID"), -32768, 65535, &fsid, error) ||
            !GetInteger(plist_dict_get_item(v, "SigWord"), Child(where, "SigWord"), 0, 65535, &sig, error) ||
            !GetInteger(plist_dict_get_item(v, "TotalBytes"), Child(where, "TotalBytes"), 0, INT64_MAX,
                        &vol.totalBytes, error) ||
            !GetInteger(plist_dict_get_item(v, "FreeBytes"), Child(where, "FreeBytes"), 0, INT64_MAX, &vol.freeBytes,
                        error))
            return false;
        vol.fsid = static_cast<UInt16>(fsid);
        vol.sigWord = static_cast<UInt16>(sig);
        m->volumes.push_back(vol);
    }
    return true;
}

std::string FolderOf(const std::string& file) {
    size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

}  // namespace

Machine::~Machine() {
    if (registry != nullptr) CFRelease(registry);
}

bool Load(const std::string& path, Machine* m, std::string* error) {
    std::string file = path;
    if (file.empty() || file[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            *error = std::string("cannot tell the current folder: ") + strerror(errno);
            return false;
        }
        file = std::string(cwd) + "/" + path;
    }
    m->file = file;
    m->folder = FolderOf(file);

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = std::string("cannot be read: ") + strerror(errno);
        return false;
    }
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot be read";
        return false;
    }
    if (xml.size() > 64u * 1024 * 1024) {
        *error = "is larger than 64 MiB";
        return false;
    }
    plist_t raw = nullptr;
    if (!xml.empty()) plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &raw);
    PlistPtr root(raw);
    if (raw == nullptr) {
        *error = "is not an XML property list";
        return false;
    }
    if (!IsType(raw, PLIST_DICT)) {
        *error = "is not a dictionary at its top level";
        return false;
    }

    plist_t sv = plist_dict_get_item(raw, "SystemVersion");
    if (sv != nullptr) {
        SInt64 v = 0;
        if (!GetInteger(sv, "SystemVersion", INT32_MIN, INT32_MAX, &v, error)) return false;
        m->systemVersion = static_cast<SInt32>(v);
    }
    plist_t classes = plist_dict_get_item(raw, "Classes");
    if (classes != nullptr && !ReadClasses(classes, m, error)) return false;
    if (!ReadRegistry(plist_dict_get_item(raw, "Registry"), m, error)) return false;
    plist_t devices = plist_dict_get_item(raw, "Devices");
    if (devices != nullptr && !ReadDevices(devices, m, error)) return false;
    plist_t volumes = plist_dict_get_item(raw, "Volumes");
    if (volumes != nullptr && !ReadVolumes(volumes, m, error)) return false;
    plist_t sr = plist_dict_get_item(raw, "SystemRoot");
    if (sr != nullptr) {
        if (!GetString(sr, "SystemRoot", &m->systemRoot, error)) return false;
        if (m->systemRoot.empty()) {
            *error = "SystemRoot is empty";
            return false;
        }
        m->systemRoot = Absolute(m->folder, m->systemRoot);
        while (m->systemRoot.size() > 1 && m->systemRoot.back() == '/') m->systemRoot.pop_back();
    }
    return true;
}

}  // namespace capx::machine
