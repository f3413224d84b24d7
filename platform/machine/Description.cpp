// Reading a machine description: the property list is read by Core Foundation, each
// top-level key is checked for the shape it must have, and the values of the registry are
// mapped to the CF types IOKit gives (a {CFNumberType, Value} dictionary becomes a number of
// that type). Every problem is reported as one message that names where it lies.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <map>
#include <set>
#include <vector>

#include "machine/Machine.h"
#include "platform/CoreFoundation/CFDictionaryMembers.h"
#include "platform/CoreFoundation/CFStringText.h"
#include "platform/CoreFoundation/CFXMLPropertyList.h"

namespace capx::machine {
namespace {

// Deeper nesting than this is refused, so that no description can exhaust the stack.
const int kMaxDepth = 64;
const size_t kMaxFileBytes = 64u * 1024 * 1024;

// Holds one reference to a CF object.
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
    CFTypeRef Take() {
        CFTypeRef r = ref;
        ref = nullptr;
        return r;
    }
};

bool Is(CFTypeRef v, CFTypeID type) { return v != nullptr && CFGetTypeID(v) == type; }

// The UTF-8 text of a CF string; empty for anything else.
std::string Text(CFTypeRef v) {
    std::string text;
    return cf::StringText(v, &text) ? text : std::string();
}

// The members of a dictionary, in the order the document gives them.
std::vector<std::pair<CFTypeRef, CFTypeRef>> Members(CFDictionaryRef dict) {
    CFIndex n = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(n), values(n);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    std::vector<std::pair<CFTypeRef, CFTypeRef>> members;
    for (CFIndex i = 0; i < n; i++) members.emplace_back(keys[i], values[i]);
    return members;
}

CFTypeRef Get(CFTypeRef dict, CFStringRef key) {
    if (!Is(dict, CFDictionaryGetTypeID())) return nullptr;
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
}

std::string Child(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + " > " + key;
}

std::string Index(const std::string& where, CFIndex i) { return where + "[" + std::to_string(i) + "]"; }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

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

// An integer (not a floating-point number) that fits in 64 signed bits.
bool IntegerValue(CFTypeRef v, SInt64* out) {
    if (!Is(v, CFNumberGetTypeID()) || CFNumberIsFloatType(static_cast<CFNumberRef>(v))) return false;
    return CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, out);
}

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
        const void* p = bits == 8 ? static_cast<const void*>(&v8)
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

std::string Absolute(const std::string& folder, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return folder + "/" + path;
}

