// The service plane: built from the machine's Registry (ioreg -a layout) and Classes, the
// class ancestry behind IOObjectConformsTo, and the handle table with its reference counts.
#include "platform/IOKit/IOKitPlane.h"

#include <stdio.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "machine/Machine.h"
#include "platform/IOKit/IOKitTesting.h"

namespace capx::iokit {
namespace {

// Handles are never used twice, also across planes, so that a stale handle stays unknown.
io_object_t gNextHandle = 0x1003;

// Appends the entry described by dict (and, below it, its children) in registry order.
void AddEntry(Plane& plane, CFDictionaryRef dict, int parent) {
    int index = static_cast<int>(plane.entries.size());
    plane.entries.emplace_back();
    plane.entries[index].parent = parent;

    CFMutableDictionaryRef props = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFIndex n = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(n), values(n);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    // The layout keys are told apart as CF strings: no key is converted to text.
    static const CFStringRef kNameKey = CFSTR("IORegistryEntryName");
    static const CFStringRef kClassKey = CFSTR("IOObjectClass");
    static const CFStringRef kChildrenKey = CFSTR("IORegistryEntryChildren");
    std::string name, cls;
    CFArrayRef children = nullptr;
    for (CFIndex i = 0; i < n; i++) {
        if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) continue;
        if (CFEqual(keys[i], kNameKey)) {
            StringOf(values[i], &name);
        } else if (CFEqual(keys[i], kClassKey)) {
            StringOf(values[i], &cls);
        } else if (CFEqual(keys[i], kChildrenKey)) {
            if (CFGetTypeID(values[i]) == CFArrayGetTypeID()) children = static_cast<CFArrayRef>(values[i]);
        } else {
            CFDictionarySetValue(props, keys[i], values[i]);
        }
    }
    plane.entries[index].className = cls;
    plane.entries[index].name = name.empty() ? cls : name;
    plane.entries[index].properties = props;
    if (parent >= 0) plane.entries[parent].children.push_back(index);

    if (children != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(children); i++) {
            CFTypeRef child = CFArrayGetValueAtIndex(children, i);
            if (child != nullptr && CFGetTypeID(child) == CFDictionaryGetTypeID())
                AddEntry(plane, static_cast<CFDictionaryRef>(child), index);
        }
    }
    plane.entries[index].subtreeEnd = static_cast<int>(plane.entries.size());
}

void Build(Plane& plane) {
    const machine::Machine& m = machine::Current();
    for (Entry& e : plane.entries)
        if (e.properties != nullptr) CFRelease(e.properties);
    plane.entries.clear();
    plane.objects.clear();
    plane.releaseFaults = 0;
    plane.classes = m.classes;
    plane.conformance.clear();
    AddEntry(plane, m.registry, -1);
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

bool ClassConformsTo(const Plane& plane, const std::string& cls, const std::string& className) {
    // The answers for one asked-for class are kept: every class a walk passes shares the
    // walk's answer, so all entries together walk each class of the ancestry once.
    std::unordered_map<std::string, bool>& known = plane.conformance[className];
    std::vector<std::string> walked;
    std::unordered_set<std::string> seen;
    std::string c = cls;
    bool answer = false;
    for (;;) {
        auto k = known.find(c);
        if (k != known.end()) {
            answer = k->second;
            break;
        }
        if (!seen.insert(c).second) break;  // a circle: the loader refuses one, so never met
        walked.push_back(c);
        if (c == className) {
            answer = true;
            break;
        }
        auto it = plane.classes.find(c);
        if (it != plane.classes.end())
            c = it->second;
        else if (c == "IORegistryEntry")
            break;
        else if (c == "IOService")
            c = "IORegistryEntry";
        else
            c = "IOService";
    }
    for (const std::string& w : walked) known[w] = answer;
    return answer;
}

io_object_t HandOutEntry(Plane& plane, int entry) {
    Entry& e = plane.entries[entry];
    if (e.handle == IO_OBJECT_NULL) {
        e.handle = gNextHandle++;
        Object o;
        o.kind = Object::kEntry;
        o.entry = entry;
        o.references = 1;
        plane.objects.emplace(e.handle, std::move(o));
        return e.handle;
    }
    plane.objects[e.handle].references++;
    return e.handle;
}

io_object_t HandOutIterator(Plane& plane, std::vector<int> items) {
    io_object_t h = gNextHandle++;
    Object o;
    o.kind = Object::kIterator;
    o.references = 1;
    o.items = std::move(items);
    plane.objects[h] = std::move(o);
    return h;
}

Object* LiveObject(Plane& plane, io_object_t handle) {
    auto it = plane.objects.find(handle);
    if (it == plane.objects.end() || it->second.references <= 0) return nullptr;
    return &it->second;
}

int EntryOf(Plane& plane, io_object_t handle) {
    Object* o = LiveObject(plane, handle);
    return o != nullptr && o->kind == Object::kEntry ? o->entry : -1;
}

bool StringOf(CFTypeRef value, std::string* out) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return false;
    CFStringRef s = static_cast<CFStringRef>(value);
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::unique_ptr<char[]> buffer(new char[size]);
    if (!CFStringGetCString(s, buffer.get(), size, kCFStringEncodingUTF8)) return false;
    *out = buffer.get();
    return true;
}

int ReleaseFaultCount() { return CurrentPlane().releaseFaults; }

int OutstandingReferences() {
    int n = 0;
    for (auto& [h, o] : CurrentPlane().objects) n += o.references > 0 ? o.references : 0;
    return n;
}

namespace {
Failures gFailures;
}

void SetFailures(const Failures& failures) { gFailures = failures; }
void ClearFailures() { gFailures = Failures(); }
const Failures& CurrentFailures() { return gFailures; }

}  // namespace capx::iokit
