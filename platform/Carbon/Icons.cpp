// Icon Services: registrations (creator, type) of icons read from .icns files, the generic
// system icons, icon families and icon suites. Each icon keeps the file it came from.
#include <stdio.h>
#include <stdlib.h>

// libicns declares its functions without C linkage.
extern "C" {
#include <icns.h>
}

#include "platform/Carbon/FSRefPrivate.h"
#include "platform/Carbon/UIModelPrivate.h"

using namespace capx::carbon;

namespace {

// The generic icons the system provides under kSystemIconsCreator.
const OSType kSystemIconTypes[] = {kGenericHardDiskIcon, kGenericFolderIcon};

// True when the file at path is an icon family holding at least one icon.
bool IsIconFamilyFile(const std::string& path) {
    icns_set_print_errors(0);  // the library would print its own messages
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    icns_family_t* family = nullptr;
    int err = icns_read_family_from_file(f, &family);
    fclose(f);
    bool ok = err == ICNS_STATUS_OK && family != nullptr && family->resourceType == ICNS_FAMILY_TYPE;
    if (ok) {
        icns_sint32_t count = 0;
        ok = icns_count_elements_in_family(family, &count) == ICNS_STATUS_OK && count > 0;
    }
    free(family);
    return ok;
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