// An integer of the description within [lo, hi].
bool GetInteger(CFTypeRef v, const std::string& where, SInt64 lo, SInt64 hi, SInt64* out, std::string* error) {
    SInt64 n = 0;
    if (!IntegerValue(v, &n)) {
        *error = where + (v == nullptr ? " is missing" : " is not an integer");
        return false;
    }
    if (n < lo || n > hi) {
        *error = where + " is " + std::to_string(n) + ", outside " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    *out = n;
    return true;
}

bool GetString(CFTypeRef v, const std::string& where, std::string* out, std::string* error) {
    if (!Is(v, CFStringGetTypeID())) {
        *error = where + (v == nullptr ? " is missing" : " is not a string");
        return false;
    }
    *out = Text(v);
    return true;
}

bool ReadClasses(CFTypeRef v, Machine* m, std::string* error) {
    if (!Is(v, CFDictionaryGetTypeID())) {
        *error = "Classes is not a dictionary";
        return false;
    }
    for (auto& [cls, super] : Members(static_cast<CFDictionaryRef>(v))) {
        std::string s;
        if (!GetString(super, Child("Classes", Text(cls)), &s, error)) return false;
        m->classes[Text(cls)] = s;
    }
    // Each class is walked once: a walk stops at a class already known to end outside the
    // table, and a class met again within the same walk closes a circle.
    enum State { kUnseen, kOnPath, kDone };
    std::map<std::string, State> state;
    for (auto& [cls, super] : m->classes) {
        if (state[cls] == kDone) continue;
        std::vector<std::string> path;
        std::string c = cls;
        for (;;) {
            auto it = m->classes.find(c);
            if (it == m->classes.end()) break;  // a class outside the table: the walk ends
            State& st = state[c];
            if (st == kDone) break;
            if (st == kOnPath) {
                *error = "Classes: the ancestry of " + Quoted(cls) + " runs in a circle";
                return false;
            }
            st = kOnPath;
            path.push_back(c);
            c = it->second;
        }
        for (const std::string& p : path) state[p] = kDone;
    }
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

bool ReadDevices(CFTypeRef v, Machine* m, std::string* error) {
    if (!Is(v, CFDictionaryGetTypeID())) {
        *error = "Devices is not a dictionary";
        return false;
    }
    // The nodes in the document's order (their place deciding between names given twice),
    // then sorted by name where they stand and handed to the table.
    std::vector<DeviceTable::value_type> nodes;
    nodes.reserve(static_cast<size_t>(CFDictionaryGetCount(static_cast<CFDictionaryRef>(v))));
    CFTypeRef lastValue = nullptr;  // a path met again (the reader shares alike strings) is made once
    for (auto& [key, value] : Members(static_cast<CFDictionaryRef>(v))) {
        std::string name = Text(key);
        if (value == lastValue && Is(value, CFStringGetTypeID()) && !name.empty() &&
            name.find('/') == std::string::npos) {
            Device again = nodes.back().second;
            nodes.emplace_back(std::move(name), std::move(again));
            continue;
        }
        auto where = [&name] { return Child("Devices", name); };
        if (name.empty() || name.find('/') != std::string::npos) {
            *error = "Devices: " + Quoted(name) + " is not a BSD name (empty, or holding a /)";
            return false;
        }
        Device d;
        if (Is(value, CFStringGetTypeID())) {
            d.path = Text(value);
        } else if (Is(value, CFDictionaryGetTypeID())) {
            if (!GetString(Get(value, CFSTR("Path")), Child(where(), "Path"), &d.path, error)) return false;
            CFTypeRef ro = Get(value, CFSTR("ReadOnly"));
            if (ro != nullptr) {
                if (!Is(ro, CFBooleanGetTypeID())) {
                    *error = Child(where(), "ReadOnly") + " is not true or false";
                    return false;
                }
                d.readOnly = CFBooleanGetValue(static_cast<CFBooleanRef>(ro));
            }
        } else {
            *error = where() + " is neither a path nor a dictionary with Path";
            return false;
        }
        if (d.path.empty()) {
            *error = where() + ": the path is empty";
            return false;
        }
        d.path = Absolute(m->folder, d.path);
        nodes.emplace_back(std::move(name), std::move(d));
        lastValue = value;
    }
    // Sorted by a key of the name's first 16 bytes as two big-endian numbers (the order of the
    // bytes as unsigned values, a shorter name first), the whole names only where those tie.
    struct Key {
        UInt64 high, low;
        UInt32 node;
    };
    std::vector<Key> keys(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::string& name = nodes[i].first;
        UInt64 part[2] = {0, 0};
        for (size_t b = 0; b < 16 && b < name.size(); ++b)
            part[b / 8] |= static_cast<UInt64>(static_cast<unsigned char>(name[b])) << (56 - 8 * (b % 8));
        keys[i] = {part[0], part[1], static_cast<UInt32>(i)};
    }
    std::sort(keys.begin(), keys.end(), [&nodes](const Key& a, const Key& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        int c = nodes[a.node].first.compare(nodes[b.node].first);
        return c < 0 || (c == 0 && a.node < b.node);
    });
    // The nodes moved into the sorted order where they stand, one cycle of the permutation at a
    // time (node k of the order is keys[k].node of the document's; a place filled is marked).
    const UInt32 kPlaced = UINT32_MAX;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].node == kPlaced) continue;
        DeviceTable::value_type held = std::move(nodes[i]);
        size_t j = i;
        for (;;) {
            size_t from = keys[j].node;
            keys[j].node = kPlaced;
            if (from == i) {
                nodes[j] = std::move(held);
                break;
            }
            nodes[j] = std::move(nodes[from]);
            j = from;
        }
    }
    // A name given twice keeps its last node (the later in the document sorts after).
    size_t kept = 0;
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (k + 1 < nodes.size() && nodes[k + 1].first == nodes[k].first) continue;
        if (kept != k) nodes[kept] = std::move(nodes[k]);
        ++kept;
    }
    nodes.resize(kept);
    std::vector<Key>().swap(keys);
    // A description names Devices once: the table holds nothing before this.
    if (m->devices.empty()) {
        m->devices.AssignSorted(std::move(nodes));
    } else {
        for (auto& [name, device] : nodes) m->devices[name] = std::move(device);
    }
    return true;
}

