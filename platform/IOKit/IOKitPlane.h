// SPDX-License-Identifier: GPL-2.0-or-later
// The service plane of the I/O registry, built from the machine description, and the table
// of the 32-bit handles through which callers reach its entries and iterators.
#ifndef CAPX_IOKIT_IOKITPLANE_H
#define CAPX_IOKIT_IOKITPLANE_H

#include <IOKit/IOKitLib.h>

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace capx::iokit {

struct Driver;  // IOKitDrivers.h

// 32 bytes an entry: a registry of many entries costs little beside its description.
struct Entry {
    // The entry's dictionary in the machine description, retained: the entry's own table once
    // the layout keys (IORegistryEntryName, IOObjectClass, IORegistryEntryChildren) are left out,
    // as every look-up here does.
    CFDictionaryRef properties = nullptr;
    // Its IORegistryEntryName (a string of properties), or null when it has none: the class
    // names it then (EntryName).
    CFStringRef name = nullptr;
    int classId = 0;     // into Plane::classNames
    int parent = -1;     // -1 for the root
    int subtreeEnd = 0;  // entries [index, subtreeEnd) are this one and all below it
    int references = 0;  // held through the entry's handle
};

struct Object {
    enum Kind { kEntry, kIterator } kind = kEntry;
    int references = 0;
    int entry = -1;           // kEntry
    std::vector<int> items;   // kIterator: entries, in the order handed out
    bool wholePlane = false;  // kIterator: every entry in registry order, items unused
    size_t next = 0;          // kIterator
};

struct Plane {
    unsigned generation = 0;
    std::vector<Entry> entries;  // in registry order: the root first, then depth-first
    // Entry i has the handle entryHandles + i; the block is this plane's alone.
    io_object_t entryHandles = IO_OBJECT_NULL;
    // The class table: every class the plane knows (the entries', the description's Classes
    // and the roots IOService and IORegistryEntry), each once, with its superclass's ID (-1 for
    // a class without one). It is made with the plane, so it describes this plane's machine.
    // The names are kept where they were put (a deque), so that the look-up table by name
    // holds views of them and a look-up by a C string makes no string.
    std::deque<std::string> classNames;
    std::vector<int> superclassIds;
    std::unordered_map<std::string_view, int> classIds;
    // Asked-for class ID -> per class ID, 1 or 0 once known (-1 before), with the last one asked
    // kept at hand: a walk over every entry asks the same class for each.
    mutable std::unordered_map<int, std::vector<signed char>> conformance;
    mutable int lastAsked = -1;
    mutable std::vector<signed char>* lastAnswers = nullptr;
    mutable std::vector<int> walked;  // scratch of ClassIdConformsTo, kept for its capacity
    // Per class ID, whether the driver that serves its entries is known, and that driver (null
    // for none), as told after driverChanges changes to the registered drivers (IOKitLib.cpp).
    mutable std::vector<std::pair<bool, const Driver*>> drivers;
    mutable unsigned driverChanges = 0;
    std::unordered_map<io_object_t, Object> objects;  // iterator handle -> iterator
    int releaseFaults = 0;
};

// The plane of the current machine, rebuilt when the machine has been reloaded (every handle
// of the old plane is then unknown).
Plane& CurrentPlane();

// The ID of a class in the plane's class table, or -1 for a class it does not know (to which
// no entry conforms).
int ClassIdOf(const Plane& plane, const char* className);
// Whether the class askedId is the class classId or one of its ancestors.
bool ClassIdConformsTo(const Plane& plane, int classId, int askedId);
// Whether className is the class of the entry or one of its ancestors.
bool EntryConformsTo(const Plane& plane, int entry, const char* className);
const std::string& ClassName(const Plane& plane, int entry);
// The entry's name: its IORegistryEntryName, or its class when it has none (or an empty one).
std::string EntryName(const Plane& plane, int entry);

// The entries directly below entry, in registry order.
std::vector<int> ChildrenOf(const Plane& plane, int entry);

// The value of key in the entry's own table (the layout keys are not in it), or null.
CFTypeRef OwnValue(const Plane& plane, int entry, CFStringRef key);
// The entry's own table, in the description's order: keys and values, without the layout keys.
void OwnProperties(const Plane& plane, int entry, std::vector<const void*>* keys, std::vector<const void*>* values);

// A new reference to the entry's handle.
io_object_t HandOutEntry(Plane& plane, int entry);
// A new iterator over the entries, holding one reference.
io_object_t HandOutIterator(Plane& plane, std::vector<int> items);
// A new iterator over every entry in registry order.
io_object_t HandOutPlaneIterator(Plane& plane);

// The entry of a handle of this plane's entries, whether or not it holds references; else -1.
int EntryOfHandle(const Plane& plane, io_object_t handle);
// The live iterator of a handle (one that holds a reference), else null.
Object* LiveObject(Plane& plane, io_object_t handle);
// The entry of a live entry handle, else -1.
int EntryOf(Plane& plane, io_object_t handle);

// The text of a CF string as UTF-8; false for anything else.
bool StringOf(CFTypeRef value, std::string* out);

}  // namespace capx::iokit

#endif
