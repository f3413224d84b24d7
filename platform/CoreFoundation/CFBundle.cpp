// SPDX-License-Identifier: GPL-2.0-or-later
// Bundles: the main bundle found from the running executable, its resources directory and
// Info.plist, and localized strings from <Language>.lproj/<Table>.strings in the languages
// the environment prefers, then English, then the caller's default.
#include "platform/CoreFoundation/CFBundlePrivate.h"
#include "platform/CoreFoundation/CFFileBytes.h"
#include "platform/CoreFoundation/CFLocalizedText.h"
#include "platform/CoreFoundation/CFInternal.h"
#include "platform/CoreFoundation/CFStringsFile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

using namespace capx::cf;

struct __CFBundle : Object {
    std::string bundlePath;
    std::string resourcesPath;
    CFDictionaryRef infoDictionary = nullptr;  // loaded on first use
    bool infoLoaded = false;
    __CFBundle() : Object(kBundleTypeID, true) {}
};

namespace {

std::mutex gLock;

struct CachedTable {
    bool looked = false;  // the file was looked for; its answer stands for the rest of the process
    bool present = false;
    StringsIndex table;
};

std::map<std::string, CachedTable>& Tables() {
    static auto* tables = new std::map<std::string, CachedTable>();  // lives as long as the process
    return *tables;
}

std::string Dirname(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

void SetPaths(__CFBundle* b, const std::string& bundlePath, bool appStructure) {
    b->bundlePath = bundlePath;
    b->resourcesPath = appStructure ? (bundlePath == "/" ? std::string() : bundlePath) + "/Contents/Resources"
                                    : bundlePath;
    if (b->infoDictionary != nullptr) CFRelease(b->infoDictionary);
    b->infoDictionary = nullptr;
    b->infoLoaded = false;
}

void LocateFromExecutable(__CFBundle* b) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./unknown");
    std::string bundle, resources;
    BundlePathsForExecutable(exe, &bundle, &resources);
    SetPaths(b, bundle, resources != bundle);
}

__CFBundle* MainBundle() {
    static __CFBundle* bundle = [] {
        auto* b = new __CFBundle();  // immortal, never freed
        LocateFromExecutable(b);
        return b;
    }();
    return bundle;
}

// The table at path, read at its first use and kept for the process, as a bundle's resources
// stay as they were installed. Null when there is no such file.
const StringsIndex* LoadTable(const std::string& path) {
    CachedTable& cached = Tables()[path];
    if (cached.looked) return cached.present ? &cached.table : nullptr;
    cached.looked = true;
    std::string bytes;
    FileBytes got = ReadFileBytes(path, kWholeFile, &bytes);
    if (got == FileBytes::kMissing || got == FileBytes::kNotRegular) return nullptr;
    bool readError = got == FileBytes::kReadError;
    if (readError) {
        cached.table.malformed = true;
        cached.table.problem = "read error";
    } else {
        cached.table = ParseStringsIndex(bytes);
    }
    if (cached.table.malformed) {
        // Named once; the pairs read before the fault are used.
        fprintf(stderr, "%s: %s: malformed strings file: %s\n", ProgramName(), path.c_str(),
                cached.table.problem.c_str());
    }
    cached.present = true;
    return &cached.table;
}

const char* LegacyName(const std::string& code) {
    static const struct {
        const char* code;
        const char* name;
    } kNames[] = {
        {"en", "English"},   {"de", "German"},    {"fr", "French"},     {"it", "Italian"}, {"es", "Spanish"},
        {"nl", "Dutch"},     {"ja", "Japanese"},  {"sv", "Swedish"},    {"da", "Danish"},  {"fi", "Finnish"},
        {"no", "Norwegian"}, {"nb", "Norwegian"}, {"pt", "Portuguese"}, {"ko", "Korean"},  {"pl", "Polish"},
        {"ru", "Russian"},   {"cs", "Czech"},     {"hu", "Hungarian"},  {"tr", "Turkish"}, {"el", "Greek"},
    };
    for (const auto& n : kNames) {
        if (code == n.code) return n.name;
    }
    return nullptr;
}

void AddFolder(std::vector<std::string>* folders, const std::string& name) {
    if (name.empty()) return;
    for (const std::string& f : *folders) {
        if (f == name) return;
    }
    folders->push_back(name);
}

// One locale name (de_DE.UTF-8@euro) as folder names: de_DE, de, German.
void AddLocale(std::vector<std::string>* folders, std::string tag) {
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return;
    for (char c : tag) {
        // A locale name is letters, digits, '_' and '-'; anything else could reach outside the bundle.
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return;
    }
    AddFolder(folders, tag);
    std::string language = tag.substr(0, tag.find_first_of("_-"));
    AddFolder(folders, language);
    if (const char* legacy = LegacyName(language)) AddFolder(folders, legacy);
}

}  // namespace

