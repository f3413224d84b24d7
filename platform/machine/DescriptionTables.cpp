// SPDX-License-Identifier: GPL-2.0-or-later
// The tables of a description: Classes (each class's superclass, without a circle), Devices
// (BSD name to node, sorted by name, the last of a name given twice kept) and Volumes.
#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/CoreFoundation/CFDictionaryMembers.h"
#include "platform/machine/DescriptionParts.h"

namespace capx::machine::description {
namespace {

// The members of a dictionary, in the order the document gives them.
std::vector<std::pair<CFTypeRef, CFTypeRef>> Members(CFDictionaryRef dict) {
    CFIndex n = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(n), values(n);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    std::vector<std::pair<CFTypeRef, CFTypeRef>> members;
    for (CFIndex i = 0; i < n; i++) members.emplace_back(keys[i], values[i]);
    return members;
}

}  // namespace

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

namespace {

// The node that a Devices value gives for name: a path, or a dictionary with Path (and
// ReadOnly); relative paths lie below folder. False with a message naming where.
bool DeviceOf(CFTypeRef value, const std::string& name, const std::string& folder, Device* d, std::string* error) {
    auto where = [&name] { return Child("Devices", name); };
    if (Is(value, CFStringGetTypeID())) {
        d->path = Text(value);
    } else if (Is(value, CFDictionaryGetTypeID())) {
        if (!GetString(Get(value, CFSTR("Path")), Child(where(), "Path"), &d->path, error)) return false;
        CFTypeRef ro = Get(value, CFSTR("ReadOnly"));
        if (ro != nullptr) {
            if (!Is(ro, CFBooleanGetTypeID())) {
                *error = Child(where(), "ReadOnly") + " is not true or false";
                return false;
            }
            d->readOnly = CFBooleanGetValue(static_cast<CFBooleanRef>(ro));
        }
    } else {
        *error = where() + " is neither a path nor a dictionary with Path";
        return false;
    }
    if (d->path.empty()) {
        *error = where() + ": the path is empty";
        return false;
    }
    d->path = Absolute(folder, d->path);
    return true;
}

// The names and their nodes in the document's order (their place deciding between names
// given twice); names of one node share its Device.
bool NodesInOrder(CFDictionaryRef dict, const std::string& folder, DeviceTable::Builder* nodes, std::string* error) {
    nodes->Reserve(static_cast<size_t>(CFDictionaryGetCount(dict)));
    CFTypeRef lastValue = nullptr;  // a path met again at once is made once: its names share the node
    cf::DictionaryMembers members(dict);
    std::string name;
    for (CFIndex i = 0; i < members.Count(); ++i) {
        CFTypeRef value = members.Values()[i];
        name = Text(members.Keys()[i]);
        if (name.empty() || name.find('/') != std::string::npos) {
            *error = "Devices: " + Quoted(name) + " is not a BSD name (empty, or holding a /)";
            return false;
        }
        if (lastValue != nullptr && Is(value, CFStringGetTypeID()) &&
            (value == lastValue || CFEqual(value, lastValue))) {
            nodes->AddSameAsLast(name);
            continue;
        }
        Device d;
        if (!DeviceOf(value, name, folder, &d, error)) return false;
        nodes->Add(name, std::move(d));
        lastValue = value;
    }
    return true;
}

// A name's sort key: its first 12 bytes as big-endian numbers (the order of the bytes as
// unsigned values, a shorter name first), and its place in the document; 16 bytes, as a large
// table sorts two arrays of them beside everything the description made.
struct SortKey {
    UInt64 high;  // bytes 0-7
    UInt32 low;   // bytes 8-11
    UInt32 node;
    bool SamePrefix(const SortKey& o) const { return high == o.high && low == o.low; }
};
static_assert(sizeof(SortKey) == 16);
const size_t kSortKeyBytes = 12;

// The byte of a key that sorting pass d (0: the last byte of the 12) looks at.
unsigned KeyByte(const SortKey& k, int d) {
    return static_cast<unsigned>(d < 4 ? k.low >> (8 * d) : k.high >> (8 * (d - 4))) & 0xFF;
}

// The keys in the order of their 12 bytes, alike keys in the document's order: one stable
// counting pass per byte from the last, skipping a byte that all keys share (names that
// differ in a few bytes take a few passes).
void SortKeys(std::vector<SortKey>* keys) {
    std::vector<SortKey> other(keys->size());
    for (int d = 0; d < static_cast<int>(kSortKeyBytes); ++d) {
        size_t count[257] = {};
        for (const SortKey& k : *keys) ++count[KeyByte(k, d) + 1];
        if (std::find(std::begin(count), std::end(count), keys->size()) != std::end(count)) continue;
        for (int c = 0; c < 256; ++c) count[c + 1] += count[c];
        for (const SortKey& k : *keys) other[count[KeyByte(k, d)]++] = k;
        keys->swap(other);
    }
}

}  // namespace

}  // namespace capx::machine::description

