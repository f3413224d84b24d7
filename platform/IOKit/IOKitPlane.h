// The service plane of the I/O registry, built from the machine description, and the table
// of the 32-bit handles through which callers reach its entries and iterators.
#ifndef CAPX_IOKIT_IOKITPLANE_H
#define CAPX_IOKIT_IOKITPLANE_H

#include <IOKit/IOKitLib.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace capx::iokit {

struct Entry {
    std::string name;
    std::string className;
    CFDictionaryRef properties = nullptr;  // the entry's own table, without the layout keys
    int parent = -1;                       // -1 for the root
    std::vector<int> children;             // in registry order
    int subtreeEnd = 0;                    // entries [index, subtreeEnd) are this one and all below it
    io_object_t handle = IO_OBJECT_NULL;   // given out on first use
};

struct Object {
    enum Kind { kEntry, kIterator } kind = kEntry;
    int references = 0;
    int entry = -1;           // kEntry
    std::vector<int> items;   // kIterator: entries, in the order handed out
    size_t next = 0;          // kIterator
};

struct Plane {
    unsigned generation = 0;
    std::vector<Entry> entries;  // in registry order: the root first, then depth-first
    std::map<std::string, std::string> classes;
    // Asked-for class -> (class -> whether it conforms), filled as ClassConformsTo learns.
    mutable std::map<std::string, std::unordered_map<std::string, bool>> conformance;
    std::unordered_map<io_object_t, Object> objects;  // handle -> object; a look-up costs the same for any size
    int releaseFaults = 0;
};

// The plane of the current machine, rebuilt when the machine has been reloaded (every handle
// of the old plane is then unknown).
Plane& CurrentPlane();

// Whether className is the class or one of the ancestors of cls.
bool ClassConformsTo(const Plane& plane, const std::string& cls, const std::string& className);

// A new reference to the entry's handle.
io_object_t HandOutEntry(Plane& plane, int entry);
// A new iterator over the entries, holding one reference.
io_object_t HandOutIterator(Plane& plane, std::vector<int> items);

// The live object of a handle (one that holds a reference), else null.
Object* LiveObject(Plane& plane, io_object_t handle);
// The entry of a live entry handle, else -1.
int EntryOf(Plane& plane, io_object_t handle);

// The text of a CF string as UTF-8; false for anything else.
bool StringOf(CFTypeRef value, std::string* out);

}  // namespace capx::iokit

#endif
