// SPDX-License-Identifier: GPL-2.0-or-later
// The service plane: built from the machine's Registry (ioreg -a layout) and Classes, the
// class ancestry behind IOObjectConformsTo, and the handle table with its reference counts.
#include "platform/IOKit/IOKitPlane.h"

#include <stdio.h>

#include <map>
#include <memory>
#include <unordered_map>

#include "machine/Machine.h"
#include "platform/CoreFoundation/CFDictionaryMembers.h"
#include "platform/CoreFoundation/CFStringText.h"
#include "platform/IOKit/IOKitTesting.h"

namespace capx::iokit {
namespace {

// Handles are never used twice, also across planes, so that a stale handle stays unknown.
io_object_t gNextHandle = 0x1003;

const CFStringRef kNameKey = CFSTR("IORegistryEntryName");
const CFStringRef kClassKey = CFSTR("IOObjectClass");
const CFStringRef kChildrenKey = CFSTR("IORegistryEntryChildren");

bool IsLayoutKey(CFTypeRef key) {
    if (key == kNameKey || key == kClassKey || key == kChildrenKey) return true;
    // The layout keys are strings of 19, 13 and 23 characters: any other length is none of them.
    if (CFGetTypeID(key) != CFStringGetTypeID()) return false;
    CFIndex n = CFStringGetLength(static_cast<CFStringRef>(key));
    if (n != 19 && n != 13 && n != 23) return false;
    return CFEqual(key, kNameKey) || CFEqual(key, kClassKey) || CFEqual(key, kChildrenKey);
}

bool IsDictionary(CFTypeRef v) { return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID(); }

// The entries that dict and everything below it make, so that the plane is made at its size.
size_t CountEntries(CFDictionaryRef dict) {
    size_t n = 1;
    CFTypeRef children = CFDictionaryGetValue(dict, kChildrenKey);
    if (children == nullptr || CFGetTypeID(children) != CFArrayGetTypeID()) return n;
    CFArrayRef array = static_cast<CFArrayRef>(children);
    for (CFIndex i = 0; i < CFArrayGetCount(array); i++) {
        CFTypeRef child = CFArrayGetValueAtIndex(array, i);
        if (IsDictionary(child)) n += CountEntries(static_cast<CFDictionaryRef>(child));
    }
    return n;
}

// The ID of a class in the plane's table, added when it is new.
int AddClass(Plane& plane, std::string_view cls) {
    auto it = plane.classIds.find(cls);
    if (it != plane.classIds.end()) return it->second;
    const int id = static_cast<int>(plane.classNames.size());
    plane.classNames.emplace_back(cls);
    plane.classIds.emplace(plane.classNames.back(), id);
    return id;
}

struct Builder {
    Plane& plane;
    CFTypeRef lastClassValue = nullptr;  // the description shares alike strings: one look-up for a run
    int lastClassId = 0;
    std::string cls{};  // the text of the class value, kept for its capacity

    int ClassId(CFTypeRef value) {
        if (value != nullptr && value == lastClassValue) return lastClassId;
        cls.clear();
        StringOf(value, &cls);
        lastClassValue = value;
        lastClassId = AddClass(plane, cls);
        return lastClassId;
    }

    // The description shares alike keys: each layout key is told by its pointer once it was
    // met, by its text before that.
    const void* layoutKeys[3] = {nullptr, nullptr, nullptr};  // name, class, children

    // And the keys last told to be none of them, by their pointers too.
    const void* otherKeys[8] = {};
    int nextOther = 0;

    int LayoutKey(const void* key) {
        for (int i = 0; i < 3; i++)
            if (key == layoutKeys[i]) return i;
        for (const void* other : otherKeys)
            if (key == other) return -1;
        const CFStringRef known[3] = {kNameKey, kClassKey, kChildrenKey};
        if (IsLayoutKey(key)) {
            for (int i = 0; i < 3; i++) {
                if (CFEqual(key, known[i])) {
                    layoutKeys[i] = key;
                    return i;
                }
            }
        }
        otherKeys[nextOther] = key;
        nextOther = (nextOther + 1) % 8;
        return -1;
    }

