// SPDX-License-Identifier: GPL-2.0-or-later
// A folder that root alone controls, for tests of what root trusts: it and every folder above
// it owned by root and writable by no one else, on a file system that the root-ownership walk
// trusts (no nosuid, no nodev, no FUSE, not below /media). Made under the build folder when
// that will do (a checkout of root's), else under /var/lib, /srv, /root or /run; removed with
// everything in it at the end.
#ifndef CAPX_TESTS_SUPPORT_ROOTFOLDER_H
#define CAPX_TESTS_SUPPORT_ROOTFOLDER_H

#include <string>

namespace capx::test {

class RootFolder {
public:
    RootFolder();
    ~RootFolder();
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;
    // Empty when no candidate will do (then why() says what each lacked).
    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& why() const { return why_; }

private:
    std::string dir_;
    std::string why_;
};

// Whether path and every folder above it belong to root and no one else may write to them;
// false with *why naming the first that fails.
bool RootControls(const std::string& path, std::string* why);

}  // namespace capx::test

#endif
