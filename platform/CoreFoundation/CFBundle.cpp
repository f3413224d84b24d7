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
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

using namespace capx::cf;

// Serves one process-wide main bundle whose paths come from the running executable's location, and
// reads its Info.plist and string tables from beneath them on demand. A localized lookup walks the
// folders the environment prefers, loads each table through a cache and stops at the first one
// holding the key. gLock guards the paths, the information dictionary and the cache. The public
// calls that touch these take the lock themselves, and it is not recursive, so they must not be
// called with it held; the internal helpers rely on their caller for it.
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

// The tables by path, and the entry of one of them.
using TableMap = std::map<std::string, CachedTable>;
using TableEntry = TableMap::value_type;

TableMap& Tables() {
    static auto* tables = new TableMap();  // lives as long as the process
    return *tables;
}

// The locale variables, in the order they decide: LANGUAGE (a list of locales), then the first
// of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
constexpr size_t kLocaleVariables = 4;
constexpr std::string_view kLocaleEntries[kLocaleVariables] = {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG="};

// The folders of the locale variables as they were last seen, and for each table name asked
// for, the entries of Tables() of those folders in the order they are tried (each file looked
// for when it is first needed). Every lookup compares the variables with the environment, and
// the entries are forgotten with Tables() (SetMainBundlePathForTesting, the only change of the
// main bundle's resources folder once it is found): so they stay those that the environment
// and the bundle name now.
struct Localizations {
    bool known = false;
    bool set[kLocaleVariables] = {};
    std::string values[kLocaleVariables];
    std::vector<std::string> folders;
    struct Files {
        std::string table;
        std::vector<TableEntry*> entries;
    };
    std::vector<Files> tables;  // one for each table name the program asks for
};

Localizations& TheLocalizations() {
    static auto* localizations = new Localizations();  // lives as long as the process
    return *localizations;
}

// Tables() emptied, and every entry of it held elsewhere forgotten with it.
void ForgetTables() {
    TheLocalizations().tables.clear();
    Tables().clear();
}

// "/opt/app/tool" gives "/opt/app", "/tool" gives "/", and a bare "tool" gives ".".
std::string Dirname(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    // The length test must come first, since the unsigned subtraction would wrap for a string
    // shorter than the suffix.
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

// The running executable's path, every symbolic link in it resolved: the name the program was
// started by (the kernel keeps it for the process, AT_EXECFN), as the folder it was started in
// resolves it, the program not having left that folder yet. Whoever could change its links
// since could as well have named another program to start with, so it is the kernel's own
// answer (/proc/self/exe, whose look-up costs a process tens of microseconds) whenever the name
// resolves to no regular file, as for a program started from a descriptor.
std::string ExecutablePath() {
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    char resolved[PATH_MAX];
    struct stat st;
    if (started != nullptr && started[0] != '\0' && realpath(started, resolved) != nullptr &&
        stat(resolved, &st) == 0 && S_ISREG(st.st_mode))
        return resolved;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./unknown");
}

void LocateFromExecutable(__CFBundle* b) {
    std::string exe = ExecutablePath();
    std::string bundle, resources;
    BundlePathsForExecutable(exe, &bundle, &resources);
    SetPaths(b, bundle, resources != bundle);
}

__CFBundle* MainBundle() {
    // A function-local static is initialized once, on the first call, so the executable is located
    // only when a bundle is first needed.
    static __CFBundle* bundle = [] {
        auto* b = new __CFBundle();  // immortal, never freed
        LocateFromExecutable(b);
        return b;
    }();
    return bundle;
}

// The table of an entry of Tables(), read at its first use and kept for the process, as a
// bundle's resources stay as they were installed. Null when there is no such file.
const StringsIndex* LoadTable(TableEntry* entry) {
    const std::string& path = entry->first;
    CachedTable& cached = entry->second;
    if (cached.looked) return cached.present ? &cached.table : nullptr;
    cached.looked = true;
    std::string bytes;
    FileBytes got = ReadFileBytes(path, kWholeFile, &bytes);
    if (got == FileBytes::kMissing || got == FileBytes::kNotRegular) return nullptr;
    if (got == FileBytes::kReadError) {
        cached.table.malformed = true;
        cached.table.problem = "read error";
    } else {
        IndexStringsFile(std::move(bytes), &cached.table);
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

// List order is preference order, so a repeated name keeps its first, stronger place.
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
    // "C" and "POSIX" ask for no particular language and leave the choice to the entries around
    // them.
    if (tag.empty() || tag == "C" || tag == "POSIX") return;
    for (char c : tag) {
        // A locale name is letters, digits, '_' and '-'; anything else could reach outside the bundle.
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return;
    }
    // The most specific name goes first: pt_BR yields pt_BR, pt, Portuguese. For a plain "pt" the
    // second addition is dropped as a duplicate.
    AddFolder(folders, tag);
    std::string language = tag.substr(0, tag.find_first_of("_-"));
    AddFolder(folders, language);
    if (const char* legacy = LegacyName(language)) AddFolder(folders, legacy);
}

// The values of the locale variables, null for one that is unset: one pass over the
// environment, the first entry of a name standing for it, as for getenv.
void ReadLocaleVariables(const char* values[kLocaleVariables]) {
    for (size_t i = 0; i < kLocaleVariables; ++i) values[i] = nullptr;
    if (environ == nullptr) return;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* entry = *e;
        if (entry[0] != 'L' || (entry[1] != 'A' && entry[1] != 'C')) continue;
        for (size_t i = 0; i < kLocaleVariables; ++i) {
            // The entry begins with the name and '=' (its end, a NUL, differs from both).
            const std::string_view name = kLocaleEntries[i];
            size_t k = 1;
            while (k < name.size() && entry[k] == name[k]) ++k;
            if (k == name.size()) {
                if (values[i] == nullptr) values[i] = entry + k;
                break;
            }
        }
    }
}

// The .lproj folder names of the locale variables' values, most preferred first.
std::vector<std::string> FoldersFor(const char* const values[kLocaleVariables]) {
    std::vector<std::string> folders;
    if (const char* list = values[0]) {
        std::string_view s(list);
        size_t start = 0;
        while (start <= s.size()) {
            size_t colon = s.find(':', start);
            if (colon == std::string_view::npos) colon = s.size();
            AddLocale(&folders, std::string(s.substr(start, colon - start)));
            start = colon + 1;
        }
    }
    for (size_t i = 1; i < kLocaleVariables; ++i) {
        const char* v = values[i];
        if (v != nullptr && *v != '\0') {
            AddLocale(&folders, v);
            break;  // the first one set decides, as for the C library
        }
    }
    AddFolder(&folders, "English");
    AddFolder(&folders, "en");
    return folders;
}

// The entries of Tables() to look in for a table of the bundle, most preferred first, for the
// environment as it is now (gLock held).
const std::vector<TableEntry*>& TablesFor(const __CFBundle* bundle, std::string_view table) {
    Localizations& l = TheLocalizations();
    const char* values[kLocaleVariables];
    ReadLocaleVariables(values);
    bool same = l.known;
    for (size_t i = 0; same && i < kLocaleVariables; ++i) {
        same = values[i] == nullptr ? !l.set[i] : l.set[i] && strcmp(l.values[i].c_str(), values[i]) == 0;
    }
    if (!same) {
        for (size_t i = 0; i < kLocaleVariables; ++i) {
            l.set[i] = values[i] != nullptr;
            l.values[i] = values[i] != nullptr ? values[i] : "";
        }
        l.folders = FoldersFor(values);
        l.tables.clear();
        l.known = true;
    }
    for (const Localizations::Files& files : l.tables) {
        if (files.table == table) return files.entries;
    }
    Localizations::Files& files = l.tables.emplace_back();
    files.table = table;
    for (const std::string& folder : l.folders) {
        std::string path = bundle->resourcesPath + "/" + folder + ".lproj/" + files.table + ".strings";
        files.entries.push_back(&*Tables().try_emplace(std::move(path)).first);
    }
    return files.entries;
}

}  // namespace

namespace capx::cf {

void BundleFinalize(Object*) {}  // bundles are immortal

void BundlePathsForExecutable(const std::string& exe, std::string* bundle, std::string* resources) {
    std::string dir = Dirname(exe);
    // "/opt/Tool.app/Contents/MacOS/Tool" gives the bundle "/opt/Tool.app" with resources in its
    // Contents/Resources, while "/usr/bin/tool" gives "/usr/bin" for both.
    if (EndsWith(dir, "/Contents/MacOS")) {
        *bundle = dir.substr(0, dir.size() - strlen("/Contents/MacOS"));
        // An executable directly in /Contents/MacOS leaves nothing after the suffix is cut, which
        // stands for the root directory.
        if (bundle->empty()) *bundle = "/";
        *resources = (*bundle == "/" ? std::string() : *bundle) + "/Contents/Resources";
    } else {
        *bundle = dir;
        *resources = dir;
    }
}

std::vector<std::string> PreferredLocalizations() {
    const char* values[kLocaleVariables];
    ReadLocaleVariables(values);
    return FoldersFor(values);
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
    ForgetTables();
}

}  // namespace capx::cf

extern "C" CFTypeID CFBundleGetTypeID(void) { return kBundleTypeID; }

extern "C" CFBundleRef CFBundleGetMainBundle(void) {
    std::lock_guard<std::mutex> guard(gLock);
    // The caller gets no reference to give back; the bundle is immortal, so retaining or releasing
    // it changes nothing.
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
    // No lock is taken here because this call takes and drops it. The value returned is borrowed
    // from the dictionary.
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
    return info == nullptr ? nullptr : CFDictionaryGetValue(info, key);
}

extern "C" CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    CFTypeRef id = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleIdentifier"));
    // An identifier that is not a string answers null, so the cast can't yield a mistyped object.
    return IsA(id, kStringTypeID) ? static_cast<CFStringRef>(id) : nullptr;
}

