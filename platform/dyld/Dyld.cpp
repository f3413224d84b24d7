// SPDX-License-Identifier: GPL-2.0-or-later
// The dynamic linker's symbol look-up by name and the running executable's path.
//
// Symbols are looked up in a table of the functions this platform exports by name; names carry
// the platform's leading underscore. The executable's path is the kernel's real path of the
// running image (/proc/self/exe), which has every symbolic link resolved.
#include <mach-o/dyld.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace capx::dyld {
namespace {

struct ExportedSymbol {
    const char* name;
    void* address;
};

const ExportedSymbol kExportedSymbols[] = {
    {"__NSGetExecutablePath", reinterpret_cast<void*>(&_NSGetExecutablePath)},
};

// The test setting CAPX_TEST_TRACE names a file that receives one line per executable-path
// query: the size asked with, the result and the size left in the caller's variable. Only
// test builds (CAPX_TEST_SETTINGS) read it.
void TraceQuery(uint32_t sizeIn, int result, uint32_t sizeOut) {
#if CAPX_TEST_SETTINGS
    const char* file = getenv("CAPX_TEST_TRACE");
#else
    const char* file = nullptr;
#endif
    if (file == nullptr || file[0] == '\0') return;
    FILE* f = fopen(file, "a");
    if (f == nullptr) return;
    fprintf(f, "_NSGetExecutablePath size=%u result=%d size-after=%u\n", sizeIn, result, sizeOut);
    fclose(f);
}

// The real path of the running executable; empty when the kernel does not say.
std::string ExecutableRealPath() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        if (path.size() > (1u << 20)) return std::string();
        path.resize(path.size() * 2);
    }
}

}  // namespace
}  // namespace capx::dyld

extern "C" {

bool NSIsSymbolNameDefined(const char* symbolName) { return NSLookupAndBindSymbol(symbolName) != nullptr; }

NSSymbol NSLookupAndBindSymbol(const char* symbolName) {
    if (symbolName == nullptr) return nullptr;
    for (const auto& s : capx::dyld::kExportedSymbols) {
        if (strcmp(s.name, symbolName) == 0) {
            return reinterpret_cast<NSSymbol>(const_cast<capx::dyld::ExportedSymbol*>(&s));
        }
    }
    return nullptr;
}

void* NSAddressOfSymbol(NSSymbol symbol) {
    if (symbol == nullptr) return nullptr;
    return reinterpret_cast<const capx::dyld::ExportedSymbol*>(symbol)->address;
}

int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
    if (bufsize == nullptr) return -1;
    const uint32_t sizeIn = *bufsize;
    std::string path = capx::dyld::ExecutableRealPath();
    int result = -1;
    if (path.empty()) {
        // Nothing can be reported; the needed size stays what the caller gave.
    } else if (path.size() + 1 > sizeIn || buf == nullptr) {
        *bufsize = static_cast<uint32_t>(path.size() + 1);
    } else {
        memcpy(buf, path.c_str(), path.size() + 1);
        result = 0;
    }
    capx::dyld::TraceQuery(sizeIn, result, *bufsize);
    return result;
}

}  // extern "C"
