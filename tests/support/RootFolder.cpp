// SPDX-License-Identifier: GPL-2.0-or-later
// A folder that root alone controls (RootFolder.h).
#include "tests/support/RootFolder.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace capx::test {
namespace {

// The type and options of the file system that holds path, as findmnt (util-linux) tells
// them; empty when it cannot.
std::string MountOf(const std::string& path) {
    // Within single quotes the shell takes everything literally except the quote itself, which is
    // closed, escaped and reopened: a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    FILE* p = popen(("findmnt -n -o FSTYPE,TARGET,OPTIONS -T " + quoted + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    // The exit status is not looked at: a findmnt that fails or is not installed shows as empty
    // output, which MountUnfit turns into a reason.
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Why root would not trust what lies on the file system of path; "" when it would.
std::string MountUnfit(const std::string& path) {
    std::string mount = MountOf(path);
    if (mount.empty()) return "findmnt cannot tell its mount";
    std::vector<std::string> words;
    size_t at = 0;
    while (at < mount.size()) {
        size_t end = mount.find_first_of(" \t", at);
        if (end == std::string::npos) end = mount.size();
        // Skips the empty pieces between neighbouring blanks, so padded columns still give type,
        // target and options as words 0, 1 and 2.
        if (end > at) words.push_back(mount.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() < 3) return "findmnt said: " + mount;
    const std::string& type = words[0];
    const std::string& target = words[1];
    // Commas at both ends let the first and last options match as whole words: "nosuid,relatime"
    // becomes ",nosuid,relatime,".
    std::string options = "," + words[2] + ",";
    // Matches by prefix, so fuseblk and fuse.sshfs count as well as plain fuse.
    if (type.rfind("fuse", 0) == 0) return "it lies on a FUSE mount";
    if (options.find(",nosuid,") != std::string::npos || options.find(",nodev,") != std::string::npos)
        return target + " is mounted nosuid or nodev";
    if (target.rfind("/media/", 0) == 0 || target.rfind("/run/media/", 0) == 0) return target + " is removable media";
    return "";
}

}  // namespace

bool RootControls(const std::string& path, std::string* why) {
    // path must be absolute: the walk ends only at "/", and a name without a slash would never get
    // there.
    std::string at = path;
    while (true) {
        struct stat st;
        // lstat judges a symbolic link itself and not its target. Linux gives links mode 0777, so
        // a path through one is refused, as is a path that does not exist.
        if (lstat(at.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            *why = at + " is not root's alone";
            return false;
        }
        if (at == "/") return true;
        size_t slash = at.rfind('/');
        // A slash at 0 means the parent is the root, where substr would give an empty string:
        // /var/lib, then /var, then /.
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

RootFolder::RootFolder() {
    std::vector<std::string> parents;
    if (const char* bin = getenv("CAPX_BINARY_DIR"); bin != nullptr && bin[0] == '/') parents.push_back(bin);
    for (const char* p : {"/var/lib", "/srv", "/root", "/run"}) parents.push_back(p);
    for (const std::string& parent : parents) {
        std::string why;
        if (!RootControls(parent, &why)) {
            // Reasons pile up over the candidates, so why_ may hold text even when a later one
            // succeeds; only an empty dir_ means failure.
            why_ += (why_.empty() ? "" : "; ") + why;
            continue;
        }
        if (std::string unfit = MountUnfit(parent); !unfit.empty()) {
            why_ += (why_.empty() ? "" : "; ") + parent + ": " + unfit;
            continue;
        }
        std::string base = parent + "/capx-root-owned-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
        std::vector<char> t(base.begin(), base.end());
        t.push_back('\0');
        if (mkdtemp(t.data()) == nullptr) {
            why_ += (why_.empty() ? "" : "; ") + parent + ": mkdtemp failed";
            continue;
        }
        dir_ = t.data();
        // mkdtemp makes the folder 0700; 0755 lets other users enter and read while only the owner
        // can write.
        chmod(dir_.c_str(), 0755);
        return;
    }
}

RootFolder::~RootFolder() {
    if (dir_.empty()) return;
    std::string quoted = "'";
    for (char c : dir_) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // Mounts a test left inside are its own (in its own namespace); only files are removed.
    if (system(("rm -rf --one-file-system " + quoted).c_str()) != 0)
        fprintf(stderr, "cannot remove %s\n", dir_.c_str());
}

}  // namespace capx::test