namespace {

// Whether found(table) holds for a table of that name of the bundle's (null: the main
// bundle's) preferred localizations, tried most preferred first: found takes the text for the
// key into the caller's string.
template <typename Found>
bool FindLocalized(const __CFBundle* bundleOrNull, std::string_view table, const Found& found) {
    // A table name is a file name inside the .lproj folder, nothing more.
    if (table.find('/') != std::string_view::npos || table == "." || table == "..") return false;
    std::lock_guard<std::mutex> guard(gLock);
    const __CFBundle* bundle = bundleOrNull != nullptr ? bundleOrNull : MainBundle();
    for (TableEntry* entry : TablesFor(bundle, table)) {
        const StringsIndex* t = LoadTable(entry);
        if (t != nullptr && found(*t)) return true;
    }
    return false;
}

}  // namespace

extern "C" CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                                   CFStringRef tableName) {
    if (IsA(key, kStringTypeID) && IsA(bundle, kBundleTypeID)) {
        const bool named = IsA(tableName, kStringTypeID) && CFStringGetLength(tableName) > 0;
        const std::string tableText = named ? StringToUTF8(tableName) : std::string();
        const std::string_view table = named ? std::string_view(tableText) : std::string_view("Localizable");
        const std::string keyText = StringToUTF8(key);
        std::u16string found;
        if (FindLocalized(static_cast<const __CFBundle*>(bundle), table,
                          [&](const StringsIndex& t) { return t.Find(keyText, &found); }))
            return StringCreateWithUTF16(found);
    }
    if (IsA(value, kStringTypeID) && CFStringGetLength(value) > 0) return static_cast<CFStringRef>(CFRetain(value));
    if (IsA(key, kStringTypeID)) return static_cast<CFStringRef>(CFRetain(key));
    return CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingASCII);
}

namespace capx::cf {

// As CFBundleCopyLocalizedString of the main bundle's default table, the key its own default,
// without a string made for the key, and the text found taken from the table in UTF-8.
std::string LocalizedUtf8(std::string_view key) {
    if (key.empty()) return std::string();
    std::string found;
    if (!FindLocalized(nullptr, "Localizable", [&](const StringsIndex& t) { return t.FindUTF8(key, &found); }))
        return std::string(key);
    return found;
}

}  // namespace capx::cf