namespace capx::cf {

void BundleFinalize(Object*) {}  // bundles are immortal

void BundlePathsForExecutable(const std::string& exe, std::string* bundle, std::string* resources) {
    std::string dir = Dirname(exe);
    if (EndsWith(dir, "/Contents/MacOS")) {
        *bundle = dir.substr(0, dir.size() - strlen("/Contents/MacOS"));
        if (bundle->empty()) *bundle = "/";
        *resources = (*bundle == "/" ? std::string() : *bundle) + "/Contents/Resources";
    } else {
        *bundle = dir;
        *resources = dir;
    }
}

std::vector<std::string> PreferredLocalizations() {
    std::vector<std::string> folders;
    if (const char* list = getenv("LANGUAGE")) {
        std::string s(list);
        size_t start = 0;
        while (start <= s.size()) {
            size_t colon = s.find(':', start);
            if (colon == std::string::npos) colon = s.size();
            AddLocale(&folders, s.substr(start, colon - start));
            start = colon + 1;
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        if (v != nullptr && *v != '\0') {
            AddLocale(&folders, v);
            break;  // the first one set decides, as for the C library
        }
    }
    AddFolder(&folders, "English");
    AddFolder(&folders, "en");
    return folders;
}

void SetMainBundlePathForTesting(const char* bundlePathOrNull) {
    std::lock_guard<std::mutex> guard(gLock);
    __CFBundle* b = MainBundle();
    if (bundlePathOrNull == nullptr) {
        LocateFromExecutable(b);
    } else {
        std::string path = bundlePathOrNull;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        SetPaths(b, path, EndsWith(path, ".app"));
    }
    Tables().clear();
}

}  // namespace capx::cf

extern "C" CFTypeID CFBundleGetTypeID(void) { return kBundleTypeID; }

extern "C" CFBundleRef CFBundleGetMainBundle(void) {
    std::lock_guard<std::mutex> guard(gLock);
    return MainBundle();
}

extern "C" CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    if (!IsA(bundle, kBundleTypeID)) return nullptr;
    std::lock_guard<std::mutex> guard(gLock);
    return URLCreateWithPath(bundle->resourcesPath, true);
}

extern "C" CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    if (!IsA(bundle, kBundleTypeID)) return nullptr;
    std::lock_guard<std::mutex> guard(gLock);
    return URLCreateWithPath(bundle->bundlePath, true);
}

extern "C" CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                            CFStringRef subDirName) {
    if (!IsA(bundle, kBundleTypeID) || !IsA(resourceName, kStringTypeID)) return nullptr;
    std::string name = StringToUTF8(resourceName);
    if (IsA(resourceType, kStringTypeID) && CFStringGetLength(resourceType) > 0)
        name += "." + StringToUTF8(resourceType);
    std::string path;
    {
        std::lock_guard<std::mutex> guard(gLock);
        path = bundle->resourcesPath;
    }
    if (IsA(subDirName, kStringTypeID) && CFStringGetLength(subDirName) > 0) path += "/" + StringToUTF8(subDirName);
    path += "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return nullptr;
    return URLCreateWithPath(path, S_ISDIR(st.st_mode));
}

extern "C" CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
    if (!IsA(bundle, kBundleTypeID)) return nullptr;
    std::lock_guard<std::mutex> guard(gLock);
    auto* b = const_cast<__CFBundle*>(bundle);
    if (!b->infoLoaded) {
        b->infoLoaded = true;
        std::string path = b->bundlePath + "/Contents/Info.plist";
        std::string bytes;
        if (ReadFileBytes(path, kWholeFile, &bytes) == FileBytes::kRead) {
            CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                          static_cast<CFIndex>(bytes.size()));
            CFStringRef why = nullptr;
            CFPropertyListRef plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data,
                                                                      kCFPropertyListImmutable, &why);
            CFRelease(data);
            // The bundle goes on without its information; the file is named once.
            if (plist != nullptr && CFGetTypeID(plist) == kDictionaryTypeID) {
                b->infoDictionary = static_cast<CFDictionaryRef>(plist);
            } else {
                std::string reason = plist == nullptr ? "is not a property list"
                                                      : "is not a dictionary at its top level";
                if (why != nullptr) reason += ": " + StringToUTF8(why);
                fprintf(stderr, "%s: %s: %s\n", ProgramName(), path.c_str(), reason.c_str());
                if (plist != nullptr) CFRelease(plist);
            }
            if (why != nullptr) CFRelease(why);
        }
    }
    return b->infoDictionary;
}

extern "C" CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
    return info == nullptr ? nullptr : CFDictionaryGetValue(info, key);
}

extern "C" CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    CFTypeRef id = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleIdentifier"));
    return IsA(id, kStringTypeID) ? static_cast<CFStringRef>(id) : nullptr;
}

extern "C" CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                                   CFStringRef tableName) {
    if (IsA(key, kStringTypeID) && IsA(bundle, kBundleTypeID)) {
        std::string table = IsA(tableName, kStringTypeID) && CFStringGetLength(tableName) > 0
                                ? StringToUTF8(tableName)
                                : std::string("Localizable");
        // A table name is a file name inside the .lproj folder, nothing more.
        if (table.find('/') == std::string::npos && table != "." && table != "..") {
            std::u16string k = StringUTF16(key);
            std::lock_guard<std::mutex> guard(gLock);
            for (const std::string& folder : PreferredLocalizations()) {
                const StringsIndex* t = LoadTable(bundle->resourcesPath + "/" + folder + ".lproj/" + table +
                                                  ".strings");
                std::u16string_view found;
                if (t != nullptr && t->Find(k, &found)) return StringCreateWithUTF16(found);
            }
        }
    }
    if (IsA(value, kStringTypeID) && CFStringGetLength(value) > 0) return static_cast<CFStringRef>(CFRetain(value));
    if (IsA(key, kStringTypeID)) return static_cast<CFStringRef>(CFRetain(key));
    return CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingASCII);
}

namespace capx::cf {

std::string LocalizedUtf8(const std::string& key) {
    if (key.empty()) return key;
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key.c_str(), kCFStringEncodingUTF8);
    if (bundle == nullptr || k == nullptr) {
        if (k != nullptr) CFRelease(k);
        return key;
    }
    CFStringRef text = CFBundleCopyLocalizedString(bundle, k, k, nullptr);
    CFRelease(k);
    if (text == nullptr) return key;
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(size), '\0');
    if (CFStringGetCString(text, out.data(), size, kCFStringEncodingUTF8))
        out.resize(strlen(out.c_str()));
    else
        out = key;
    CFRelease(text);
    return out;
}

}  // namespace capx::cf
