// SPDX-License-Identifier: GPL-2.0-or-later
// A bundle's file read whole (CFFileBytes.h).
#include "platform/CoreFoundation/CFFileBytes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capx::cf {

FileBytes ReadFileBytes(const std::string& path, size_t limit, std::string* out) {
    out->clear();
    // openat: a bundle's file is the file system's own, never a node of the machine's device
    // folder (whose open() the layers above take first).
    int fd = openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FileBytes::kMissing;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = errno;
        close(fd);
        errno = error;
        return FileBytes::kNotRegular;
    }
    const size_t most = limit + 1;
    const size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    // One more than the file's size, so that a file that grew since the fstat is read on.
    size_t want = size < most ? size + 1 : most;
    size_t have = 0;
    out->resize(want);
    FileBytes result = FileBytes::kRead;
    while (have < most) {
        if (have == want) {
            want = want + 65536 < most ? want + 65536 : most;
            out->resize(want);
        }
        ssize_t n = read(fd, out->data() + have, want - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = FileBytes::kReadError;
            break;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
        // A read that ends short at the size the fstat gave is the end of the file: no
        // further read is needed to be told so.
        if (have == size && have < want) break;
    }
    int error = errno;
    close(fd);
    errno = error;
    out->resize(result == FileBytes::kRead ? have : 0);
    return result;
}

}  // namespace capx::cf