    // Appends the entry described by dict (and, below it, its children) in registry order.
    void Add(CFDictionaryRef dict, int parent) {
        int index = static_cast<int>(plane.entries.size());
        plane.entries.emplace_back();
        Entry& e = plane.entries.back();
        e.parent = parent;
        e.properties = static_cast<CFDictionaryRef>(CFRetain(dict));
        // One walk over the members picks the layout keys out (a dictionary holds each key once).
        capx::cf::DictionaryMembers members(dict);
        CFIndex n = members.Count();
        const void** keys = members.Keys();
        const void** values = members.Values();
        CFTypeRef nameValue = nullptr, classValue = nullptr, childrenValue = nullptr;
        for (CFIndex i = 0; i < n; i++) {
            switch (LayoutKey(keys[i])) {
                case 0: nameValue = values[i]; break;
                case 1: classValue = values[i]; break;
                case 2: childrenValue = values[i]; break;
                default: break;
            }
        }
        e.classId = ClassId(classValue);
        if (nameValue != nullptr && CFGetTypeID(nameValue) == CFStringGetTypeID() &&
            CFStringGetLength(static_cast<CFStringRef>(nameValue)) > 0)
            e.name = static_cast<CFStringRef>(nameValue);
        CFArrayRef children = childrenValue != nullptr && CFGetTypeID(childrenValue) == CFArrayGetTypeID()
                                  ? static_cast<CFArrayRef>(childrenValue)
                                  : nullptr;
        if (children != nullptr) {
            for (CFIndex i = 0; i < CFArrayGetCount(children); i++) {
                CFTypeRef child = CFArrayGetValueAtIndex(children, i);
                if (IsDictionary(child)) Add(static_cast<CFDictionaryRef>(child), index);
            }
        }
        plane.entries[index].subtreeEnd = static_cast<int>(plane.entries.size());
    }
};

// Adds the description's classes and the two roots to the table and gives every class its
// superclass: the one Classes names, else IOService, whose superclass is IORegistryEntry.
void LinkClasses(Plane& plane, const std::map<std::string, std::string>& classes) {
    for (const auto& [cls, super] : classes) {
        AddClass(plane, cls);
        AddClass(plane, super);
    }
    const int service = AddClass(plane, "IOService");
    const int entry = AddClass(plane, "IORegistryEntry");
    plane.superclassIds.assign(plane.classNames.size(), service);
    plane.superclassIds[static_cast<size_t>(service)] = entry;
    plane.superclassIds[static_cast<size_t>(entry)] = -1;
    for (const auto& [cls, super] : classes)
        plane.superclassIds[static_cast<size_t>(plane.classIds.find(cls)->second)] = plane.classIds.find(super)->second;
}

void Build(Plane& plane) {
    const machine::Machine& m = machine::Current();
    for (Entry& e : plane.entries)
        if (e.properties != nullptr) CFRelease(e.properties);
    plane.entries.clear();
    plane.objects.clear();
    plane.releaseFaults = 0;
    plane.classNames.clear();
    plane.superclassIds.clear();
    plane.classIds.clear();
    plane.conformance.clear();
    plane.drivers.clear();
    plane.lastAsked = -1;
    plane.lastAnswers = nullptr;
    plane.entries.reserve(CountEntries(m.registry));
    Builder builder{plane};
    builder.Add(m.registry, -1);
    LinkClasses(plane, m.classes);
    // Handles are never used twice, also across planes: the entries take a block of their own.
    plane.entryHandles = gNextHandle;
    gNextHandle += static_cast<io_object_t>(plane.entries.size());
    plane.generation = machine::Generation();
}

}  // namespace

Plane& CurrentPlane() {
    // Kept for the life of the process, never destroyed at exit.
    static Plane& plane = *new Plane;
    static bool built = false;
    unsigned generation = machine::Generation();
    if (!built || plane.generation != generation) {
        Build(plane);
        built = true;
    }
    return plane;
}

int ClassIdOf(const Plane& plane, const char* className) {
    auto it = plane.classIds.find(std::string_view(className));
    return it != plane.classIds.end() ? it->second : -1;
}

bool ClassIdConformsTo(const Plane& plane, int classId, int askedId) {
    if (askedId < 0) return false;
    // The answers for one asked-for class are kept: every class a walk passes shares the
    // walk's answer, so all entries together walk each class of the ancestry once.
    std::vector<signed char>* answers = plane.lastAnswers;
    if (answers == nullptr || plane.lastAsked != askedId) {
        auto it = plane.conformance.find(askedId);
        if (it == plane.conformance.end())
            it = plane.conformance.emplace(askedId, std::vector<signed char>(plane.classNames.size(), -1)).first;
        plane.lastAsked = askedId;
        plane.lastAnswers = answers = &it->second;
    }
    std::vector<int>& walked = plane.walked;
    walked.clear();
    bool answer = false;
    for (int c = classId; c >= 0; c = plane.superclassIds[static_cast<size_t>(c)]) {
        signed char known = (*answers)[static_cast<size_t>(c)];
        if (known >= 0) {
            answer = known == 1;
            break;
        }
        // A circle: the loader refuses one, so never met; the walk then ends unanswered.
        if (walked.size() >= plane.classNames.size()) break;
        walked.push_back(c);
        if (c == askedId) {
            answer = true;
            break;
        }
    }
    for (int w : walked) (*answers)[static_cast<size_t>(w)] = answer ? 1 : 0;
    return answer;
}

bool EntryConformsTo(const Plane& plane, int entry, const char* className) {
    // A walk over every entry asks the same class for each: its ID is told by its name once.
    int askedId = plane.lastAsked >= 0 && plane.classNames[static_cast<size_t>(plane.lastAsked)] == className
                      ? plane.lastAsked
                      : ClassIdOf(plane, className);
    return ClassIdConformsTo(plane, plane.entries[entry].classId, askedId);
}

const std::string& ClassName(const Plane& plane, int entry) {
    return plane.classNames[static_cast<size_t>(plane.entries[entry].classId)];
}

std::string EntryName(const Plane& plane, int entry) {
    std::string name;
    if (!StringOf(plane.entries[entry].name, &name) || name.empty()) name = ClassName(plane, entry);
    return name;
}

std::vector<int> ChildrenOf(const Plane& plane, int entry) {
    // Depth first: the first child follows its parent, each next one follows the last one's subtree.
    std::vector<int> children;
    for (int c = entry + 1; c < plane.entries[entry].subtreeEnd; c = plane.entries[c].subtreeEnd) children.push_back(c);
    return children;
}

CFTypeRef OwnValue(const Plane& plane, int entry, CFStringRef key) {
    if (key == nullptr || IsLayoutKey(key)) return nullptr;
    return CFDictionaryGetValue(plane.entries[entry].properties, key);
}

void OwnProperties(const Plane& plane, int entry, std::vector<const void*>* keys, std::vector<const void*>* values) {
    CFDictionaryRef dict = plane.entries[entry].properties;
    CFIndex n = CFDictionaryGetCount(dict);
    std::vector<const void*> k(static_cast<size_t>(n)), v(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(dict, k.data(), v.data());
    keys->clear();
    values->clear();
    for (size_t i = 0; i < k.size(); i++) {
        if (CFGetTypeID(k[i]) != CFStringGetTypeID() || IsLayoutKey(k[i])) continue;
        keys->push_back(k[i]);
        values->push_back(v[i]);
    }
}

io_object_t HandOutEntry(Plane& plane, int entry) {
    plane.entries[entry].references++;
    return plane.entryHandles + static_cast<io_object_t>(entry);
}

namespace {

io_object_t HandOut(Plane& plane, std::vector<int> items, bool wholePlane) {
    io_object_t h = gNextHandle++;
    Object& o = plane.objects[h];
    o.kind = Object::kIterator;
    o.references = 1;
    o.items = std::move(items);
    o.wholePlane = wholePlane;
    return h;
}

}  // namespace

io_object_t HandOutIterator(Plane& plane, std::vector<int> items) { return HandOut(plane, std::move(items), false); }

io_object_t HandOutPlaneIterator(Plane& plane) { return HandOut(plane, {}, true); }

int EntryOfHandle(const Plane& plane, io_object_t handle) {
    if (handle < plane.entryHandles || handle - plane.entryHandles >= plane.entries.size()) return -1;
    return static_cast<int>(handle - plane.entryHandles);
}

Object* LiveObject(Plane& plane, io_object_t handle) {
    auto it = plane.objects.find(handle);
    if (it == plane.objects.end() || it->second.references <= 0) return nullptr;
    return &it->second;
}

int EntryOf(Plane& plane, io_object_t handle) {
    int e = EntryOfHandle(plane, handle);
    return e >= 0 && plane.entries[e].references > 0 ? e : -1;
}

bool StringOf(CFTypeRef value, std::string* out) { return capx::cf::StringText(value, out); }

int ReleaseFaultCount() { return CurrentPlane().releaseFaults; }

int OutstandingReferences() {
    int n = 0;
    Plane& plane = CurrentPlane();
    for (const Entry& e : plane.entries) n += e.references > 0 ? e.references : 0;
    for (auto& [h, o] : plane.objects) n += o.references > 0 ? o.references : 0;
    return n;
}

int KeptIterators() { return static_cast<int>(CurrentPlane().objects.size()); }

namespace {
Failures gFailures;
}

void SetFailures(const Failures& failures) { gFailures = failures; }
void ClearFailures() { gFailures = Failures(); }
const Failures& CurrentFailures() { return gFailures; }

}  // namespace capx::iokit
