// SPDX-License-Identifier: GPL-2.0-or-later
// The property-list reader (XML and binary), directly and as the bundle's Info.plist.
//
// Holds for every input:
// - a document that is read gives only property-list types (string, number, Boolean, data,
//   array, dictionary with string keys); written out as XML and read again it is equal to
//   what was read (where it can be written: strings with control characters cannot; and
//   where its text and data, each shared one counted wherever it is referred to, come to at
//   most kRoundTripBytes: a binary list's reader makes an object referred to from many places
//   once, and XML holds a copy at every place);
// - a refusal says why;
// - the bundle's Info.plist reader gives the same dictionary, or nothing for a document that
//   is not a dictionary at its top.
#include <CoreFoundation/CoreFoundation.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CoreFoundation/CFBundlePrivate.h"

namespace {

const UInt64 kRoundTripBytes = 8 << 20;

// The bytes of text and data a walk of V meets, at most LIMIT + 1 (it stops past LIMIT).
UInt64 WalkBytes(CFTypeRef v, UInt64 limit) {
    CFTypeID type = CFGetTypeID(v);
    UInt64 bytes = 0;
    if (type == CFStringGetTypeID()) return static_cast<UInt64>(CFStringGetLength(static_cast<CFStringRef>(v))) * 3;
    if (type == CFDataGetTypeID()) return static_cast<UInt64>(CFDataGetLength(static_cast<CFDataRef>(v)));
    if (type == CFArrayGetTypeID()) {
        CFArrayRef a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0; i < CFArrayGetCount(a) && bytes <= limit; i++)
            bytes += WalkBytes(CFArrayGetValueAtIndex(a, i), limit - bytes);
    } else if (type == CFDictionaryGetTypeID()) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(n), values(n);
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (CFIndex i = 0; i < n && bytes <= limit; i++) {
            bytes += WalkBytes(keys[i], limit - bytes);
            if (bytes <= limit) bytes += WalkBytes(values[i], limit - bytes);
        }
    }
    return bytes > limit ? limit + 1 : bytes;
}

void CheckTypes(CFTypeRef v, int depth) {
    FUZZ_CHECK(depth <= 1024, "a value nested %d levels deep", depth);
    CFTypeID type = CFGetTypeID(v);
    if (type == CFArrayGetTypeID()) {
        CFArrayRef a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0; i < CFArrayGetCount(a); i++) {
            CFTypeRef item = CFArrayGetValueAtIndex(a, i);
            FUZZ_CHECK(item != nullptr, "an array holds a null item");
            CheckTypes(item, depth + 1);
        }
    } else if (type == CFDictionaryGetTypeID()) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(n), values(n);
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (CFIndex i = 0; i < n; i++) {
            FUZZ_CHECK(keys[i] != nullptr && CFGetTypeID(keys[i]) == CFStringGetTypeID(), "a key is not a string");
            FUZZ_CHECK(values[i] != nullptr, "a key without a value");
            FUZZ_CHECK(CFDictionaryGetValue(d, keys[i]) == values[i], "a key does not find its own value");
            CheckTypes(values[i], depth + 1);
        }
    } else {
        FUZZ_CHECK(type == CFStringGetTypeID() || type == CFNumberGetTypeID() || type == CFBooleanGetTypeID() ||
                       type == CFDataGetTypeID(),
                   "a value of type %lu", (unsigned long)type);
    }
}

CFPropertyListRef Read(CFDataRef data, std::string* why) {
    CFStringRef error = nullptr;
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable,
                                                              &error);
    if (error != nullptr) {
        char buffer[512] = {};
        CFStringGetCString(error, buffer, sizeof buffer, kCFStringEncodingUTF8);
        *why = buffer;
        CFRelease(error);
    }
    return plist;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string bundle = [] {
        std::string dir = capx::fuzz::Scratch() + "/Fuzz.app";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/Contents").c_str(), 0755);
        return dir;
    }();

    CFDataRef bytes = CFDataCreate(kCFAllocatorDefault, data, static_cast<CFIndex>(size));
    std::string why;
    CFPropertyListRef plist = Read(bytes, &why);
    CFRelease(bytes);
    if (plist == nullptr) {
        FUZZ_CHECK(!why.empty(), "a refusal without a reason");
    } else {
        FUZZ_CHECK(why.empty(), "a document read with a complaint: %s", why.c_str());
        CheckTypes(plist, 0);
        if (CFDataRef xml = WalkBytes(plist, kRoundTripBytes) > kRoundTripBytes
                                ? nullptr
                                : CFPropertyListCreateXMLData(kCFAllocatorDefault, plist)) {
            std::string again;
            CFPropertyListRef reread = Read(xml, &again);
            FUZZ_CHECK(reread != nullptr, "what was read, written as XML, is refused: %s", again.c_str());
            FUZZ_CHECK(CFEqual(plist, reread), "what was read, written as XML and read again, differs");
            CFRelease(reread);
            CFRelease(xml);
        }
    }

    capx::fuzz::WriteFileBytes(bundle + "/Contents/Info.plist", data, size);
    capx::cf::SetMainBundlePathForTesting(bundle.c_str());
    CFDictionaryRef info = CFBundleGetInfoDictionary(CFBundleGetMainBundle());
    bool isDictionary = plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID();
    if (isDictionary && WalkBytes(plist, kRoundTripBytes) <= kRoundTripBytes)
        FUZZ_CHECK(info != nullptr && CFEqual(info, plist), "Info.plist reads otherwise than the document");
    else if (isDictionary)  // compared member by member, that would be a copy's worth of bytes at every reference
        FUZZ_CHECK(
            info != nullptr && CFDictionaryGetCount(info) == CFDictionaryGetCount(static_cast<CFDictionaryRef>(plist)),
            "Info.plist reads otherwise than the document");
    else
        FUZZ_CHECK(info == nullptr, "Info.plist gives a dictionary for a document that is none");
    if (plist != nullptr) CFRelease(plist);
    return 0;
}
