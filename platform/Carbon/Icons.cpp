// SPDX-License-Identifier: GPL-2.0-or-later
// Icon Services: registrations (creator, type) of icons read from .icns files, the generic
// system icons, icon families and icon suites. Each icon keeps the file it came from; whether
// a file is an icon family is looked at once per file.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Carbon/FSRefPrivate.h"
#include "platform/Carbon/UIModelPrivate.h"

using namespace capx::carbon;

namespace {

UInt32 BigEndian32(const UInt8* p) {
    return static_cast<UInt32>(p[0]) << 24 | static_cast<UInt32>(p[1]) << 16 | static_cast<UInt32>(p[2]) << 8 | p[3];
}

const int kMaxIconElements = 4096;

// The generic icons the system provides under kSystemIconsCreator.
const OSType kSystemIconTypes[] = {kGenericHardDiskIcon, kGenericFolderIcon};

// True when the file at path is an icon family holding at least one icon: the 'icns' header,
// a family length that the file holds, and elements that fill the family exactly, each with a
// header of its own, at most kMaxIconElements of them (real families hold a few dozen). Only
// the headers are looked at, read a window of kHeaderWindow bytes at a time (the headers of a
// family's small elements share the first window); the pixels are read where an icon is drawn
// (the gtk interface), never to register one. A FIFO or device planted as an icon file is no icon.
const size_t kHeaderWindow = 16384;
const size_t kLaterWindow = 4096;

bool ReadIsIconFamilyFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    UInt8 window[kHeaderWindow];
    UInt64 windowStart = 0, windowBytes = 0;
    int reads = 0;
    // The eight bytes at offset, from the window, reading the window there when it lacks them.
    auto header = [&](UInt64 offset) -> const UInt8* {
        if (offset < windowStart || offset + 8 > windowStart + windowBytes) {
            // The first window holds the small elements' headers; past it only the headers
            // of large elements are left, far apart, so a later window is a page.
            size_t want = reads++ == 0 ? sizeof(window) : kLaterWindow;
            ssize_t got = pread(fd, window, want, static_cast<off_t>(offset));
            windowStart = offset;
            windowBytes = got > 0 ? static_cast<UInt64>(got) : 0;
            if (windowBytes < 8) return nullptr;
        }
        return window + (offset - windowStart);
    };
    const UInt8* h = nullptr;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (h = header(0)) != nullptr && memcmp(h, "icns", 4) == 0;
    UInt64 familyBytes = ok ? BigEndian32(h + 4) : 0;
    ok = ok && familyBytes > 8 && familyBytes <= static_cast<UInt64>(st.st_size);
    UInt64 offset = 8;
    int elements = 0;
    while (ok && offset < familyBytes && elements < kMaxIconElements) {
        UInt64 elementBytes = 0;
        ok = familyBytes - offset >= 8 && (h = header(offset)) != nullptr;
        if (ok) elementBytes = BigEndian32(h + 4);
        ok = ok && elementBytes >= 8 && elementBytes <= familyBytes - offset;
        offset += elementBytes;
        elements++;
    }
    close(fd);
    return ok && offset == familyBytes && elements > 0;
}

// Each file is looked at once: the icons of many drives share a few files, and the start-up
// registers the unknown-device icon under two types and reads it for the popup.
bool IsIconFamilyFile(const std::string& path) {
    auto& checked = TheModel().iconFilesChecked;
    auto it = checked.find(path);
    if (it == checked.end()) it = checked.emplace(path, ReadIsIconFamilyFile(path)).first;
    return it->second;
}

IconRecord* GetIcon(IconRef ref) {
    long i = HandleIndex(ref, kObjIconRef);
    auto& icons = TheModel().icons;
    if (i < 0 || static_cast<size_t>(i) >= icons.size()) return nullptr;
    return &icons[i];
}

IconRef NewIcon(const IconRecord& record) {
    auto& icons = TheModel().icons;
    icons.push_back(record);
    return MakeHandle(kObjIconRef, icons.size() - 1);
}

}  // namespace

extern "C" {

OSErr RegisterIconRefFromFSRef(OSType creator, OSType iconType, const FSRef* iconFile, IconRef* theIconRef) {
    if (theIconRef == nullptr || iconFile == nullptr) return paramErr;
    *theIconRef = 0;
    std::string path;
    if (!FSRefGetPath(iconFile, &path) || !IsIconFamilyFile(path)) return noSuchIconErr;
    IconRecord record;
    record.file = path;
    record.creator = creator;
    record.type = iconType;
    IconRef ref = NewIcon(record);
    // Registering a pair again replaces what it named.
    TheModel().registrations[{creator, iconType}] = ref;
    *theIconRef = ref;
    return noErr;
}

OSErr UnregisterIconRef(OSType creator, OSType iconType) {
    auto& regs = TheModel().registrations;
    auto it = regs.find({creator, iconType});
    if (it == regs.end()) return noSuchIconErr;
    regs.erase(it);
    return noErr;
}

OSErr GetIconRef(SInt16 vRefNum, OSType creator, OSType iconType, IconRef* theIconRef) {
    if (theIconRef == nullptr) return paramErr;
    *theIconRef = 0;
    auto& regs = TheModel().registrations;
    auto it = regs.find({creator, iconType});
    if (it != regs.end()) {
        if (IconRecord* icon = GetIcon(it->second)) ++icon->refCount;
        *theIconRef = it->second;
        return noErr;
    }
    if (creator != kSystemIconsCreator) return noSuchIconErr;
    for (OSType type : kSystemIconTypes) {
        if (type != iconType) continue;
        IconRecord record;
        record.creator = creator;
        record.type = iconType;
        record.systemType = iconType;
        IconRef ref = NewIcon(record);
        regs[{creator, iconType}] = ref;
        *theIconRef = ref;
        return noErr;
    }
    return noSuchIconErr;
}

OSErr ReleaseIconRef(IconRef theIconRef) {
    IconRecord* icon = GetIcon(theIconRef);
    // A reference released more often than it was had is refused, not ignored.
    if (icon == nullptr || icon->refCount <= 0) return invalidIconRefErr;
    --icon->refCount;
    return noErr;
}

OSErr ReadIconFromFSRef(const FSRef* ref, IconFamilyHandle* iconFamily) {
    if (ref == nullptr || iconFamily == nullptr) return paramErr;
    *iconFamily = 0;
    std::string path;
    if (!FSRefGetPath(ref, &path)) return paramErr;
    if (!IsIconFamilyFile(path)) return noSuchIconErr;
    auto& families = TheModel().iconFamilies;
    families.push_back(path);
    *iconFamily = MakeHandle(kObjIconFamily, families.size() - 1);
    return noErr;
}

OSErr IconFamilyToIconSuite(IconFamilyHandle iconFamily, IconSelectorValue whichIcons, IconSuiteRef* iconSuite) {
    if (iconSuite == nullptr) return paramErr;
    *iconSuite = 0;
    Model& m = TheModel();
    long i = HandleIndex(iconFamily, kObjIconFamily);
    if (i < 0 || static_cast<size_t>(i) >= m.iconFamilies.size()) return paramErr;
    std::string file = m.iconFamilies[i];
    m.iconSuites.push_back(file);
    *iconSuite = MakeHandle(kObjIconSuite, m.iconSuites.size() - 1);
    return noErr;
}

}  // extern "C"
