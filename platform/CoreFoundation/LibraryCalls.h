// SPDX-License-Identifier: GPL-2.0-or-later
// A shared library opened on first use and the calls bound from it: the platform's optional
// libraries (libblkid, zlib, GIO) are opened the first time they are needed, not at every
// start of the program. Each user keeps a table of its calls and fills it once:
//
//   LibraryCalls library("libz.so.1");
//   library.Bind(&table.open, "gzopen");
//   ...
//   return library.Complete() ? &table : nullptr;
#ifndef CAPX_CF_LIBRARY_CALLS_H
#define CAPX_CF_LIBRARY_CALLS_H

#include <dlfcn.h>

namespace capx::cf {

class LibraryCalls {
public:
    // The library stays open for the rest of the process: the calls bound from it are kept.
    explicit LibraryCalls(const char* soname) : library_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

    // The library's function NAME into *slot (null when the library or the name is missing).
    template <typename Function>
    void Bind(Function* slot, const char* name) {
        *slot = library_ != nullptr ? reinterpret_cast<Function>(dlsym(library_, name)) : nullptr;
        complete_ = complete_ && *slot != nullptr;
    }

    // Whether the library opened and every call asked for was found.
    bool Complete() const { return library_ != nullptr && complete_; }

private:
    void* library_;
    bool complete_ = true;
};

}  // namespace capx::cf

#endif
