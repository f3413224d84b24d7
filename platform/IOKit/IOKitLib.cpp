// SPDX-License-Identifier: GPL-2.0-or-later
// The I/O registry calls: handles and their references, iteration over the service plane,
// class conformance, matching, property look-ups and searches, and the property write that
// goes to the driver that serves the entry (IOKitDrivers.h).
#include <IOKit/IOKitLib.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "platform/CoreFoundation/CFInternal.h"
#include "platform/IOKit/IOKitDrivers.h"
#include "platform/IOKit/IOKitPlane.h"
#include "platform/IOKit/IOKitTesting.h"

using capx::iokit::CurrentPlane;
using capx::iokit::Driver;
using capx::iokit::Entry;
using capx::iokit::Object;
using capx::iokit::Plane;

// Answers the registry calls against one current plane, which holds the entries in registry order
// and the live iterators. A handle is first turned into an entry index or an object, and one that
// gives neither is refused; entries and iterators go back to the caller as handles to release. A
// single property read asks the entry's driver before the entry's own table, a write goes to the
// driver alone, and searches and whole-table copies read own tables only. Which driver serves a
// class is remembered in the plane until the set of drivers changes.
const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;

namespace {

// Copies text into a 128-byte io_name_t, cut to fit.
void CopyName(const std::string& text, io_name_t out) { snprintf(out, sizeof(io_name_t), "%s", text.c_str()); }

// Null and other plane names give false, which the callers turn into a bad argument or a null
// result.
bool IsServicePlane(const char* plane) { return plane != nullptr && strcmp(plane, kIOServicePlane) == 0; }

// A new reference to the value of key in entry's own table, or null.
CFTypeRef CopyOwnValue(const Plane& plane, int entry, CFStringRef key) {
    // The table keeps its own reference; the one added here is the caller's to release.
    CFTypeRef v = capx::iokit::OwnValue(plane, entry, key);
    return v != nullptr ? CFRetain(v) : nullptr;
}

// The registered drivers, the latest last, and the count of changes to them.
std::vector<const Driver*>& Drivers() {
    // Built on the first call, so a driver that registers during static initialization still finds
    // a constructed list.
    static std::vector<const Driver*> drivers;
    return drivers;
}
// Only compared for inequality with the count a plane has stored, so its size means nothing.
unsigned gDriverChanges = 0;

// The latest registered driver one of whose classes the class classId conforms to, or null.
const Driver* DriverOfClass(const Plane& plane, int classId) {
    const std::vector<const Driver*>& drivers = Drivers();
    // Walks from the newest driver back: with A registered before B and both serving the class, B
    // is returned.
    for (auto it = drivers.rbegin(); it != drivers.rend(); ++it)
        for (size_t c = 0; c < (*it)->classCount; c++)
            if (capx::iokit::ClassIdConformsTo(plane, classId, capx::iokit::ClassIdOf(plane, (*it)->classNames[c])))
                return *it;
    return nullptr;
}

// The same for the class of an entry. The answer is kept per class: the plane's classes and
// their ancestry are fixed until the plane is rebuilt (which empties the table), a driver's
// table is fixed while it is registered, and a change to the drivers empties the table too.
const Driver* DriverOf(const Plane& plane, int entry) {
    std::vector<std::pair<bool, const Driver*>>& known = plane.drivers;
    // Either a changed driver count or a table of the wrong size drops every remembered answer.
    // Without the count, a plane could go on returning a driver that has been unregistered.
    if (plane.driverChanges != gDriverChanges || known.size() != plane.classNames.size()) {
        known.assign(plane.classNames.size(), {false, nullptr});
        plane.driverChanges = gDriverChanges;
    }
    std::pair<bool, const Driver*>& answer = known[static_cast<size_t>(plane.entries[entry].classId)];
    // The flag tells "not asked yet" from "no driver": {true, nullptr} is a kept answer, so a
    // class nobody serves is searched once, not at every property call.
    if (!answer.first) answer = {true, DriverOfClass(plane, plane.entries[entry].classId)};
    return answer.second;
}

}  // namespace

