// SPDX-License-Identifier: GPL-2.0-or-later
// The I/O registry: entries of the service plane, iterators, matching, property look-ups
// and the one property write that the block-storage driver takes.
#ifndef CAPX_IOKITLIB_H
#define CAPX_IOKITLIB_H

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOReturn.h>

CF_EXTERN_C_BEGIN

typedef UInt32 mach_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef UInt32 IOOptionBits;
typedef char io_name_t[128];

#define MACH_PORT_NULL ((mach_port_t)0)
#define IO_OBJECT_NULL ((io_object_t)0)

extern const mach_port_t kIOMasterPortDefault;

#define kIOServicePlane "IOService"

enum { kIORegistryIterateRecursively = 0x00000001, kIORegistryIterateParents = 0x00000002 };

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

// Handles are reference counted: every handle returned here holds one reference, which
// IOObjectRelease gives back; an entry has one handle, however often it is returned, and a
// handle whose references are all given back is dead. Releasing a handle that holds none is
// a fault (one line on standard error, answered with kIOReturnBadArgument); IO_OBJECT_NULL is
// answered with kIOReturnBadArgument alone.
kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IOObjectRetain(io_object_t object);
// True when the entry's class is className or derives from it.
Boolean IOObjectConformsTo(io_object_t object, const io_name_t className);
kern_return_t IOObjectGetClass(io_object_t object, io_name_t className);

io_object_t IOIteratorNext(io_iterator_t iterator);
void IOIteratorReset(io_iterator_t iterator);
Boolean IOIteratorIsValid(io_iterator_t iterator);

// A matching dictionary {"IOProviderClass": name}; the caller owns it.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// Takes over one reference to matching, whatever the outcome. The services whose class
// conforms to the dictionary's IOProviderClass, in registry order; a dictionary with other
// keys answers kIOReturnUnsupported.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching, io_iterator_t* existing);
io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching);

io_registry_entry_t IORegistryGetRootEntry(mach_port_t masterPort);
// An iterator over the plane from its root; recursive with kIORegistryIterateRecursively.
kern_return_t IORegistryCreateIterator(mach_port_t masterPort, const io_name_t plane, IOOptionBits options,
                                       io_iterator_t* iterator);
kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name);
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent);
kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator);

// A new reference to the value of key in the entry's own table, or null.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);
// The value of key on the entry, else (kIORegistryIterateRecursively) on its parents
// (with kIORegistryIterateParents) or its children, depth-first in registry order; the first
// entry that has the key answers. A new reference, or null.
CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
// Hands the property to the entry's driver; kIOReturnUnsupported where no driver takes it
// (the block-storage driver takes "ReplacePartitionMap" on the entries it serves).
kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName, CFTypeRef property);
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);

CF_EXTERN_C_END

#endif
