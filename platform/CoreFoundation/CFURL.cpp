// SPDX-License-Identifier: GPL-2.0-or-later
// File-system URLs: a POSIX path, relative paths resolved against the working directory
// the URL was made in.
#include "platform/CoreFoundation/CFInternal.h"

#include <string.h>
#include <unistd.h>

using namespace capx::cf;

namespace {

// Each function below that takes a CFURLRef passes it through here first, so an object of another
// type comes back as null and the caller answers with its own empty, false or null result.
const __CFURL* Url(CFURLRef u) { return IsA(u, kURLTypeID) ? u : nullptr; }

// Trailing slashes go, except for the root itself.
std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The one place a URL is built, so its rules hold for each: the path is not empty, holds no NUL (C
// path calls would stop there) and has no trailing slash but the root's.
CFURLRef Make(std::string path, bool isDirectory, std::string base) {
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    auto* u = new __CFURL();
    u->path = Trimmed(std::move(path));
    u->isDirectory = isDirectory;
    // Only a relative path keeps a base. Path[0] exists because Trimmed leaves at least one
    // character.
    if (u->path[0] != '/') u->base = std::move(base);
    return u;
}

// Falls back to the root when getcwd fails, so a relative path still gets a base that is not
// empty.
std::string WorkingDirectory() {
    char buf[4096];
    return getcwd(buf, sizeof(buf)) != nullptr ? std::string(buf) : std::string("/");
}

// Joins as text, leaving "." and ".." as they are: "lib" on "/usr" gives "/usr/lib", and on "/"
// gives "/lib" without a doubled slash.
std::string Resolved(const __CFURL* u) {
    if (u->base.empty()) return u->path;
    std::string r = u->base;
    if (r.back() != '/') r.push_back('/');
    r.append(u->path);
    return r;
}

}  // namespace

namespace capx::cf {

void URLFinalize(Object* o) { delete static_cast<__CFURL*>(o); }

// The directory flag counts too: "/a" made as a file and "/a" made as a directory differ.
Boolean URLEqual(const Object* x, const Object* y) {
    const auto* a = static_cast<const __CFURL*>(x);
    const auto* b = static_cast<const __CFURL*>(y);
    return a->path == b->path && a->base == b->base && a->isDirectory == b->isDirectory;
}

// Hashing the path alone is enough, as equal URLs have equal paths; those that differ only in base
// or flag collide and URLEqual parts them.
CFHashCode URLHash(const Object* o) {
    CFHashCode h = 1469598103934665603ull;
    for (unsigned char c : static_cast<const __CFURL*>(o)->path) h = (h ^ c) * 1099511628211ull;
    return h;
}

CFURLRef URLCreateWithPath(const std::string& path, bool isDirectory) {
    // The working directory is read now, so a later chdir does not move the URL. An empty path
    // skips the lookup because Make refuses it.
    return Make(path, isDirectory, path.empty() || path[0] == '/' ? std::string() : WorkingDirectory());
}

std::string URLGetPath(CFURLRef url) {
    const __CFURL* u = Url(url);
    return u == nullptr ? std::string() : Resolved(u);
}

}  // namespace capx::cf

extern "C" CFTypeID CFURLGetTypeID(void) { return kURLTypeID; }

extern "C" CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen,
                                                            Boolean isDirectory) {
    // The length must be positive before it is cast to size_t, where a negative one would turn
    // huge.
    if (buffer == nullptr || bufLen <= 0) return nullptr;
    return URLCreateWithPath(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bufLen)),
                             isDirectory);
}

extern "C" CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                                  Boolean isDirectory) {
    // Only POSIX paths are known here; an HFS-style path has no meaning on this system.
    if (pathStyle != kCFURLPOSIXPathStyle || !IsA(filePath, kStringTypeID)) return nullptr;
    return URLCreateWithPath(StringToUTF8(filePath), isDirectory);
}

extern "C" CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                                          Boolean isDirectory) {
    const __CFURL* u = Url(url);
    if (u == nullptr || !IsA(pathComponent, kStringTypeID)) return nullptr;
    std::string component = StringToUTF8(pathComponent);
    std::string path = u->path;
    // An empty component leaves the path alone, and only the directory flag may change.
    if (!component.empty()) {
        if (path.back() != '/') path.push_back('/');
        path.append(component);
    }
    // The new URL keeps the old one's base, not the present working directory.
    return Make(path, isDirectory, u->base);
}

extern "C" CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    const __CFURL* u = Url(url);
    if (u == nullptr) return nullptr;
    size_t slash = u->path.rfind('/');
    if (slash == std::string::npos) return Make(std::string(1, '.'), true, u->base);
    // "/a/b" gives "/a"; with the only slash in front, that slash stays, so "/a" and "/" both give
    // "/".
    return Make(u->path.substr(0, slash == 0 ? 1 : slash), true, u->base);
}

extern "C" CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    const __CFURL* u = Url(url);
    if (u == nullptr) return nullptr;
    size_t slash = u->path.rfind('/');
    // The root is its own last component; cutting after its slash would leave nothing.
    std::string last = slash == std::string::npos || u->path == "/" ? u->path : u->path.substr(slash + 1);
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(last.data()),
                                   static_cast<CFIndex>(last.size()), kCFStringEncodingUTF8, false);
}

extern "C" Boolean CFURLHasDirectoryPath(CFURLRef url) {
    const __CFURL* u = Url(url);
    return u != nullptr && u->isDirectory;
}

extern "C" Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                                    CFIndex maxBufLen) {
    const __CFURL* u = Url(url);
    if (u == nullptr || buffer == nullptr || maxBufLen <= 0) return false;
    std::string path = resolveAgainstBase ? Resolved(u) : u->path;
    // The terminator needs a byte too: "/tmp" fits in 5, while 4 gives false and an empty string.
    if (path.size() + 1 > static_cast<size_t>(maxBufLen)) {
        buffer[0] = '\0';
        return false;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

// Gives the path as stored, so a relative one is not joined to its base, unlike URLGetPath.
extern "C" CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
    const __CFURL* u = Url(anURL);
    if (u == nullptr || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(u->path.data()),
                                   static_cast<CFIndex>(u->path.size()), kCFStringEncodingUTF8, false);
}