namespace capx::iokit {

void RegisterDriver(const Driver* driver) {
    std::vector<const Driver*>& drivers = Drivers();
    // A driver already listed keeps its place: after A then B, registering A again leaves B ahead.
    // To put A first, unregister it and register it anew.
    if (driver != nullptr && std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) {
        drivers.push_back(driver);
        gDriverChanges++;
    }
}

void UnregisterDriver(const Driver* driver) {
    std::vector<const Driver*>& drivers = Drivers();
    drivers.erase(std::remove(drivers.begin(), drivers.end(), driver), drivers.end());
    // Counted even when the driver was not listed; that costs only a fresh search per class.
    gDriverChanges++;
}

}  // namespace capx::iokit

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort) {
    if (masterPort == nullptr) return kIOReturnBadArgument;
    // A set failure is returned as it stands, before *masterPort is written.
    if (capx::iokit::CurrentFailures().masterPort != 0) return capx::iokit::CurrentFailures().masterPort;
    *masterPort = kIOMasterPortDefault;
    return KERN_SUCCESS;
}

kern_return_t IOObjectRelease(io_object_t object) {
    // A null handle is refused without being counted as a release fault.
    if (object == IO_OBJECT_NULL) return kIOReturnBadArgument;
    Plane& plane = CurrentPlane();
    int entry = capx::iokit::EntryOfHandle(plane, object);
    if (entry >= 0 && plane.entries[entry].references > 0) {
        // Only the count drops. The record stays even at zero, because parent and subtreeEnd refer
        // to entries by index.
        plane.entries[entry].references--;
        return KERN_SUCCESS;
    }
    auto it = plane.objects.find(object);
    // An entry whose count is already zero lands here too. Retained once and released twice, it
    // goes from 1 to 0, and the second release is reported and counted. The order of the tests
    // matters: the iterator into objects is read only once it is known not to be the end.
    if (entry >= 0 || it == plane.objects.end() || it->second.references <= 0) {
        plane.releaseFaults++;
        fprintf(stderr, "%s: IOObjectRelease: handle 0x%x holds no reference (released once too often)\n",
                capx::cf::ProgramName(), static_cast<unsigned>(object));
        return kIOReturnBadArgument;
    }
    // An iterator goes with its last reference: its handle is never handed out again, so it
    // stays unknown as a released one is.
    if (--it->second.references == 0 && it->second.kind == Object::kIterator) plane.objects.erase(it);
    return KERN_SUCCESS;
}

kern_return_t IOObjectRetain(io_object_t object) {
    Plane& plane = CurrentPlane();
    int entry = capx::iokit::EntryOf(plane, object);
    if (entry >= 0) {
        plane.entries[entry].references++;
        return KERN_SUCCESS;
    }
    Object* o = capx::iokit::LiveObject(plane, object);
    // Retaining cannot bring back a handle that is no longer live; it is refused, without the
    // message a surplus release prints.
    if (o == nullptr) return kIOReturnBadArgument;
    o->references++;
    return KERN_SUCCESS;
}

Boolean IOObjectConformsTo(io_object_t object, const io_name_t className) {
    Plane& plane = CurrentPlane();
    int e = capx::iokit::EntryOf(plane, object);
    // An iterator's handle is no entry, so it conforms to nothing, not even to the name
    // IOObjectGetClass gives for it.
    if (e < 0 || className == nullptr) return false;
    return capx::iokit::EntryConformsTo(plane, e, className);
}

kern_return_t IOObjectGetClass(io_object_t object, io_name_t className) {
    Plane& plane = CurrentPlane();
    if (className == nullptr) return kIOReturnBadArgument;
    int entry = capx::iokit::EntryOf(plane, object);
    if (entry >= 0) {
        // The name is cut at 127 bytes, as the last of the 128 holds the terminator.
        CopyName(capx::iokit::ClassName(plane, entry), className);
        return KERN_SUCCESS;
    }
    if (capx::iokit::LiveObject(plane, object) == nullptr) return kIOReturnBadArgument;
    CopyName("IORegistryIterator", className);
    return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    Plane& plane = CurrentPlane();
    Object* o = capx::iokit::LiveObject(plane, iterator);
    if (o == nullptr || o->kind != Object::kIterator) return IO_OBJECT_NULL;
    // A whole-plane iterator carries no list: its position is itself the entry index. Otherwise
    // the position selects from items, so items {4, 9} with next at 1 gives entry 9.
    size_t count = o->wholePlane ? plane.entries.size() : o->items.size();
    // The position stays at the end, so further calls keep giving null until IOIteratorReset.
    if (o->next >= count) return IO_OBJECT_NULL;
    int entry = o->wholePlane ? static_cast<int>(o->next) : o->items[o->next];
    o->next++;
    return capx::iokit::HandOutEntry(plane, entry);
}

