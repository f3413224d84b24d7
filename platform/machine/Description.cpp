// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a machine description: the property list is read by Core Foundation
// (DescriptionFile.cpp), each top-level key is checked for the shape it must have, and the
// values of the registry are mapped to the CF types IOKit gives (DescriptionWalk.cpp); the
// tables of Classes, Devices and Volumes are made of theirs (DescriptionTables.cpp). Every
// problem is reported as one message that names where it lies.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "machine/ImageMachine.h"
#include "machine/Machine.h"
#include "platform/CoreFoundation/CFStringText.h"
#include "platform/machine/DescriptionParts.h"

namespace capx::machine {
namespace description {

// The UTF-8 text of a CF string; empty for anything else.
std::string Text(CFTypeRef v) {
    std::string text;
    return cf::StringText(v, &text) ? text : std::string();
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

// An integer (not a floating-point number) that fits in 64 signed bits.
bool IntegerValue(CFTypeRef v, SInt64* out) {
    if (!Is(v, CFNumberGetTypeID()) || CFNumberIsFloatType(static_cast<CFNumberRef>(v))) return false;
    return CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, out);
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

}  // namespace description

namespace {

std::string FolderOf(const std::string& file) {
    size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

}  // namespace

using namespace description;

Machine::~Machine() {
    if (registry != nullptr) CFRelease(registry);
    if (description != nullptr) CFRelease(description);
}

bool Load(const std::string& path, Machine* m, std::string* error) {
    std::string file = path;
    // The file the machine's first look opened, when it told a description at this path.
    struct stat sniffedStat;
    int sniffed = TakeSniffedDescription(path, &sniffedStat);
    if (file.empty() || file[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            if (sniffed >= 0) close(sniffed);
            *error = std::string("cannot tell the current folder: ") + strerror(errno);
            return false;
        }
        file = std::string(cwd) + "/" + path;
    }
    m->file = file;
    m->folder = FolderOf(file);
    // A path below /dev is opened the way the machine's device folder says.
    if (sniffed >= 0 && file.compare(0, 5, "/dev/") == 0) {
        close(sniffed);
        sniffed = -1;
    }

    CFHolder root(ReadPropertyList(&file, error, sniffed, sniffed >= 0 ? &sniffedStat : nullptr));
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
