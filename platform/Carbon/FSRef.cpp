// SPDX-License-Identifier: GPL-2.0-or-later
// File references. An FSRef holds a tag, a kind and a 32-bit index: the index names a path
// in this file's table, or the reference number of a mounted volume whose root it is.
#include "platform/Carbon/FSRefPrivate.h"

#include <CoreFoundation/CFURL.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "machine/Machine.h"

namespace capx::carbon {
namespace {

const UInt32 kTag = 'FSRf';
enum : UInt32 { kKindPath = 1, kKindVolumeRoot = 2 };

std::vector<std::string>& Paths() {
    static std::vector<std::string> paths;
    return paths;
}

void Put32(UInt8* p, UInt32 v) { memcpy(p, &v, 4); }
UInt32 Get32(const UInt8* p) {
    UInt32 v;
    memcpy(&v, p, 4);
    return v;
}

void Fill(FSRef* out, UInt32 kind, UInt32 index) {
    memset(out, 0, sizeof(*out));
    Put32(out->hidden, kTag);
    Put32(out->hidden + 4, kind);
    Put32(out->hidden + 8, index);
}

}  // namespace

bool MakeFSRefForPath(const std::string& givenPath, FSRef* out) {
    // /System/... (kernel-extension icons) lies under the machine's SystemRoot.
    std::string path = givenPath.rfind("/System/", 0) == 0 ? capx::machine::ResolveSystemPath(givenPath) : givenPath;
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    auto& paths = Paths();
    UInt32 index = 0;
    while (index < paths.size() && paths[index] != path) ++index;
    if (index == paths.size()) paths.push_back(path);
    Fill(out, kKindPath, index);
    return true;
}

void MakeFSRefForVolumeRoot(SInt16 vRefNum, FSRef* out) { Fill(out, kKindVolumeRoot, static_cast<UInt16>(vRefNum)); }

bool FSRefGetPath(const FSRef* ref, std::string* path) {
    if (ref == nullptr || Get32(ref->hidden) != kTag || Get32(ref->hidden + 4) != kKindPath) return false;
    UInt32 index = Get32(ref->hidden + 8);
    if (index >= Paths().size()) return false;
    *path = Paths()[index];
    return true;
}

bool FSRefGetVolumeRoot(const FSRef* ref, SInt16* vRefNum) {
    if (ref == nullptr || Get32(ref->hidden) != kTag || Get32(ref->hidden + 4) != kKindVolumeRoot) return false;
    *vRefNum = static_cast<SInt16>(Get32(ref->hidden + 8));
    return true;
}

}  // namespace capx::carbon

extern "C" Boolean CFURLGetFSRef(CFURLRef url, struct FSRef* fsRef) {
    if (url == nullptr || fsRef == nullptr) return false;
    UInt8 path[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof(path))) return false;
    return capx::carbon::MakeFSRefForPath(reinterpret_cast<char*>(path), fsRef);
}

extern "C" OSErr FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
    if (path == nullptr || ref == nullptr) return paramErr;
    std::string p(reinterpret_cast<const char*>(path));
    if (!capx::carbon::MakeFSRefForPath(p, ref)) return fnfErr;
    if (isDirectory != nullptr) {
        struct stat st;
        *isDirectory = stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return noErr;
}

extern "C" OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
    std::string p;
    if (path == nullptr || !capx::carbon::FSRefGetPath(ref, &p)) return paramErr;
    if (p.size() + 1 > maxPathSize) return -2110;  // buffersTooSmall
    memcpy(path, p.c_str(), p.size() + 1);
    return noErr;
}