void IOIteratorReset(io_iterator_t iterator) {
    Object* o = capx::iokit::LiveObject(CurrentPlane(), iterator);
    // Only the position goes back: a listed iterator repeats the items it was made with, and
    // handles already given out keep their references.
    if (o != nullptr && o->kind == Object::kIterator) o->next = 0;
}

Boolean IOIteratorIsValid(io_iterator_t iterator) {
    Object* o = capx::iokit::LiveObject(CurrentPlane(), iterator);
    return o != nullptr && o->kind == Object::kIterator;
}

CFMutableDictionaryRef IOServiceMatching(const char* name) {
    if (name == nullptr || capx::iokit::CurrentFailures().serviceMatching) return nullptr;
    CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    // A name that is not valid UTF-8 ends here, before any dictionary is made.
    if (value == nullptr) return nullptr;
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(dict, CFSTR("IOProviderClass"), value);
    // The dictionary holds its own reference to the value, so the local one is given up; the
    // dictionary itself goes to the caller.
    CFRelease(value);
    return dict;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching, io_iterator_t* existing) {
    // Cleared first, so that every failure below leaves a null iterator.
    if (existing != nullptr) *existing = IO_OBJECT_NULL;
    if (matching == nullptr) return kIOReturnBadArgument;
    // From here errors are gathered in status rather than returned, so that the single release
    // below is reached on every path.
    kern_return_t status = KERN_SUCCESS;
    std::string cls;
    if (existing == nullptr) {
        status = kIOReturnBadArgument;
    } else if (capx::iokit::CurrentFailures().getMatchingServices != 0) {
        status = capx::iokit::CurrentFailures().getMatchingServices;
    } else if (CFDictionaryGetCount(matching) != 1) {
        // Only matching by class is known here.
        status = kIOReturnUnsupported;
    } else if (!capx::iokit::StringOf(CFDictionaryGetValue(matching, CFSTR("IOProviderClass")), &cls)) {
        status = kIOReturnBadArgument;
    }
    // Uses up the caller's reference, on failure as well as success: a caller who needs the
    // dictionary again must retain it before the call. The class name is already copied into cls.
    CFRelease(matching);
    if (status != KERN_SUCCESS) return status;

    Plane& plane = CurrentPlane();
    std::vector<int> items;
    // A negative id means the plane has no such class. The loop then never runs, and the result is
    // an empty iterator with success, not an error.
    const int asked = capx::iokit::ClassIdOf(plane, cls.c_str());
    for (int i = 0; asked >= 0 && i < static_cast<int>(plane.entries.size()); i++)
        if (capx::iokit::ClassIdConformsTo(plane, plane.entries[i].classId, asked)) items.push_back(i);
    *existing = capx::iokit::HandOutIterator(plane, std::move(items));
    return KERN_SUCCESS;
}

io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching) {
    io_iterator_t it = IO_OBJECT_NULL;
    // The reference to matching is used up by this call, whether it succeeds or fails.
    if (IOServiceGetMatchingServices(masterPort, matching, &it) != KERN_SUCCESS) return IO_OBJECT_NULL;
    // The first match in registry order, or null when nothing matches. It has its own reference,
    // so releasing the iterator does not affect it.
    io_service_t first = IOIteratorNext(it);
    IOObjectRelease(it);
    return first;
}

io_registry_entry_t IORegistryGetRootEntry(mach_port_t masterPort) {
    // Entry 0 is the root; the caller releases the handle.
    return capx::iokit::HandOutEntry(CurrentPlane(), 0);
}