bool ReadVolumes(CFTypeRef v, Machine* m, std::string* error) {
    if (!Is(v, CFArrayGetTypeID())) {
        *error = "Volumes is not an array";
        return false;
    }
    CFArrayRef array = static_cast<CFArrayRef>(v);
    for (CFIndex i = 0; i < CFArrayGetCount(array); i++) {
        CFTypeRef item = CFArrayGetValueAtIndex(array, i);
        std::string where = Index("Volumes", i);
        if (!Is(item, CFDictionaryGetTypeID())) {
            *error = where + " is not a dictionary";
            return false;
        }
        Volume vol;
        SInt64 fsid = 0, sig = 0;
        if (!GetString(Get(item, CFSTR("Name")), Child(where, "Name"), &vol.name, error) ||
            !GetString(Get(item, CFSTR("Device")), Child(where, "Device"), &vol.device, error) ||
            !GetInteger(Get(item, CFSTR("FSID")), Child(where, "FSID"), -32768, 65535, &fsid, error) ||
            !GetInteger(Get(item, CFSTR("SigWord")), Child(where, "SigWord"), 0, 65535, &sig, error) ||
            !GetInteger(Get(item, CFSTR("TotalBytes")), Child(where, "TotalBytes"), 0, INT64_MAX, &vol.totalBytes, error) ||
            !GetInteger(Get(item, CFSTR("FreeBytes")), Child(where, "FreeBytes"), 0, INT64_MAX, &vol.freeBytes, error))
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

// The bytes of the open file, at most kMaxFileBytes, into text (the data that is then parsed,
// so that the file is in memory once); false with *error. The data is sized to the file at
// the start and grows only if the file does while it is read.
bool ReadAll(int fd, CFMutableDataRef text, std::string* error) {
    struct stat st;
    size_t length = 65536;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        length = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(kMaxFileBytes))) + 1;
    size_t have = 0;
    CFDataSetLength(text, static_cast<CFIndex>(length));
    for (;;) {
        if (have == length) {
            length += 65536;
            CFDataSetLength(text, static_cast<CFIndex>(length));
        }
        ssize_t n = read(fd, CFDataGetMutableBytePtr(text) + have, length - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("cannot be read: ") + strerror(errno);
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
        if (have > kMaxFileBytes) {
            *error = "is larger than 64 MiB";
            return false;
        }
    }
    CFDataSetLength(text, static_cast<CFIndex>(have));
    return true;
}

// A large description is read into memory of its own, which the reader hands back to the
// system as it goes, so that the text and the objects made of it are not in memory at once.
// Null when the file is small, or not read this way (binary, a NUL or a character reference,
// a fault, or a file that grows while it is read): it is then read the ordinary way, which
// answers for it. The file's offset is left where it was.
const off_t kGiveBackFrom = 1 << 20;

CFTypeRef ReadLargeXML(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < kGiveBackFrom || st.st_size > static_cast<off_t>(kMaxFileBytes))
        return nullptr;
    size_t capacity = static_cast<size_t>(st.st_size) + 1;  // one more: a file that grew is told
    void* map = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    char* text = static_cast<char*>(map);
    size_t have = 0;
    bool read = true;
    while (have < capacity) {
        ssize_t n = pread(fd, text + have, capacity - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            read = n == 0;
            break;
        }
        have += static_cast<size_t>(n);
    }
    CFTypeRef plist = nullptr;
    if (read && have > 0 && have < capacity) plist = cf::ReadXMLPropertyListGivingBack(text, have);
    munmap(map, capacity);
    return plist;
}

