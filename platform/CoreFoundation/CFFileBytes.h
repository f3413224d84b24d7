// SPDX-License-Identifier: GPL-2.0-or-later
// The bytes of a bundle's file (a nib, a strings table, Info.plist) in as few calls as the
// file allows: one open, one fstat, and, for a file that does not change while it is read, one
// read sized by the fstat.
#ifndef CAPX_CF_CFFILEBYTES_H
#define CAPX_CF_CFFILEBYTES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace capx::cf {

enum class FileBytes {
    kRead,        // *out holds the file's bytes, at most limit + 1 of them
    kMissing,     // no such file (or it cannot be opened: errno says why)
    kNotRegular,  // a folder, a FIFO, a device: not read (a FIFO is not waited on)
    kReadError,   // opened, but a read failed
};

// The limit of a file read whole, whatever its size.
constexpr size_t kWholeFile = SIZE_MAX - 1;

// Reads the regular file at path into *out: at most limit + 1 bytes, so that a file larger
// than limit shows as larger. The file is opened without waiting (a FIFO is told by its type,
// never read) and read to its end.
FileBytes ReadFileBytes(const std::string& path, size_t limit, std::string* out);

}  // namespace capx::cf

#endif