kern_return_t IORegistryCreateIterator(mach_port_t masterPort, const io_name_t plane, IOOptionBits options,
                                       io_iterator_t* iterator) {
    if (iterator == nullptr) return kIOReturnBadArgument;
    *iterator = IO_OBJECT_NULL;
    if (capx::iokit::CurrentFailures().createIterator != 0) return capx::iokit::CurrentFailures().createIterator;
    // Recursion includes the root itself, the plain form only its direct children: a root with 300
    // leaf children gives 301 entries or 300.
    if (!IsServicePlane(plane)) return kIOReturnBadArgument;
    Plane& p = CurrentPlane();
    // The whole plane: entries are kept in registry order already.
    *iterator = (options & kIORegistryIterateRecursively)
                    ? capx::iokit::HandOutPlaneIterator(p)
                    : capx::iokit::HandOutIterator(p, capx::iokit::ChildrenOf(p, 0));
    return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name) {
    Plane& plane = CurrentPlane();
    int e = capx::iokit::EntryOf(plane, entry);
    if (e < 0 || name == nullptr) return kIOReturnBadArgument;
    CopyName(capx::iokit::EntryName(plane, e), name);
    return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent) {
    if (parent == nullptr) return kIOReturnBadArgument;
    *parent = IO_OBJECT_NULL;
    Plane& p = CurrentPlane();
    int e = capx::iokit::EntryOf(p, entry);
    if (e < 0 || !IsServicePlane(plane)) return kIOReturnBadArgument;
    // The root has a negative parent index, so its answer is kIOReturnNoDevice with *parent left
    // null.
    if (p.entries[e].parent < 0) return kIOReturnNoDevice;
    *parent = capx::iokit::HandOutEntry(p, p.entries[e].parent);
    return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator) {
    if (iterator == nullptr) return kIOReturnBadArgument;
    *iterator = IO_OBJECT_NULL;
    Plane& p = CurrentPlane();
    int e = capx::iokit::EntryOf(p, entry);
    // Only direct children are listed; an entry without children still succeeds.
    if (e < 0 || !IsServicePlane(plane)) return kIOReturnBadArgument;
    *iterator = capx::iokit::HandOutIterator(p, capx::iokit::ChildrenOf(p, e));
    return KERN_SUCCESS;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options) {
    Plane& plane = CurrentPlane();
    int e = capx::iokit::EntryOf(plane, entry);
    if (e < 0 || key == nullptr) return nullptr;
    // The driver answers its own properties on the entries it serves.
    const Driver* driver = DriverOf(plane, e);
    CFTypeRef driverValue = nullptr;
    // True ends the look-up even when the driver left a null value: the property then counts as
    // absent and the own table is not asked. The driver's value is already a new reference, so it
    // is not retained again.
    if (driver != nullptr && driver->copyProperty != nullptr && driver->copyProperty(entry, key, &driverValue))
        return driverValue;
    return CopyOwnValue(plane, e, key);
}

CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options) {
    Plane& p = CurrentPlane();
    int e = capx::iokit::EntryOf(p, entry);
    if (e < 0 || key == nullptr || !IsServicePlane(plane)) return nullptr;
    // The entry's own value wins over those of its relatives. Drivers are not asked in a search.
    if (CFTypeRef v = CopyOwnValue(p, e, key)) return v;
    if (!(options & kIORegistryIterateRecursively)) return nullptr;
    // The parents option counts only together with the recursive one, since the line above has
    // already returned without it.
    if (options & kIORegistryIterateParents) {
        // Climbs by parent index until the root's negative one, so the nearest ancestor with the
        // key answers.
        for (int i = p.entries[e].parent; i >= 0; i = p.entries[i].parent)
            if (CFTypeRef v = CopyOwnValue(p, i, key)) return v;
        return nullptr;
    }
    // Entries below e follow it in registry order, depth first.
    for (int i = e + 1; i < p.entries[e].subtreeEnd; i++)
        if (CFTypeRef v = CopyOwnValue(p, i, key)) return v;
    // The walk stops before subtreeEnd: for entry 2 with subtreeEnd 5, entries 3 and 4 have been
    // asked.
    return nullptr;
}

kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName, CFTypeRef property) {
    Plane& plane = CurrentPlane();
    int e = capx::iokit::EntryOf(plane, entry);
    if (e < 0 || propertyName == nullptr) return kIOReturnBadArgument;
    const Driver* driver = DriverOf(plane, e);
    // An entry no driver serves and a driver that takes no writes give the same answer. The
    // entry's own table is never written here.
    if (driver == nullptr || driver->setProperty == nullptr) return kIOReturnUnsupported;
    return driver->setProperty(entry, propertyName, property);
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options) {
    if (properties == nullptr) return kIOReturnBadArgument;
    *properties = nullptr;
    Plane& plane = CurrentPlane();
    int e = capx::iokit::EntryOf(plane, entry);
    if (e < 0) return kIOReturnBadArgument;
    std::vector<const void*> keys, values;
    // Fills two parallel lists: keys[i] belongs with values[i].
    capx::iokit::OwnProperties(plane, e, &keys, &values);
    CFMutableDictionaryRef copy = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    // The new dictionary retains the values without copying them. Adding or removing keys in it
    // leaves the entry's table alone, and properties only a driver answers are not in it.
    for (size_t i = 0; i < keys.size(); i++) CFDictionarySetValue(copy, keys[i], values[i]);
    *properties = copy;
    return KERN_SUCCESS;
}