// The property list in the file; null with *error when it cannot be read or parsed. The
// privileged copy reads only a file that root owns (and *file becomes its resolved path).
CFTypeRef ReadPropertyList(std::string* file, std::string* error) {
    int fd = -1;
    if (IsPrivilegedCopy()) {
        std::string canonical, why;
        fd = OpenRootOwned(*file, &canonical, &why);
        if (fd < 0) {
            *error = "the privileged copy runs only on a description that root owns, and this one is not: " + why;
            return nullptr;
        }
        *file = canonical;
    } else {
        // Not waiting on a FIFO: only a regular file is read.
        fd = open(file->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            *error = "is not a regular file";
            return nullptr;
        }
        if (fd < 0) {
            *error = std::string("cannot be read: ") + strerror(errno);
            return nullptr;
        }
    }
    if (CFTypeRef plist = ReadLargeXML(fd)) {
        close(fd);
        return plist;
    }
    CFHolder data(CFDataCreateMutable(kCFAllocatorDefault, 0));
    bool read = ReadAll(fd, static_cast<CFMutableDataRef>(const_cast<void*>(data.ref)), error);
    close(fd);
    if (!read) return nullptr;
    CFStringRef why = nullptr;
    CFTypeRef plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, static_cast<CFDataRef>(data.ref),
                                                      kCFPropertyListImmutable, &why);
    if (plist == nullptr) {
        *error = "is not a property list";
        if (why != nullptr) {
            *error += ": " + Text(why);
            CFRelease(why);
        }
    }
    return plist;
}

}  // namespace

Machine::~Machine() {
    if (registry != nullptr) CFRelease(registry);
    if (description != nullptr) CFRelease(description);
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

    CFHolder root(ReadPropertyList(&file, error));
    if (root.ref == nullptr) return false;
    return LoadDescription(root.ref, file, m, error);
}

bool LoadDescription(CFTypeRef description, const std::string& file, Machine* m, std::string* error) {
    m->file = file;
    m->folder = FolderOf(file);
    CFHolder root(description != nullptr ? CFRetain(description) : nullptr);
    if (!Is(root.ref, CFDictionaryGetTypeID())) {
        *error = "is not a dictionary at its top level";
        return false;
    }

    CFTypeRef sv = Get(root.ref, CFSTR("SystemVersion"));
    if (sv != nullptr) {
        SInt64 v = 0;
        if (!GetInteger(sv, "SystemVersion", INT32_MIN, INT32_MAX, &v, error)) return false;
        m->systemVersion = static_cast<SInt32>(v);
    }
    CFTypeRef classes = Get(root.ref, CFSTR("Classes"));
    if (classes != nullptr && !ReadClasses(classes, m, error)) return false;
    if (!ReadRegistry(Get(root.ref, CFSTR("Registry")), m, error)) return false;
    CFTypeRef devices = Get(root.ref, CFSTR("Devices"));
    if (devices != nullptr && !ReadDevices(devices, m, error)) return false;
    CFTypeRef volumes = Get(root.ref, CFSTR("Volumes"));
    if (volumes != nullptr && !ReadVolumes(volumes, m, error)) return false;
    CFTypeRef sr = Get(root.ref, CFSTR("SystemRoot"));
    if (m->description != nullptr) CFRelease(m->description);
    m->description = CFRetain(root.ref);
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
