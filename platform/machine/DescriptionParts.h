// SPDX-License-Identifier: GPL-2.0-or-later
// The parts of reading a machine description (Description.cpp): the values the parts share,
// the document walk of the registry (DescriptionWalk.cpp), the tables of Classes, Devices and
// Volumes (DescriptionTables.cpp) and the reading of the file (DescriptionFile.cpp).
#ifndef CAPX_PLATFORM_MACHINE_DESCRIPTIONPARTS_H
#define CAPX_PLATFORM_MACHINE_DESCRIPTIONPARTS_H

#include <CoreFoundation/CoreFoundation.h>
#include <sys/stat.h>

#include <string>

#include "machine/Machine.h"

namespace capx::machine::description {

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

inline bool Is(CFTypeRef v, CFTypeID type) { return v != nullptr && CFGetTypeID(v) == type; }

// The UTF-8 text of a CF string; empty for anything else.
std::string Text(CFTypeRef v);
// The value of a key of a dictionary; null for anything else or a missing key.
CFTypeRef Get(CFTypeRef dict, CFStringRef key);
// "where > key", or key at the top level.
std::string Child(const std::string& where, const std::string& key);
// "where[i]".
std::string Index(const std::string& where, CFIndex i);
std::string Quoted(const std::string& s);
// An integer (not a floating-point number) that fits in 64 signed bits.
bool IntegerValue(CFTypeRef v, SInt64* out);
// path, or path below folder when it is relative.
std::string Absolute(const std::string& folder, const std::string& path);
// An integer of the description within [lo, hi]; a string. False with a message naming where.
bool GetInteger(CFTypeRef v, const std::string& where, SInt64 lo, SInt64 hi, SInt64* out, std::string* error);
bool GetString(CFTypeRef v, const std::string& where, std::string* out, std::string* error);

// Registry: every entry checked, the values mapped to their CF types (an absent one: an empty
// root). Classes, Devices, Volumes: the tables of the machine.
bool ReadRegistry(CFTypeRef v, Machine* m, std::string* error);
bool ReadClasses(CFTypeRef v, Machine* m, std::string* error);
bool ReadDevices(CFTypeRef v, Machine* m, std::string* error);
bool ReadVolumes(CFTypeRef v, Machine* m, std::string* error);

// The property list in the file; null with *error when it cannot be read or parsed. The
// privileged copy reads only a file that root owns (and *file becomes its resolved path).
// sniffed, when not -1, is a descriptor already open on the file (a regular file, read-only;
// sniffedStat its fstat, when known), which is read instead of opening it again and closed;
// the privileged copy closes it unread.
CFTypeRef ReadPropertyList(std::string* file, std::string* error, int sniffed = -1,
                           const struct stat* sniffedStat = nullptr);

}  // namespace capx::machine::description

#endif