namespace capx::machine {

// The names sorted: by their keys, the whole names only where those tie (names longer than 12
// bytes); alike names in the document's order, of which the last is kept.
DeviceTable DeviceTable::Builder::Finish() {
    using description::SortKey;
    DeviceTable& t = table_;
    const size_t n = t.names_.size();
    std::vector<SortKey> keys(n);
    for (size_t i = 0; i < n; ++i) {
        std::string_view name = t.NameAt(i);
        UInt64 high = 0;
        UInt32 low = 0;
        for (size_t b = 0; b < 8 && b < name.size(); ++b)
            high |= static_cast<UInt64>(static_cast<unsigned char>(name[b])) << (56 - 8 * b);
        for (size_t b = 8; b < description::kSortKeyBytes && b < name.size(); ++b)
            low |= static_cast<UInt32>(static_cast<unsigned char>(name[b])) << (24 - 8 * (b - 8));
        keys[i] = {high, low, static_cast<UInt32>(i)};
    }
    description::SortKeys(&keys);
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && keys[j].SamePrefix(keys[i])) ++j;
        if (j - i > 1)
            std::stable_sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                             keys.begin() + static_cast<std::ptrdiff_t>(j),
                             [&t](const SortKey& a, const SortKey& b) { return t.NameAt(a.node) < t.NameAt(b.node); });
        i = j;
    }
    std::vector<Named> sorted;
    sorted.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        // Of alike names, the last (the later in the document, as it sorts after).
        if (k + 1 < n && t.NameAt(keys[k + 1].node) == t.NameAt(keys[k].node)) continue;
        sorted.push_back(t.names_[keys[k].node]);
    }
    t.names_ = std::move(sorted);
    return std::move(t);
}

}  // namespace capx::machine

namespace capx::machine::description {

bool ReadDevices(CFTypeRef v, Machine* m, std::string* error) {
    if (!Is(v, CFDictionaryGetTypeID())) {
        *error = "Devices is not a dictionary";
        return false;
    }
    DeviceTable::Builder nodes;
    if (!NodesInOrder(static_cast<CFDictionaryRef>(v), m->folder, &nodes, error)) return false;
    DeviceTable table = nodes.Finish();
    // A description names Devices once: the table holds nothing before this.
    if (m->devices.empty()) {
        m->devices = std::move(table);
    } else {
        for (const auto& [name, device] : table) m->devices.Set(name, device);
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
            !GetInteger(Get(item, CFSTR("TotalBytes")), Child(where, "TotalBytes"), 0, INT64_MAX, &vol.totalBytes,
                        error) ||
            !GetInteger(Get(item, CFSTR("FreeBytes")), Child(where, "FreeBytes"), 0, INT64_MAX, &vol.freeBytes, error))
            return false;
        vol.fsid = static_cast<UInt16>(fsid);
        vol.sigWord = static_cast<UInt16>(sig);
        m->volumes.push_back(vol);
    }
    return true;
}

}  // namespace capx::machine::description
